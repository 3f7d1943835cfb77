// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/exfat_search_controller.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <optional>

#include "fat/exfat_analysis.h"
#include "fat/exfat_entries.h"
#include "fat/exfat_volume.h"
#include "model/byte_stream.h"
#include "scan/pumped_work.h"

namespace korvex {

namespace {

// First bytes a directory sector can start with: the entry types, in use or deleted, that may open one.
constexpr std::array<bool, 256> MakeDirectoryStarts() {
  // Each listed type is an in-use type that may open a directory sector. The first byte of a
  // sector is looked up here before the costlier full test.
  std::array<bool, 256> starts{};
  for (const unsigned t : {0x81u, 0x82u, 0x83u, 0x85u, 0xA0u, 0xA1u, 0xA2u, 0xC0u, 0xC1u, 0xE0u, 0xE1u})
    starts[t] = starts[t & 0x7Fu] = true;
  // A sector that opens with the end-of-directory byte is never taken as a start.
  starts[0] = false;
  return starts;
}
constexpr std::array<bool, 256> kDirectoryStarts = MakeDirectoryStarts();

// Evidence points of a candidate: each boot region, the FAT start, the root's bitmap entry.
std::int64_t BootScoreOf(std::uint32_t flags) {
  // Scores range from 0 to 100. For example, a main region plus a matching FAT start gives 50.
  // This score alone decides which reading of two shadowing candidates is kept.
  std::int64_t score = 0;
  score += (flags & exfat_evidence::kMainRegion) ? 40 : 0;
  score += (flags & exfat_evidence::kBackupRegion) ? 40 : 0;
  score += (flags & exfat_evidence::kFatSeen) ? 10 : 0;
  score += (flags & exfat_evidence::kRootSeen) ? 10 : 0;
  return score;
}

// Keeps `items` ascending with no duplicates, which the binary searches in CollectCandidates rely
// on. A value above the last one is appended without a search.
void InsertSortedUnique(std::vector<std::uint64_t>& items, std::uint64_t value) {
  if (items.empty() || items.back() < value) {
    items.push_back(value);
    return;
  }
  const auto at = std::lower_bound(items.begin(), items.end(), value);
  if (at == items.end() || *at != value)
    items.insert(at, value);
}

bool ReadSectors(IDevice& device, std::vector<std::uint8_t>& buffer, std::uint64_t lba, std::uint64_t count,
                 std::uint32_t bytesPerSector) {
  // The buffer is resized to exactly count sectors and zeroed before the read. A zero return from
  // Read counts as failure.
  buffer.assign(count * bytesPerSector, 0);
  return device.Read(buffer.data(), lba, count, bytesPerSector) != 0;
}

// The candidate of the volume whose boot sector (`fields`) stands at `start`, with its evidence read
// from `device`; nothing when neither boot region holds there.
std::unique_ptr<CExFatSearchedPartitionInfo> Evaluate(IDevice& device, const ExFatBootFields& fields,
                                                      std::uint64_t start, std::uint32_t bytesPerSector,
                                                      std::uint64_t deviceSectors) {
  // The geometry must parse, and both the volume start and the cluster heap must lie inside the
  // device.
  const std::optional<ExFatGeometry> g = ExFatGeometry::From(fields, start, bytesPerSector);
  if (!g || start >= deviceSectors || g->heapLba >= deviceSectors)
    return nullptr;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> bytes;
  // The length of one boot region in device sectors. The backup region is read right after it.
  const std::uint64_t region = std::uint64_t{exfat_boot::kRegionSectors} * g->scale;
  if (ReadSectors(device, bytes, start, region, bytesPerSector) &&
      IsExFatBootRegion(bytes, g->volumeBytesPerSector))
    flags |= exfat_evidence::kMainRegion;
  if (ReadSectors(device, bytes, start + region, region, bytesPerSector) &&
      IsExFatBootRegion(bytes, g->volumeBytesPerSector))
    flags |= exfat_evidence::kBackupRegion;
  // At least one boot region must hold. FAT and root evidence alone never make a candidate.
  if (!(flags & (exfat_evidence::kMainRegion | exfat_evidence::kBackupRegion)))
    return nullptr;
  // FAT[0] holds the media type 0xF8 with ones above it, FAT[1] all ones.
  static constexpr std::uint8_t kFatStart[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Only the first 8 bytes of the FAT's first sector are compared.
  if (ReadSectors(device, bytes, g->fatLba, 1, bytesPerSector) &&
      std::memcmp(bytes.data(), kFatStart, 8) == 0)
    flags |= exfat_evidence::kFatSeen;
  // Reads at most 4096 bytes of the root cluster and at least one sector. For example, 64 sectors
  // per cluster at 512 bytes gives min(64, 8) = 8 sectors.
  const std::uint64_t rootSectors =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(g->sectorsPerCluster, 4096 / bytesPerSector));
  if (ReadSectors(device, bytes, g->ClusterLba(g->rootCluster), rootSectors, bytesPerSector)) {
    ExFatVolumeEntries entries;
    // Only the volume entries are wanted here. The visitor keeps the parse going, and deleted sets
    // are not visited.
    ParseExFatEntries(bytes, false, &entries, [](const ExFatFileEntry&) { return true; });
    // The bitmap entry must be the one for the active FAT and point at a valid cluster.
    if (entries.bitmapSeen[g->activeFat] && g->ValidCluster(entries.bitmapCluster[g->activeFat]))
      flags |= exfat_evidence::kRootSeen;
  }
  if (g->activeFat == 1)
    flags |= exfat_evidence::kSecondFatActive;

  auto c = std::make_unique<CExFatSearchedPartitionInfo>();
  c->partitionStart = start;
  // The size is clipped to the device's end. Start was checked to be below deviceSectors, so the
  // subtraction cannot wrap.
  c->totalSectors = std::min(g->totalSectors, deviceSectors - start);
  c->clusterBase = g->heapLba;
  c->clusterSectors = g->sectorsPerCluster;
  // The one-byte field is 0 when a cluster spans more than 255 sectors. clusterSectors keeps the
  // full count.
  c->sectorsPerCluster = g->sectorsPerCluster <= 255 ? static_cast<std::uint8_t>(g->sectorsPerCluster) : 0;
  c->fatLba = g->fatLba;
  c->fatSectors = g->fatSectors;
  c->clusterCount = g->clusterCount;
  c->rootCluster = g->rootCluster;
  // kBootSector is added only after the score is taken, so it adds no points.
  c->flags = flags | exfat_evidence::kBootSector;
  c->bootScore = BootScoreOf(flags);
  return c;
}

CExFatSearchedPartitionInfo* AsExFat(CSearchedPartitionInfo* c) {
  return c && c->GetKind() == CSearchedPartitionInfo::kKindExFat
             ? static_cast<CExFatSearchedPartitionInfo*>(c)
             : nullptr;
}

}  // namespace

void CExFatSearchController::Attach(IDevice* device) {
  device_ = device;
  deviceSectors_ = device ? device->GetSectorCount() : 0;
  const std::uint32_t bytes = device ? device->GetBytesPerSector() : 0;
  // Any size other than 4096 is treated as 512, including 0 when no device is attached.
  bytesPerSector_ = bytes == 4096 ? 4096 : 512;
}

void CExFatSearchController::Begin(bool resumed) {
  // A resumed scan keeps the lists it already holds, such as those from Load.
  if (resumed)
    return;
  boots_.clear();
  directories_.clear();
}

int CExFatSearchController::ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                                         FoundCounters* /*found*/) {
  // A null block returns 0 and records nothing.
  if (!block)
    return 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The block must hold `count` sectors at bytesPerSector_ each.
    const std::uint8_t* sector = block + i * bytesPerSector_;
    const std::uint8_t b0 = sector[0];
    if (b0 == 0xEB) {
      if (std::memcmp(sector + exfat_boot::kFileSystemName, "EXFAT   ", 8) == 0 &&
          boots_.size() < kMaxBootRecords && ParseExFatBootSector(ByteSpan(sector, bytesPerSector_)))
        InsertSortedUnique(boots_, first + i);
    } else if (kDirectoryStarts[b0] && directories_.size() < kMaxDirectoryRecords &&
               IsExFatDirectorySector(ByteSpan(sector, bytesPerSector_))) {
      // Recording stops silently once a list reaches its cap.
      InsertSortedUnique(directories_, first + i);
    }
  }
  return 1;
}

void CExFatSearchController::CollectCandidates(CandidateList& candidates, IDevice* device) {
  // A device passed here takes precedence over the attached one.
  IDevice* source = device ? device : device_;
  if (!source)
    return;
  const std::uint64_t deviceSectors = source->GetSectorCount();
  std::map<std::uint64_t, std::unique_ptr<CExFatSearchedPartitionInfo>> found;  // by start
  std::vector<std::uint8_t> bytes;
  for (const std::uint64_t lba : boots_) {
    if (!ReadSectors(*source, bytes, lba, 1, bytesPerSector_))
      continue;
    const std::optional<ExFatBootFields> fields = ParseExFatBootSector(bytes);
    // A volume sector smaller than the device sector is skipped, since the region size below would
    // divide to zero.
    if (!fields || (1u << fields->bytesPerSectorShift) < bytesPerSector_)
      continue;
    // For example, a shift of 12 on a 512-byte device gives 12 × 8 = 96 device sectors.
    const std::uint64_t region =
        std::uint64_t{exfat_boot::kRegionSectors} * ((1u << fields->bytesPerSectorShift) / bytesPerSector_);
    // The sector is the volume's first, or the backup 12 sectors after it.
    for (const std::uint64_t start : {lba, lba >= region ? lba - region : ~std::uint64_t{0}}) {
      // The map is keyed by start, so each start is evaluated at most once.
      if (start == ~std::uint64_t{0} || found.contains(start))
        continue;
      if (auto c = Evaluate(*source, *fields, start, bytesPerSector_, deviceSectors))
        found.emplace(start, std::move(c));
    }
  }
  // A main region read as a backup, or a backup read as a main, places a shadow 12 sectors off the
  // real volume: the reading with less evidence goes.
  for (auto it = found.begin(); it != found.end();) {
    bool shadow = false;
    for (const auto& [start, other] : found) {
      // Distances of 12, 24, 48 or 96 device sectors count as one region apart. For example, 24
      // gives 24/12 = 2, a single bit; 36 gives 3 and is not counted.
      const std::uint64_t gap = start > it->first ? start - it->first : it->first - start;
      // 12 volume sectors: 12 device sectors times 1, 2, 4 or 8.
      const bool regionApart = gap != 0 && gap % exfat_boot::kRegionSectors == 0 &&
                               std::has_single_bit(gap / exfat_boot::kRegionSectors) &&
                               gap / exfat_boot::kRegionSectors <= 8;
      // Only a strictly higher score shadows a candidate, so equal scores both stay.
      shadow = shadow || (regionApart && other->bootScore > it->second->bootScore);
    }
    // erase returns the following element, so the walk continues without invalidation.
    it = shadow ? found.erase(it) : std::next(it);
  }
  for (auto& [start, c] : found) {
    // Directory sectors recorded inside the heap count as files that agree with the volume.
    const std::uint64_t heapEnd = c->clusterBase + std::uint64_t{c->clusterCount} * c->clusterSectors;
    // Counts recorded directory sectors in [clusterBase, heapEnd) with two binary searches. For
    // example, sectors {100, 200, 900} with base 150 and end 800 give 1.
    c->fileCount = std::lower_bound(directories_.begin(), directories_.end(), heapEnd) -
                   std::lower_bound(directories_.begin(), directories_.end(), c->clusterBase);
    candidates.push_back(std::move(c));
  }
}

void CExFatSearchController::Save(IByteStream& stream) {
  for (const auto* list : {&boots_, &directories_}) {
    // Layout is a u32 count followed by u64 LBAs, boot records first, then directories. Load reads
    // the same order.
    WriteU32(stream, static_cast<std::uint32_t>(list->size()));
    for (const std::uint64_t lba : *list)
      WriteU64(stream, lba);
  }
}

void CExFatSearchController::Load(IByteStream& stream) {
  for (auto [list, cap] :
       {std::pair{&boots_, kMaxBootRecords}, std::pair{&directories_, kMaxDirectoryRecords}}) {
    list->clear();
    const std::uint32_t count = ReadU32(stream);
    // Read one by one: a count larger than the stream ends in the stream's error; past the cap, read over.
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t lba = ReadU64(stream);
      // Entries past the cap are still read, so the stream position stays in step, but they are
      // dropped.
      if (list->size() < cap)
        list->push_back(lba);
    }
    // Sorting and removing duplicates restore the invariant InsertSortedUnique keeps, in case the
    // stream was not ordered.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
}

int CExFatSearchController::Accepts(std::int32_t fileSystemType) {
  return fileSystemType == kFsExFat ? 1 : 0;
}

TreeBuild CExFatSearchController::BuildTree(CSearchedPartitionInfo* info, IDevice* device, iSearch* sink,
                                            const TreeBuildRequest& request) {
  const CExFatSearchedPartitionInfo* partition = AsExFat(info);
  // Other partition kinds, and exFAT info of another type, give an empty TreeBuild.
  if (!partition || !Accepts(static_cast<std::int32_t>(partition->type)))
    return {};
  ExFatAnalysisInput input;
  input.device = device ? device : device_;
  input.sink = sink;
  input.partition = partition;
  // The span views directories_ itself, so that list must stay unchanged while the analysis runs.
  input.directorySectors = directories_;
  input.bytesPerSector = bytesPerSector_;
  input.content = content_;
  input.request = request;

  TreeBuild result;
  // The analysis runs through RunPumped with pump_, and its outcome is written into `result` by
  // reference.
  RunPumped([&] { result = AnalyseExFatPartition(input); }, pump_);
  return result;
}

}  // namespace korvex
