// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/fat_search_controller.h"

#include <algorithm>
#include <string>

#include "fat/directory_sector.h"
#include "fat/fat_candidates.h"
#include "fat/fat_table.h"
#include "model/byte_stream.h"
#include "model/extension_classification.h"
#include "scan/pumped_work.h"

namespace korvex {

namespace {

// The sectors-per-cluster values tried when a data area is inferred from a directory head.
constexpr std::uint32_t kClusterSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};

// Inserts into a vector kept sorted by `key`, appending in the usual case of rising positions.
template <class T, class Key>
void InsertSorted(std::vector<T>& items, T item, Key key) {
  // Appends when the new key is not below the last one. Like upper_bound, this places an item
  // after any equal keys, so items with equal keys stay in insertion order.
  if (items.empty() || key(items.back()) <= key(item)) {
    items.push_back(std::move(item));
    return;
  }
  const auto at = std::upper_bound(items.begin(), items.end(), key(item),
                                   [&](auto value, const T& other) { return value < key(other); });
  items.insert(at, std::move(item));
}

// Downcasts only when the kind tag says FAT; anything else, null included, gives null.
CFATSearchedPartitionInfo* AsFat(CSearchedPartitionInfo* c) {
  return c && c->GetKind() == CSearchedPartitionInfo::kKindFat ? static_cast<CFATSearchedPartitionInfo*>(c)
                                                               : nullptr;
}

}  // namespace

void CFATSearchController::Attach(IDevice* device) {
  device_ = device;
  // The cached count bounds every candidate and descent check; it is zero when no device is
  // attached.
  deviceSectors_ = device ? device->GetSectorCount() : 0;
}

void CFATSearchController::Begin(bool resumed) {
  // A resumed scan keeps the traces it already gathered or loaded. A fresh scan clears them all,
  // including which candidate claimed which sectors.
  if (resumed)
    return;
  boots_.Clear();
  fatStarts_.clear();
  records_.clear();
  names_.clear();
  claimed_.clear();
}

int CFATSearchController::ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                                       FoundCounters* found) {
  if (!block)
    return 0;
  // The block holds count sectors of the device's size back to back. Sectors whose first byte is
  // zero are not examined at all.
  const std::size_t step = bytesPerSector_;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* sector = block + i * step;
    if (sector[0] != 0)
      ExamineSector(sector, first + i, found);
  }
  return 1;
}

void CFATSearchController::ExamineSector(const std::uint8_t* bytes, std::uint64_t lba, FoundCounters* found) {
  const SectorView sector(bytes, kFatSectorSize);
  // Once a sector is recognised as a boot sector, it is never treated as a FAT start or a
  // directory, even if the candidate built from it is rejected.
  if (bytes[fat_boot::kSignature] == 0x55 && bytes[fat_boot::kSignature + 1] == 0xAA) {
    const std::int32_t type = FatTypeOfBootSector(sector);
    if (type != kFsUnknown) {
      AddBootCandidate(CandidateFromBootSector(sector, lba, false, deviceSectors_, bytesPerSector_));
      // The FAT32 backup lies 6 volume sectors after the start: read as one, it places the volume there.
      const std::uint64_t backupOffset = std::uint64_t{6} * FatSectorScale(sector, bytesPerSector_);
      // backupOffset can be zero when FatSectorScale returns zero, and requiring lba ≥
      // backupOffset keeps the start from wrapping below sector 0.
      if (type == kFsFat32 && backupOffset != 0 && lba >= backupOffset) {
        auto backup =
            CandidateFromBootSector(sector, lba - backupOffset, true, deviceSectors_, bytesPerSector_);
        if (backup) {
          // When the backup places the volume where a candidate already exists under the same key,
          // it only adds the backup flag to that candidate.
          if (auto* existing = AsFat(boots_.Find(CCandidateSet::KeyOf(*backup))))
            existing->flags |= fat_evidence::kFat32Backup;
          else
            AddBootCandidate(std::move(backup));
        }
      }
      return;
    }
  }
  // A sector that matches an expected FAT start is not also recorded as a directory sector.
  if (MarkFatStart(bytes, lba))
    return;
  AddDirectorySector(bytes, lba, found);
}

void CFATSearchController::AddBootCandidate(std::unique_ptr<CFATSearchedPartitionInfo> candidate) {
  if (!candidate)
    return;
  auto [inSet, isNew] = boots_.Insert(std::move(candidate));
  auto* fat = AsFat(inSet);
  // The set drops a duplicate key. Only a newly inserted FAT candidate registers the two LBAs
  // where its FAT copies should begin.
  if (!isNew || !fat)
    return;
  auto byLba = [](const FatPosition& p) { return p.lba; };
  InsertSorted(fatStarts_, FatPosition{fat->FirstFatLba(), fat, false}, byLba);
  InsertSorted(fatStarts_, FatPosition{fat->SecondFatLba(), fat, true}, byLba);
}

bool CFATSearchController::MarkFatStart(const std::uint8_t* bytes, std::uint64_t lba) {
  // Several candidates may expect a FAT at the same LBA. Each one whose type's FAT-start test
  // passes on this sector is marked as seen and as usable for that copy.
  auto at = std::lower_bound(fatStarts_.begin(), fatStarts_.end(), lba,
                             [](const FatPosition& p, std::uint64_t l) { return p.lba < l; });
  bool marked = false;
  for (; at != fatStarts_.end() && at->lba == lba; ++at) {
    CFATSearchedPartitionInfo& c = *at->candidate;
    if (!IsFatStart(static_cast<std::int32_t>(c.type), ByteSpan(bytes, bytesPerSector_)))
      continue;
    c.flags |= at->second ? fat_evidence::kSecondFatSeen | fat_evidence::kUseSecondFat
                          : fat_evidence::kFirstFatSeen | fat_evidence::kUseFirstFat;
    marked = true;
  }
  return marked;
}

void CFATSearchController::AddDirectorySector(const std::uint8_t* bytes, std::uint64_t lba,
                                              FoundCounters* found) {
  const DirectorySectorInfo info = ClassifyDirectorySector(ByteSpan(bytes, bytesPerSector_));
  // Stops recording once the cap is reached. Sectors that classify as no directory are ignored.
  if (info.kind == DirectorySectorKind::kNone || records_.size() >= kMaxDirectoryRecords)
    return;
  // A duplicate is possible only when this LBA is not above the last record, so a scan with rising
  // positions skips the search.
  if (!records_.empty() && records_.back().lba >= lba && FindRecord(lba))
    return;  // seen before (a block shown again)
  DirectoryRecord record{lba, info.dotCluster, info.dotdotCluster, info.largestCluster,
                         info.largestIsDirectory};
  InsertSorted(records_, record, [](const DirectoryRecord& r) { return r.lba; });

  for (std::size_t offset = 0; offset < bytesPerSector_; offset += fat_entry::kSize) {
    const EntryView e(bytes + offset, fat_entry::kSize);
    if (!IsValidEntry(e, false))
      continue;
    const std::uint8_t attribute = e[fat_entry::kAttribute];
    // Only plain file entries with a starting cluster are recorded: long-name parts, volume labels
    // and subdirectories are skipped.
    if (attribute == fat_entry::kAttrLongName || attribute == fat_entry::kAttrVolumeLabel ||
        (attribute & fat_entry::kAttrDirectory))
      continue;
    const std::uint32_t cluster = EntryCluster(e, true);
    if (cluster < 2 || names_.size() >= kMaxNameRecords)
      continue;
    const std::string name = FormatShortName(e, false);
    // The length is capped at 255 to fit the byte parameter. A type of 0 means the name was not
    // classified, and no record is made.
    const std::uint16_t type = ClassifyForScan(
        name.c_str(), static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), 255)), found);
    if (type == 0)
      continue;
    // Stores the cluster relative to cluster 2, so CountCarvedFiles can place it under any
    // candidate's clusterBase and cluster size.
    InsertSorted(names_, NameRecord{lba, cluster - 2, type},
                 [](const NameRecord& n) { return n.directoryLba; });
  }
}

// Binary search over records_, which is sorted by LBA; gives null when no record has this LBA.
const DirectoryRecord* CFATSearchController::FindRecord(std::uint64_t lba) const {
  const auto at = std::lower_bound(records_.begin(), records_.end(), lba,
                                   [](const DirectoryRecord& r, std::uint64_t l) { return r.lba < l; });
  return at != records_.end() && at->lba == lba ? &*at : nullptr;
}

// Tests a guessed data area. The sector at dataLba must be a recorded directory, taken as cluster
// 2. Each record naming a larger subdirectory cluster must have a record at that cluster's LBA.
// The walk holds when a record names no larger subdirectory, fails when a step leaves the device,
// and at the depth cap holds only if the last record exists.
bool CFATSearchController::DescentHolds(std::uint64_t dataLba, std::uint32_t spc) const {
  const DirectoryRecord* record = FindRecord(dataLba);
  std::uint32_t cluster = 2;
  // Down the largest-cluster subdirectories: only real clusters, strictly rising, a bounded depth.
  for (std::uint32_t depth = 0; record && depth < kMaxDescent; ++depth) {
    if (!record->largestIsDirectory || record->largest <= cluster)
      return true;
    cluster = record->largest;
    // Example: largest cluster 5 with 4 sectors per cluster looks for a record at dataLba + 12.
    const std::uint64_t offset = std::uint64_t{cluster - 2} * spc;
    // Written as a subtraction so that dataLba + offset cannot overflow.
    if (offset >= deviceSectors_ || dataLba >= deviceSectors_ - offset)
      return false;
    record = FindRecord(dataLba + offset);
  }
  return record != nullptr;
}

void CFATSearchController::DeriveFromHead(const DirectoryRecord& head, CCandidateSet& working) const {
  const std::uint32_t dot = head.dot;
  if (dot < 2)
    return;
  std::vector<std::uint32_t> passed;
  for (const std::uint32_t spc : kClusterSizes) {
    // Example: a head at LBA 10000 whose dot entry names cluster 50, with 8 sectors per cluster,
    // puts cluster 2 at 10000 - 48 × 8 = 9616.
    const std::uint64_t offset = std::uint64_t{dot - 2} * spc;
    if (offset > head.lba)
      continue;
    const std::uint64_t dataLba = head.lba - offset;
    if (!DescentHolds(dataLba, spc))
      continue;
    // When any passing guess already has a candidate, that candidate gets the directory flag and a
    // match, and this head makes no new candidates, even for sizes that passed earlier in the
    // loop.
    if (CSearchedPartitionInfo* existing = working.Find({dataLba, static_cast<std::uint8_t>(spc)})) {
      if (auto* fat = AsFat(existing))
        fat->flags |= fat_evidence::kFromDirectory;
      ++existing->matchCount;
      return;
    }
    passed.push_back(spc);
  }
  // New candidates are made, one per passing cluster size, only when no existing candidate
  // matched.
  for (const std::uint32_t spc : passed) {
    const std::uint64_t dataLba = head.lba - std::uint64_t{dot - 2} * spc;
    if (auto c = CandidateFromDirectory(dataLba, spc, head.largest, deviceSectors_, bytesPerSector_))
      working.Insert(std::move(c));
  }
}

std::int64_t CFATSearchController::CountCarvedFiles(const CSearchedPartitionInfo& c) const {
  // Counts the file names inside the candidate whose first sector carved_ reports as carved with
  // the same type. Without the callback, or with a zero cluster size, the count is 0.
  if (!carved_ || c.sectorsPerCluster == 0)
    return 0;
  const std::uint64_t end = c.partitionStart + c.totalSectors;
  auto at = std::lower_bound(names_.begin(), names_.end(), c.partitionStart,
                             [](const NameRecord& n, std::uint64_t l) { return n.directoryLba < l; });
  std::int64_t files = 0;
  for (; at != names_.end() && at->directoryLba < end; ++at) {
    const std::uint64_t first = c.clusterBase + std::uint64_t{at->clusterIndex} * c.sectorsPerCluster;
    if (first < c.partitionStart || first >= end)
      continue;
    const std::optional<std::uint32_t> carved = carved_(first);
    if (carved && *carved == at->type)
      ++files;
  }
  return files;
}

void CFATSearchController::CollectCandidates(CandidateList& candidates, IDevice* /*device*/) {
  // Works on clones, so the flags and matches added here never reach boots_. Each call starts
  // again from the stored boot candidates.
  CCandidateSet working;
  for (const auto& c : boots_)
    working.Insert(c->Clone());
  for (const DirectoryRecord& r : records_) {
    if (r.IsHead())
      DeriveFromHead(r, working);
  }
  // Drops a boot-sector candidate that no directory head matched and for which no FAT copy was
  // seen. Candidates derived from directories are always kept.
  working.EraseIf([](const CSearchedPartitionInfo& c) {
    const auto& fat = static_cast<const CFATSearchedPartitionInfo&>(c);
    const bool derived = (fat.flags & fat_evidence::kBootSectors) == 0;
    return !(derived || c.matchCount != 0 || (fat.flags & fat_evidence::kBothFatsSeen) != 0);
  });
  for (const auto& item : working) {
    auto& fat = static_cast<CFATSearchedPartitionInfo&>(*item);
    const std::uint32_t fats = fat.flags & fat_evidence::kBothFatsSeen;
    // The score is 50 for both FAT copies seen, 45 for one, and 0 for none. Boot evidence adds 50
    // for a FAT32 boot sector and its backup, 45 for one of them, and 50 for a FAT12/16 boot
    // sector, so a score runs from 0 to 100.
    const std::int64_t a = fats == fat_evidence::kBothFatsSeen ? 50 : fats ? 45 : 0;
    std::int64_t b = 0;
    if (fat.type == kFsFat32) {
      const std::uint32_t boots = fat.flags & (fat_evidence::kFat32Boot | fat_evidence::kFat32Backup);
      b = boots == (fat_evidence::kFat32Boot | fat_evidence::kFat32Backup) ? 50 : boots ? 45 : 0;
    } else {
      b = fat.flags & (fat_evidence::kFat12Boot | fat_evidence::kFat16Boot) ? 50 : 0;
    }
    fat.bootScore = a + b;
    fat.fileCount = CountCarvedFiles(fat);
  }
  working.CopyTo(candidates);
}

void CFATSearchController::Save(IByteStream& stream) {
  // Writes only the LBA, dot and dotdot. Records read back through Load keep largest and
  // largestIsDirectory as a default-constructed record holds them.
  WriteU32(stream, static_cast<std::uint32_t>(records_.size()));
  for (const DirectoryRecord& r : records_) {
    WriteU64(stream, r.lba);
    WriteU32(stream, r.dot);
    WriteU32(stream, r.dotdot);
  }
}

void CFATSearchController::Load(IByteStream& stream) {
  records_.clear();
  const std::uint32_t count = ReadU32(stream);
  // Records are read one by one: a count larger than the stream holds ends in the stream's error,
  // and records past the cap are read over, not kept.
  for (std::uint32_t i = 0; i < count; ++i) {
    DirectoryRecord r;
    r.lba = ReadU64(stream);
    r.dot = ReadU32(stream);
    r.dotdot = ReadU32(stream);
    if (records_.size() < kMaxDirectoryRecords)
      records_.push_back(r);
  }
  // After sorting, one record is kept per LBA, so binary searches such as FindRecord work on the
  // loaded list.
  std::sort(records_.begin(), records_.end(),
            [](const DirectoryRecord& a, const DirectoryRecord& b) { return a.lba < b.lba; });
  records_.erase(
      std::unique(records_.begin(), records_.end(),
                  [](const DirectoryRecord& a, const DirectoryRecord& b) { return a.lba == b.lba; }),
      records_.end());
}

void CFATSearchController::SaveTraces(IByteStream& stream) {
  // The layout is the records with their largest cluster and a flag byte, then the boot candidates
  // each followed by a 64-bit total, then the name records. LoadTraces reads them back in this
  // order.
  WriteU32(stream, static_cast<std::uint32_t>(records_.size()));
  for (const DirectoryRecord& r : records_) {
    WriteU64(stream, r.lba);
    WriteU32(stream, r.dot);
    WriteU32(stream, r.dotdot);
    WriteU32(stream, r.largest);
    const std::uint8_t directory = r.largestIsDirectory ? 1 : 0;
    stream.WriteBytes(&directory, 1);
  }
  WriteU32(stream, static_cast<std::uint32_t>(boots_.Size()));
  for (const auto& boot : boots_) {
    boot->Save(stream);
    WriteU64(stream, boot->totalSectors);  // the record keeps 32 bits of it
  }
  WriteU32(stream, static_cast<std::uint32_t>(names_.size()));
  for (const NameRecord& n : names_) {
    WriteU64(stream, n.directoryLba);
    WriteU32(stream, n.clusterIndex);
    WriteU16(stream, n.type);
  }
}

void CFATSearchController::LoadTraces(IByteStream& stream) {
  // As in Load: read one by one, what lies past a cap read over and not kept, then put in order.
  std::vector<DirectoryRecord> records;
  for (std::uint32_t i = 0, count = ReadU32(stream); i < count; ++i) {
    DirectoryRecord r;
    r.lba = ReadU64(stream);
    r.dot = ReadU32(stream);
    r.dotdot = ReadU32(stream);
    r.largest = ReadU32(stream);
    std::uint8_t directory = 0;
    stream.ReadBytes(&directory, 1);
    r.largestIsDirectory = directory != 0;
    if (records.size() < kMaxDirectoryRecords)
      records.push_back(r);
  }
  std::sort(records.begin(), records.end(),
            [](const DirectoryRecord& a, const DirectoryRecord& b) { return a.lba < b.lba; });
  records.erase(
      std::unique(records.begin(), records.end(),
                  [](const DirectoryRecord& a, const DirectoryRecord& b) { return a.lba == b.lba; }),
      records.end());
  records_ = std::move(records);

  boots_.Clear();
  fatStarts_.clear();
  for (std::uint32_t i = 0, count = ReadU32(stream); i < count; ++i) {
    auto boot = std::make_unique<CFATSearchedPartitionInfo>();
    boot->Load(stream);
    // Replaces the 32-bit total that Load read with the full 64-bit value.
    boot->totalSectors = ReadU64(stream);
    if (boots_.Size() < CCandidateSet::kMaxCandidates)
      AddBootCandidate(std::move(boot));
  }

  names_.clear();
  for (std::uint32_t i = 0, count = ReadU32(stream); i < count; ++i) {
    NameRecord n;
    n.directoryLba = ReadU64(stream);
    n.clusterIndex = ReadU32(stream);
    n.type = ReadU16(stream);
    if (names_.size() < kMaxNameRecords)
      names_.push_back(n);
  }
  // A stable sort keeps the saved order among names of the same directory.
  std::stable_sort(names_.begin(), names_.end(),
                   [](const NameRecord& a, const NameRecord& b) { return a.directoryLba < b.directoryLba; });
}

int CFATSearchController::Accepts(std::int32_t fileSystemType) {
  return fileSystemType == kFsFat12 || fileSystemType == kFsFat16 || fileSystemType == kFsFat32 ? 1 : 0;
}

TreeBuild CFATSearchController::BuildTree(CSearchedPartitionInfo* info, IDevice* device, iSearch* sink,
                                          const TreeBuildRequest& request) {
  const CFATSearchedPartitionInfo* partition = AsFat(info);
  // A non-FAT candidate or an unaccepted type gives an empty TreeBuild.
  if (!partition || !Accepts(static_cast<std::int32_t>(partition->type)))
    return {};
  FatAnalysisInput input;
  // Falls back to the attached device when none is passed.
  input.device = device ? device : device_;
  input.sink = sink;
  input.partition = partition;
  input.bytesPerSector = bytesPerSector_;
  // The span views records_ without copying it, so records_ must not change while the analysis
  // runs.
  input.records = records_;
  // Claimed sectors are shared by the analyses of every candidate, and only a fresh Begin clears
  // them.
  input.claimed = &claimed_;
  input.check = check_;
  input.content = content_;
  input.request = request;

  TreeBuild result;
  RunPumped([&] { result = AnalyseFatPartition(input); }, pump_);
  return result;
}

}  // namespace korvex
