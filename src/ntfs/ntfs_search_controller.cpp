// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/ntfs_search_controller.h"

#include <algorithm>
#include <cstring>

#include "model/byte_stream.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_structures.h"
#include "ntfs/ntfs_volume.h"
#include "scan/pumped_work.h"

namespace korvex {

namespace {

// A group's records ($MFT, $MFTMirr, ..., $Bitmap is record 6) lie within this many records.
constexpr std::uint64_t kGroupRecords = 16;

// The size of the FILE or index record that starts at `bytes`, from its update-sequence count (one entry
// per 512-byte stride plus the sequence number); 0 when it is no plausible record start.
std::size_t RecordSizeAt(const std::uint8_t* bytes) {
  // Only records tagged "FILE" or "INDX" count. The flag is kept because the two kinds allow
  // different smallest update-sequence offsets below.
  const bool file = std::memcmp(bytes, "FILE", 4) == 0;
  if (!file && std::memcmp(bytes, "INDX", 4) != 0)
    return 0;
  // Both header fields are little-endian 16-bit values: the update-sequence count at bytes 6–7,
  // and its offset at bytes 4–5.
  const std::uint16_t count = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
  const std::uint16_t offset = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
  // A count from 2 to 9 gives sizes of one to eight strides. Any other count, or an offset outside
  // 42 (40 for INDX) to 256, is taken as a chance match of the four tag bytes.
  if (count < 2 || count > 9 || offset < (file ? 42 : 40) || offset > 256)
    return 0;
  // The first entry is the sequence number, so a count of 3 gives 2 × kFixupStride, which is 1024
  // bytes with 512-byte strides.
  return std::size_t{count - 1u} * kFixupStride;
}

// Sectors per cluster from a non-resident attribute's allocated size over its clusters: exact, a power
// of two up to 128; 0 otherwise.
std::uint8_t ClusterSizeOf(const NtfsAttribute& a, std::uint32_t bytesPerSector) {
  // A zero sector size is refused here because it is used as a divisor further down.
  if (!a.IsNonResident() || a.bytes.size() < 0x40 || bytesPerSector == 0)
    return 0;
  std::uint64_t clusters = 0;
  for (const MappingPairsRun& r : DecodeRuns(a.MappingPairs())) {
    // Sums the cluster lengths of all runs. A sum that would overflow is refused instead of
    // wrapping.
    if (__builtin_add_overflow(clusters, r.run.length, &clusters))
      return 0;
  }
  const std::uint64_t allocated = Le64(a.bytes, attribute::kAllocatedSize);
  // The summed run lengths must equal the VCN span the attribute claims, and the allocated size
  // must split evenly over them. Example: allocated 65536, runs of 10 and 6 clusters, VCNs 0 to
  // 15. That is 16 clusters of 4096 bytes, which gives 8 on 512-byte sectors.
  if (clusters == 0 || a.LastVcn() < a.FirstVcn() || clusters != a.LastVcn() - a.FirstVcn() + 1 ||
      allocated % clusters != 0)
    return 0;
  const std::uint64_t clusterBytes = allocated / clusters;
  if (clusterBytes % bytesPerSector != 0)
    return 0;
  const std::uint64_t spc = clusterBytes / bytesPerSector;
  // (spc & (spc - 1)) == 0 holds only for powers of two, so 1, 2, 4 up to 128 pass, while 6 or 256
  // return 0.
  return spc >= 1 && spc <= 128 && (spc & (spc - 1)) == 0 ? static_cast<std::uint8_t>(spc) : 0;
}

// Walks the $DATA attributes by instance index and returns the first one without a name. If index
// i has no attribute, that empty result is returned at once. After 64 named attributes the search
// gives up.
std::optional<NtfsAttribute> UnnamedData(ByteSpan record) {
  for (std::uint32_t i = 0; i < 64; ++i) {
    const std::optional<NtfsAttribute> a = FindAttribute(record, attribute::kData, i);
    if (!a || a->NameLength() == 0)
      return a;
  }
  return std::nullopt;
}

void WriteU8(IByteStream& stream, std::uint8_t v) {
  stream.WriteBytes(&v, 1);
}
std::uint8_t ReadU8(IByteStream& stream) {
  std::uint8_t v = 0;
  // v starts at 0, which is what comes back if ReadBytes leaves it untouched.
  stream.ReadBytes(&v, 1);
  return v;
}

// This layout is shared by every run list in SaveTraces: the count, then per run the start as its
// 64-bit two's-complement pattern, the length and the VCN.
void WriteRuns(IByteStream& stream, const std::vector<MappingPairsRun>& runs) {
  WriteU64(stream, runs.size());
  for (const MappingPairsRun& r : runs) {
    WriteU64(stream, static_cast<std::uint64_t>(r.run.start));
    WriteU64(stream, r.run.length);
    WriteU64(stream, r.vcn);
  }
}
std::vector<MappingPairsRun> ReadRuns(IByteStream& stream) {
  std::vector<MappingPairsRun> runs;
  // Every announced entry is read so the stream stays aligned with what follows, but only the
  // first kMaxRunsPerMft are kept. This one cap serves the $MFT, directory and system-file run
  // lists alike.
  for (std::uint64_t i = 0, count = ReadU64(stream); i < count; ++i) {
    MappingPairsRun r;
    r.run.start = static_cast<std::int64_t>(ReadU64(stream));
    r.run.length = ReadU64(stream);
    r.vcn = ReadU64(stream);
    if (runs.size() < NtfsTraces::kMaxRunsPerMft)
      runs.push_back(r);
  }
  return runs;
}

// A sector set of rising runs.
void WriteSectorSet(IByteStream& stream, const std::vector<NtfsRecordRun>& set) {
  WriteU64(stream, set.size());
  for (const NtfsRecordRun& r : set) {
    WriteU64(stream, r.first);
    WriteU64(stream, r.count);
  }
}
// Read back through AddSectors, so that the set keeps its order whatever the file says.
std::vector<NtfsRecordRun> ReadSectorSet(IByteStream& stream, std::size_t cap) {
  std::vector<NtfsRecordRun> runs;
  for (std::uint64_t i = 0, count = ReadU64(stream); i < count; ++i) {
    NtfsRecordRun r;
    r.first = ReadU64(stream);
    r.count = ReadU64(stream);
    // Runs with no sectors, or whose end would pass UINT64_MAX, are read over. The cap counts kept
    // runs in file order, before sorting.
    if (runs.size() < cap && r.count > 0 && r.first <= UINT64_MAX - r.count)
      runs.push_back(r);
  }
  // Sorting by start and then merging through AddSectors rebuilds a rising set, even from a file
  // whose runs are out of order.
  std::sort(runs.begin(), runs.end(),
            [](const NtfsRecordRun& a, const NtfsRecordRun& b) { return a.first < b.first; });
  std::vector<NtfsRecordRun> set;
  for (const NtfsRecordRun& r : runs)
    NtfsTraces::AddSectors(set, r.first, r.count);
  return set;
}

void WriteSystemFiles(IByteStream& stream, const std::vector<NtfsSystemFileTrace>& files) {
  WriteU64(stream, files.size());
  for (const NtfsSystemFileTrace& f : files) {
    WriteU64(stream, f.lba);
    WriteU8(stream, f.sectorsPerCluster);
    WriteRuns(stream, f.runs);
  }
}
std::vector<NtfsSystemFileTrace> ReadSystemFiles(IByteStream& stream) {
  std::vector<NtfsSystemFileTrace> files;
  for (std::uint64_t i = 0, count = ReadU64(stream); i < count; ++i) {
    NtfsSystemFileTrace f;
    f.lba = ReadU64(stream);
    f.sectorsPerCluster = ReadU8(stream);
    f.runs = ReadRuns(stream);
    // As elsewhere, entries past kMaxSystemFiles are still read so the stream position stays
    // right.
    if (files.size() < NtfsTraces::kMaxSystemFiles)
      files.push_back(std::move(f));
  }
  // ExamineRecord only appends a system file whose LBA exceeds the last one, so the list is put
  // back in LBA order. The stable sort keeps equal LBAs in file order.
  std::stable_sort(files.begin(), files.end(),
                   [](const NtfsSystemFileTrace& a, const NtfsSystemFileTrace& b) { return a.lba < b.lba; });
  return files;
}

}  // namespace

// Any size other than 4096 is treated as 512. upCase_ binds to the table UpCaseTable returns, so
// that table has to outlive the controller.
CNTFSSearchController::CNTFSSearchController(std::uint32_t bytesPerSector, NtfsContentCheck check)
    : bytesPerSector_(bytesPerSector == 4096 ? 4096 : 512), check_(std::move(check)), upCase_(UpCaseTable()) {
  // The first nonzero word of each $AttrDef sector tells most sectors apart before a whole comparison.
  const ByteSpan content(StandardAttrDef());
  // Each of the five probes belongs to one 512-byte sector of StandardAttrDef's content, which
  // therefore must span at least five such sectors.
  for (std::size_t k = 0; k < attrDefProbes_.size(); ++k) {
    std::size_t at = 512 * k;
    // Skips zero words. The bound stops at the sector's last word, so an all-zero sector yields
    // that last word as its probe. Example: a sector whose first nonzero word sits at byte 12
    // gives the probe {12, that word}.
    while (at + 4 < 512 * (k + 1) && Le32(content, at) == 0)
      at += 4;
    attrDefProbes_[k] = {static_cast<std::uint32_t>(at - 512 * k), Le32(content, at)};
  }
}

void CNTFSSearchController::Attach(IDevice* device) {
  // The sector count is cached for CollectCandidates calls made without a device. A null device
  // leaves it at 0.
  device_ = device;
  deviceSectors_ = device ? device->GetSectorCount() : 0;
}

void CNTFSSearchController::Begin(bool resumed) {
  // A carried record and an open $MFT group never reach across two runs, whether the scan is
  // resumed or not.
  carry_.clear();
  carrySize_ = 0;
  openMft_ = SIZE_MAX;
  if (resumed)
    return;
  // Only a fresh scan empties the traces; a resumed scan keeps adding to what is there.
  traces_.Clear();
}

void CNTFSSearchController::Finish(iSearch*) {
  // A record still being carried has no following block, so its bytes are dropped unexamined.
  carry_.clear();
  carrySize_ = 0;
}

int CNTFSSearchController::ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                                        FoundCounters* /*found*/) {
  // Returns 0 only for a null or empty block; every other call returns 1.
  if (!block || count == 0)
    return 0;
  const std::size_t bps = bytesPerSector_;
  const std::size_t blockBytes = static_cast<std::size_t>(count) * bps;
  // A record cut at the last block's end continues at this block's start.
  if (carrySize_ != 0) {
    // The carried bytes are completed only when this block starts right where the last one ended
    // and holds the rest. Otherwise the cut record is dropped. Example: a 1024-byte record
    // starting in a block's last 512-byte sector carries 512 bytes and needs 512 more.
    if (first == carryNext_) {
      const std::size_t need = carrySize_ - carry_.size();
      if (need <= blockBytes) {
        carry_.insert(carry_.end(), block, block + need);
        Examine(carry_, carryLba_);
      }
    }
    // Cleared in every case, so a stale carry never joins a later, unrelated block.
    carry_.clear();
    carrySize_ = 0;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* sector = block + i * bps;
    const std::uint64_t lba = first + i;
    // Of the structures looked for, only some $AttrDef sectors start with four zero bytes.
    if ((sector[0] | sector[1] | sector[2] | sector[3]) == 0) {
      ExamineAttrDef(sector, lba);
      continue;
    }
    // "NTFS" at bytes 3 to 6 marks a boot-sector candidate. ExamineBoot does the real checks, and
    // the sector is skipped afterwards either way.
    if (sector[3] == 'N' && sector[4] == 'T' && sector[5] == 'F' && sector[6] == 'S') {
      ExamineBoot(sector, lba);
      continue;
    }
    // Table and log-page content is tried before records, and a sector claimed here is not looked
    // at as a record.
    if (ExamineContent(block, blockBytes, i, lba))
      continue;
    const std::size_t size = RecordSizeAt(sector);
    if (size == 0)
      continue;
    const std::size_t at = static_cast<std::size_t>(i) * bps;
    // A record running past the block's end covers every sector still left in the block, so those
    // are not scanned. Its start is kept and finished by the next call.
    if (at + size > blockBytes) {
      carry_.assign(sector, block + blockBytes);
      carrySize_ = size;
      carryLba_ = lba;
      carryNext_ = first + count;
      break;
    }
    // Examine changes the bytes it checks and the block is const, so the record goes through the
    // reused scratch_ buffer.
    scratch_.assign(sector, sector + size);
    Examine(scratch_, lba);
  }
  return 1;
}

bool CNTFSSearchController::ExamineContent(const std::uint8_t* block, std::size_t blockBytes, std::uint64_t i,
                                           std::uint64_t lba) {
  const std::size_t bps = bytesPerSector_;
  const std::uint8_t* sector = block + i * bps;
  // Sectors of the upper-case and attribute-definition tables (their first 512 bytes on larger sectors),
  // after a look at their first entry.
  const ByteSpan head(sector, 512);
  // Reads the first entry as a little-endian word. Comparing it with the table entry at 256 times
  // its high byte costs one lookup before the whole IsUpCaseSector comparison.
  const std::uint16_t first = static_cast<std::uint16_t>(sector[0] | sector[1] << 8);
  if (first == upCase_[256 * std::size_t{sector[1]}] && IsUpCaseSector(head)) {
    NtfsTraces::AddSectors(traces_.upCaseSectors, lba, 1);
    return true;
  }
  // Reached only for sectors that do not start with four zero bytes; ProcessBlock has already
  // handed the others to ExamineAttrDef.
  if (ExamineAttrDef(sector, lba))
    return true;
  // Log-file pages of 4 KiB; a page cut by the block's end is not seen.
  constexpr std::size_t kPage = 4096;
  const bool restart = std::memcmp(sector, "RSTR", 4) == 0;
  // Needs "RSTR" or "RCRD" and the whole 4096-byte page inside this block.
  if ((!restart && std::memcmp(sector, "RCRD", 4) != 0) || i * bps + kPage > blockBytes)
    return false;
  const ByteSpan page(sector, kPage);
  if (restart && IsLogRestartPage(page)) {
    // restartPages stays strictly rising and under its cap. An LBA not past the last one, as when
    // a block is shown again, is not added, though the page still counts as found.
    if (traces_.restartPages.size() < NtfsTraces::kMaxSectorRuns &&
        (traces_.restartPages.empty() || traces_.restartPages.back() < lba))
      traces_.restartPages.push_back(lba);
    return true;
  }
  if (!restart && IsLogRecordPage(page)) {
    // The page's sectors go in as one run: 8 sectors with 512-byte sectors, 1 with 4096-byte
    // sectors.
    NtfsTraces::AddSectors(traces_.logPageSectors, lba, kPage / bps);
    return true;
  }
  return false;
}

bool CNTFSSearchController::ExamineAttrDef(const std::uint8_t* sector, std::uint64_t lba) {
  const ByteSpan head(sector, 512);
  // A probe's word at its offset is a cheap filter; only a match goes on to the full
  // IsAttrDefSector check. Only the first 512 bytes are looked at, also on 4096-byte sectors.
  for (const AttrDefProbe& p : attrDefProbes_) {
    if (Le32(head, p.offset) == p.word && IsAttrDefSector(head)) {
      NtfsTraces::AddSectors(traces_.attrDefSectors, lba, 1);
      return true;
    }
  }
  return false;
}

void CNTFSSearchController::ExamineBoot(const std::uint8_t* sector, std::uint64_t lba) {
  const ByteSpan bytes(sector, bytesPerSector_);
  if (!IsNtfsBootSector(bytes, bytesPerSector_))
    return;
  // boots stays capped and strictly rising by LBA, and LoadTraces sorts it again to keep that
  // order.
  if (traces_.boots.size() >= NtfsTraces::kMaxBootTraces)
    return;
  if (!traces_.boots.empty() && traces_.boots.back().lba >= lba)
    return;  // seen already (a block shown again)
  NtfsBootTrace b;
  b.lba = lba;
  b.totalSectors = Le64(bytes, ntfs_boot::kTotalSectors);
  b.serial = Le64(bytes, 0x48);
  b.sectorsPerCluster = sector[ntfs_boot::kSectorsPerCluster];
  traces_.boots.push_back(b);
}

bool CNTFSSearchController::Examine(std::vector<std::uint8_t>& bytes, std::uint64_t lba) {
  // INDX records never count as valid FILE base records, so this path always gives false.
  if (std::memcmp(bytes.data(), "INDX", 4) == 0) {
    ExamineIndex(bytes, lba);
    return false;
  }
  return ExamineRecord(bytes, lba);
}

void CNTFSSearchController::ExamineIndex(std::vector<std::uint8_t>& bytes, std::uint64_t lba) {
  const MutableByteSpan record(bytes);
  // A full store, an invalid record or a failed ApplyFixup on this copy leaves the record
  // unrecorded.
  if (traces_.indexes.size() >= NtfsTraces::kMaxIndexRecords || !IsIndexRecord(record) || !ApplyFixup(record))
    return;
  // The directory it belongs to: the parent named by its first entry's key. The root's are left out.
  const std::uint64_t entry =
      std::uint64_t{index_record::kHeader} + Le32(record, index_record::kEntriesOffset);
  // The first entry starts kEntriesOffset bytes past kHeader, and its key's first 8 bytes must lie
  // inside the record.
  if (!InBounds(record.size(), entry + index_entry::kKey, 8))
    return;
  // The mask keeps only the record-number bits of the reference.
  const std::uint64_t parent = Le64(record, entry + index_entry::kKey) & kRecordNumberMask;
  if (parent == kRootDirectoryRecord)
    return;
  // Keeps indexes strictly rising by LBA, so a block shown again adds nothing.
  if (!traces_.indexes.empty() && traces_.indexes.back().lba >= lba)
    return;
  traces_.indexes.push_back({lba, Le64(record, index_record::kVcn), parent});
}

void CNTFSSearchController::AddDirectory(ByteSpan record) {
  // Records with an update-sequence offset under 48, or a nonzero high record-number word, are
  // passed over. So the 32-bit number read next is the whole number.
  if (traces_.directories.size() >= NtfsTraces::kMaxDirectories ||
      Le16(record, file_record::kUpdateSequenceOffset) < 48 ||
      Le16(record, file_record::kRecordNumberHigh) != 0)
    return;
  const std::uint64_t number = Le32(record, file_record::kRecordNumber);
  const std::optional<NtfsAttribute> allocation = FindAttribute(record, attribute::kIndexAllocation, 0);
  const std::optional<NtfsAttribute> root = FindAttribute(record, attribute::kIndexRoot, 0);
  // Only directories other than the root that have a non-resident index allocation and an index
  // root are kept.
  if (number == kRootDirectoryRecord || !allocation || !allocation->IsNonResident() || !root)
    return;
  const std::optional<ByteSpan> rootValue = root->ResidentValue();
  NtfsDirectoryTrace d;
  d.recordNumber = number;
  // The index block size is the 32-bit value at 0x08 of the index root's resident value. A value
  // under 16 bytes, or no resident value, gives 0, and the directory is then dropped below.
  d.indexBlockSize = rootValue && rootValue->size() >= 0x10 ? Le32(*rootValue, 0x08) : 0;
  d.sectorsPerCluster = ClusterSizeOf(*allocation, bytesPerSector_);
  // Runs are decoded counting VCNs from the allocation's FirstVcn.
  d.runs = DecodeRuns(allocation->MappingPairs(), allocation->FirstVcn());
  if (d.indexBlockSize == 0 || d.sectorsPerCluster == 0 || d.runs.empty())
    return;
  // Longer run lists are cut to the first kMaxDirectoryRuns rather than refused.
  if (d.runs.size() > NtfsTraces::kMaxDirectoryRuns)
    d.runs.resize(NtfsTraces::kMaxDirectoryRuns);
  traces_.directories.push_back(std::move(d));
}

bool CNTFSSearchController::ExamineRecord(std::vector<std::uint8_t>& record, std::uint64_t lba) {
  const MutableByteSpan bytes(record);
  // Records whose fix-up fails are torn: their values are not taken.
  if (!IsFileRecord(bytes) || !ApplyFixup(bytes))
    return false;
  // Only base records go further; extension records carry a nonzero base reference.
  if (Le64(bytes, file_record::kBaseRecord) != 0)
    return false;
  // The number of sectors the record spans, at least 1. A 1024-byte record is 2 sectors of 512
  // bytes; on 4096-byte sectors, 1024/4096 gives 0 and becomes 1.
  const std::uint64_t sectors = std::max<std::uint64_t>(1, record.size() / bytesPerSector_);
  // A record starting inside the last record run was seen before, as when a block is shown again.
  // It still goes to AddRecord, but its directory is not added twice.
  const bool seen =
      !traces_.records.empty() && lba < traces_.records.back().first + traces_.records.back().count;
  traces_.AddRecord(lba, sectors);
  if (!seen && (Le16(bytes, file_record::kFlags) & file_record::kDirectory))
    AddDirectory(bytes);

  // The group of system records that opens an MFT or its mirror.
  const std::optional<std::uint32_t> id = IsSystemFile(bytes);
  // The group spans 16 records, so with 2-sector records it reaches up to 32 sectors past the $MFT
  // record.
  const std::uint64_t window = kGroupRecords * sectors;
  // A record joins the open group only if it lies after that $MFT record and within the window.
  // openMft_ is checked against the size, so SIZE_MAX means no group.
  NtfsMftEntry* open = openMft_ < traces_.mfts.size() && lba > traces_.mfts[openMft_].lba &&
                               lba - traces_.mfts[openMft_].lba <= window
                           ? &traces_.mfts[openMft_]
                           : nullptr;
  // A valid base record that is not a system file ends here.
  if (!id)
    return true;
  const std::optional<NtfsAttribute> data = UnnamedData(bytes);
  if (*id == 2 || *id == 4 || *id == 10) {
    // Each of these three ids has its own store of system-file traces.
    auto& files = *id == 2 ? traces_.logFiles : *id == 4 ? traces_.attrDefFiles : traces_.upCaseFiles;
    // Needs a non-resident unnamed $DATA, room in the store, and an LBA past the store's last
    // entry, which keeps the store rising.
    if (!data || !data->IsNonResident() || files.size() >= NtfsTraces::kMaxSystemFiles ||
        (!files.empty() && files.back().lba >= lba))
      return true;
    // These runs count VCNs from 0, and a sectors-per-cluster value of 0 from ClusterSizeOf is
    // kept as it is.
    NtfsSystemFileTrace f{lba, ClusterSizeOf(*data, bytesPerSector_), DecodeRuns(data->MappingPairs(), 0)};
    if (f.runs.size() > NtfsTraces::kMaxDirectoryRuns)
      f.runs.resize(NtfsTraces::kMaxDirectoryRuns);
    if (!f.runs.empty())
      files.push_back(std::move(f));
    return true;
  }
  if (*id == 0) {
    // Any group open before is closed first, so records following a rejected $MFT record never
    // attach to an earlier entry.
    openMft_ = SIZE_MAX;
    if (!data || !data->IsNonResident() || traces_.mfts.size() >= NtfsTraces::kMaxMftEntries)
      return true;
    if (!traces_.mfts.empty() && traces_.mfts.back().lba >= lba)
      return true;
    NtfsMftEntry e;
    e.lba = lba;
    e.recordSectors = static_cast<std::uint32_t>(sectors);
    e.sectorsPerCluster = ClusterSizeOf(*data, bytesPerSector_);
    e.runs = DecodeRuns(data->MappingPairs(), data->FirstVcn());
    if (e.runs.size() > NtfsTraces::kMaxRunsPerMft)
      e.runs.resize(NtfsTraces::kMaxRunsPerMft);
    // An entry is kept only with a known cluster size and a first cluster from its runs; otherwise
    // no group is opened.
    if (e.sectorsPerCluster == 0 || !e.FirstCluster())
      return true;
    traces_.mfts.push_back(std::move(e));
    openMft_ = traces_.mfts.size() - 1;
  } else if (*id == 1 && open && data && data->IsNonResident()) {
    const std::vector<MappingPairsRun> runs = DecodeRuns(data->MappingPairs(), data->FirstVcn());
    // The mirror's cluster is the start of the run at VCN 0, taken only when that run is neither
    // sparse nor negative.
    if (!runs.empty() && runs.front().vcn == 0 && !runs.front().run.IsSparse() && runs.front().run.start >= 0)
      open->mirrorCluster = static_cast<std::uint64_t>(runs.front().run.start);
  } else if (*id == 6 && open && data) {
    // A bitmap of n bytes holds 8n bits, so 100 bytes give 800. Sizes whose product would overflow
    // are skipped.
    const std::uint64_t size = data->IsNonResident() ? data->RealSize() : data->ResidentValue()->size();
    if (size > 0 && size <= UINT64_MAX / 8)
      open->bitmapClusters = 8 * size;
  }
  return true;
}

void CNTFSSearchController::CollectCandidates(CandidateList& candidates, IDevice* device) {
  // A device passed in takes precedence over the sector count cached by Attach.
  const std::uint64_t sectors = device ? device->GetSectorCount() : deviceSectors_;
  CCandidateSet set;
  MakeNtfsCandidates(traces_, sectors, bytesPerSector_, set);
  set.CopyTo(candidates);
}

void CNTFSSearchController::Save(IByteStream& stream) {
  // Only the $MFT entries and record runs are written here; the other traces go through
  // SaveTraces.
  WriteU64(stream, traces_.mfts.size());
  for (const NtfsMftEntry& e : traces_.mfts) {
    WriteU64(stream, e.lba);
    // Load reads this byte back without checking it.
    WriteU8(stream, 2);
    WriteU8(stream, e.sectorsPerCluster);
    WriteU64(stream, e.runs.size());
    for (const MappingPairsRun& r : e.runs) {
      WriteU64(stream, static_cast<std::uint64_t>(r.run.start));
      WriteU64(stream, r.run.length);
      WriteU64(stream, r.vcn);
    }
  }
  WriteU64(stream, traces_.records.size());
  for (const NtfsRecordRun& r : traces_.records) {
    WriteU64(stream, r.first);
    WriteU64(stream, r.count);
  }
}

void CNTFSSearchController::Load(IByteStream& stream) {
  // Every store is cleared, so after Load only $MFT entries and record runs are present. This
  // format carries no recordSectors, mirrorCluster or bitmapClusters, which keep NtfsMftEntry's
  // defaults.
  traces_.Clear();
  // Entries are read one by one: a count larger than the stream ends in the stream's error, and what
  // lies past a cap is read over, not kept.
  const std::uint64_t mfts = ReadU64(stream);
  for (std::uint64_t i = 0; i < mfts; ++i) {
    NtfsMftEntry e;
    e.lba = ReadU64(stream);
    ReadU8(stream);
    e.sectorsPerCluster = ReadU8(stream);
    const std::uint64_t runs = ReadU64(stream);
    for (std::uint64_t k = 0; k < runs; ++k) {
      MappingPairsRun r;
      r.run.start = static_cast<std::int64_t>(ReadU64(stream));
      r.run.length = ReadU64(stream);
      r.vcn = ReadU64(stream);
      if (e.runs.size() < NtfsTraces::kMaxRunsPerMft)
        e.runs.push_back(r);
    }
    if (traces_.mfts.size() < NtfsTraces::kMaxMftEntries)
      traces_.mfts.push_back(std::move(e));
  }
  // Put back in LBA order, which ExamineRecord's rising check relies on when a resumed scan adds
  // entries.
  std::stable_sort(traces_.mfts.begin(), traces_.mfts.end(),
                   [](const NtfsMftEntry& a, const NtfsMftEntry& b) { return a.lba < b.lba; });
  const std::uint64_t records = ReadU64(stream);
  std::vector<NtfsRecordRun> runs;
  for (std::uint64_t i = 0; i < records; ++i) {
    NtfsRecordRun r;
    r.first = ReadU64(stream);
    r.count = ReadU64(stream);
    // Same filtering as ReadSectorSet, capped at kMaxRecordRuns.
    if (runs.size() < NtfsTraces::kMaxRecordRuns && r.count > 0 && r.first <= UINT64_MAX - r.count)
      runs.push_back(r);
  }
  std::sort(runs.begin(), runs.end(),
            [](const NtfsRecordRun& a, const NtfsRecordRun& b) { return a.first < b.first; });
  // The sorted runs are merged through AddRecord, whose last run is what ExamineRecord's seen test
  // reads.
  for (const NtfsRecordRun& r : runs)
    traces_.AddRecord(r.first, r.count);
}

void CNTFSSearchController::SaveTraces(IByteStream& stream) {
  // The write order here is the read order of LoadTraces: boots, $MFT entries, record runs,
  // directories, indexes, the three system-file lists, restart pages and the three sector sets.
  // Changing one side without the other breaks reading.
  const NtfsTraces& t = traces_;
  WriteU64(stream, t.boots.size());
  for (const NtfsBootTrace& b : t.boots) {
    WriteU64(stream, b.lba);
    WriteU64(stream, b.totalSectors);
    WriteU64(stream, b.serial);
    WriteU8(stream, b.sectorsPerCluster);
  }
  WriteU64(stream, t.mfts.size());
  for (const NtfsMftEntry& e : t.mfts) {
    WriteU64(stream, e.lba);
    WriteU8(stream, e.sectorsPerCluster);
    WriteRuns(stream, e.runs);
    WriteU32(stream, e.recordSectors);
    WriteU64(stream, e.mirrorCluster);
    WriteU64(stream, e.bitmapClusters);
  }
  WriteSectorSet(stream, t.records);
  WriteU64(stream, t.directories.size());
  for (const NtfsDirectoryTrace& d : t.directories) {
    WriteU64(stream, d.recordNumber);
    WriteU32(stream, d.indexBlockSize);
    WriteU8(stream, d.sectorsPerCluster);
    WriteRuns(stream, d.runs);
  }
  WriteU64(stream, t.indexes.size());
  for (const NtfsIndexTrace& x : t.indexes) {
    WriteU64(stream, x.lba);
    WriteU64(stream, x.vcn);
    WriteU64(stream, x.parent);
  }
  for (const auto* files : {&t.logFiles, &t.attrDefFiles, &t.upCaseFiles})
    WriteSystemFiles(stream, *files);
  WriteU64(stream, t.restartPages.size());
  for (const std::uint64_t lba : t.restartPages)
    WriteU64(stream, lba);
  for (const auto* set : {&t.logPageSectors, &t.attrDefSectors, &t.upCaseSectors})
    WriteSectorSet(stream, *set);
}

void CNTFSSearchController::LoadTraces(IByteStream& stream) {
  // Read one by one (a count larger than the stream ends in the stream's error), what lies past a cap
  // read over, and the stores kept by LBA put in order again.
  NtfsTraces t;
  // Everything is built in a local NtfsTraces, so traces_ is replaced only at the end, by a move.
  for (std::uint64_t i = 0, count = ReadU64(stream); i < count; ++i) {
    NtfsBootTrace b;
    b.lba = ReadU64(stream);
    b.totalSectors = ReadU64(stream);
    b.serial = ReadU64(stream);
    b.sectorsPerCluster = ReadU8(stream);
    if (t.boots.size() < NtfsTraces::kMaxBootTraces)
      t.boots.push_back(b);
  }
  // Boots go back into LBA order for ExamineBoot's rising check.
  std::stable_sort(t.boots.begin(), t.boots.end(),
                   [](const NtfsBootTrace& a, const NtfsBootTrace& b) { return a.lba < b.lba; });
  for (std::uint64_t i = 0, count = ReadU64(stream); i < count; ++i) {
    NtfsMftEntry e;
    e.lba = ReadU64(stream);
    e.sectorsPerCluster = ReadU8(stream);
    e.runs = ReadRuns(stream);
    e.recordSectors = ReadU32(stream);
    e.mirrorCluster = ReadU64(stream);
    e.bitmapClusters = ReadU64(stream);
    if (t.mfts.size() < NtfsTraces::kMaxMftEntries)
      t.mfts.push_back(std::move(e));
  }
  std::stable_sort(t.mfts.begin(), t.mfts.end(),
                   [](const NtfsMftEntry& a, const NtfsMftEntry& b) { return a.lba < b.lba; });
  t.records = ReadSectorSet(stream, NtfsTraces::kMaxRecordRuns);
  for (std::uint64_t i = 0, count = ReadU64(stream); i < count; ++i) {
    NtfsDirectoryTrace d;
    d.recordNumber = ReadU64(stream);
    d.indexBlockSize = ReadU32(stream);
    d.sectorsPerCluster = ReadU8(stream);
    d.runs = ReadRuns(stream);
    // After ReadRuns' own cap, a directory whose run count still exceeds kMaxDirectoryRuns is read
    // over whole, instead of being cut as AddDirectory does.
    if (t.directories.size() < NtfsTraces::kMaxDirectories && d.runs.size() <= NtfsTraces::kMaxDirectoryRuns)
      t.directories.push_back(std::move(d));
  }
  for (std::uint64_t i = 0, count = ReadU64(stream); i < count; ++i) {
    NtfsIndexTrace x;
    x.lba = ReadU64(stream);
    x.vcn = ReadU64(stream);
    x.parent = ReadU64(stream);
    if (t.indexes.size() < NtfsTraces::kMaxIndexRecords)
      t.indexes.push_back(x);
  }
  // Indexes are sorted but not merged; equal LBAs stay in file order.
  std::stable_sort(t.indexes.begin(), t.indexes.end(),
                   [](const NtfsIndexTrace& a, const NtfsIndexTrace& b) { return a.lba < b.lba; });
  for (auto* files : {&t.logFiles, &t.attrDefFiles, &t.upCaseFiles})
    *files = ReadSystemFiles(stream);
  for (std::uint64_t i = 0, count = ReadU64(stream); i < count; ++i) {
    const std::uint64_t lba = ReadU64(stream);
    if (t.restartPages.size() < NtfsTraces::kMaxSectorRuns)
      t.restartPages.push_back(lba);
  }
  // Sorted and made unique so restartPages is strictly rising again, as ExamineContent expects.
  std::sort(t.restartPages.begin(), t.restartPages.end());
  t.restartPages.erase(std::unique(t.restartPages.begin(), t.restartPages.end()), t.restartPages.end());
  for (auto* set : {&t.logPageSectors, &t.attrDefSectors, &t.upCaseSectors})
    *set = ReadSectorSet(stream, NtfsTraces::kMaxSectorRuns);
  traces_ = std::move(t);
}

TreeBuild CNTFSSearchController::BuildTree(CSearchedPartitionInfo* info, IDevice* device, iSearch* sink,
                                           const TreeBuildRequest& request) {
  // Only NTFS partition infos of an accepted type are analysed. Anything else gives an empty
  // TreeBuild, as does having no device.
  if (!info || info->GetKind() != CSearchedPartitionInfo::kKindNtfs ||
      !Accepts(static_cast<std::int32_t>(info->type)))
    return {};
  NtfsAnalysisInput input;
  input.device = device ? device : device_;
  input.sink = sink;
  input.partition = static_cast<const CSearchedNTFSPartitionInfo*>(info);
  // The analysis reads traces_ by pointer, so the traces must not change while it runs.
  input.traces = &traces_;
  input.bytesPerSector = bytesPerSector_;
  input.check = check_;
  input.request = request;
  if (!input.device)
    return {};

  TreeBuild result;
  // result is filled inside the lambda and read once RunPumped returns. pump_ is nullptr unless
  // SetMessagePump was called.
  RunPumped([&] { result = AnalyseNtfsPartition(input); }, pump_);
  return result;
}

}  // namespace korvex
