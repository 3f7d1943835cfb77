// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/ntfs_traces.h"

#include <algorithm>
#include <map>

namespace korvex {

namespace {

// Once the set holds more than this many candidates, those past this position need a score above
// 10 or an index match to be kept.
constexpr std::size_t kKeptCandidates = 1000;
// The boot area and the smallest volume: eight 512-byte sectors, one 4096-byte sector.
constexpr std::uint32_t kMinVolumeBytes = 4096;

// The kind is checked before the downcast, so a null pointer or another kind of candidate gives
// nullptr.
CSearchedNTFSPartitionInfo* AsNtfs(CSearchedPartitionInfo* c) {
  return c && c->GetKind() == CSearchedPartitionInfo::kKindNtfs ? static_cast<CSearchedNTFSPartitionInfo*>(c)
                                                                : nullptr;
}

// This is a binary search over `boots`, which must be sorted by LBA. Only an exact LBA match is
// returned.
const NtfsBootTrace* BootAt(const std::vector<NtfsBootTrace>& boots, std::uint64_t lba) {
  const auto at = std::lower_bound(boots.begin(), boots.end(), lba,
                                   [](const NtfsBootTrace& b, std::uint64_t l) { return b.lba < l; });
  return at != boots.end() && at->lba == lba ? &*at : nullptr;
}

// A candidate from a boot sector read as the one at `start`.
std::unique_ptr<CSearchedNTFSPartitionInfo> FromBoot(const NtfsBootTrace& b, std::uint64_t start,
                                                     std::uint32_t flag, std::uint64_t deviceSectors,
                                                     std::uint64_t minSectors) {
  // A start off the device is rejected, and so is a zero cluster size, which would divide by zero
  // below.
  if (start >= deviceSectors || b.sectorsPerCluster == 0)
    return nullptr;
  // The size is clamped to the device end. totalSectors 1000 at start 300 on an 800-sector device
  // gives 500, which is 62 clusters of 8 sectors. A clamped size under minSectors drops the
  // candidate.
  const std::uint64_t total = std::min(b.totalSectors, deviceSectors - start);
  if (total < minSectors)
    return nullptr;
  auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
  c->sectorsPerCluster = b.sectorsPerCluster;
  c->clusterBase = c->partitionStart = start;
  c->evidenceFlags = flag;
  c->volumeSerial = b.serial;
  c->totalSectors = total;
  c->clusterCount = total / b.sectorsPerCluster;
  return c;
}

void Merge(CCandidateSet& set, std::unique_ptr<CSearchedNTFSPartitionInfo> c, std::uint64_t mftPosition) {
  // A candidate found twice collapses into one: the flags are OR-ed, and the MFT position is
  // filled in only when the kept candidate has none. A null candidate, as FromBoot returns on
  // rejection, is ignored.
  if (!c)
    return;
  if (auto* existing = AsNtfs(set.Find(CCandidateSet::KeyOf(*c)))) {
    existing->evidenceFlags |= c->evidenceFlags;
    if (existing->mftPosition == CSearchedNTFSPartitionInfo::kUnknown)
      existing->mftPosition = mftPosition;
    return;
  }
  c->mftPosition = mftPosition;
  set.Insert(std::move(c));
}

// The sector offset from the volume start at which `dir` puts its index record of virtual cluster `vcn`.
// The VCN counts clusters, or 512-byte units when a cluster is larger than an index record.
std::optional<std::uint64_t> IndexRecordOffset(const NtfsDirectoryTrace& dir, std::uint64_t vcn,
                                               std::uint32_t bytesPerSector) {
  const std::uint64_t clusterBytes = std::uint64_t{dir.sectorsPerCluster} * bytesPerSector;
  std::uint64_t bytes = 0;
  // The VCN counts clusters while a cluster is no larger than an index record, and 512-byte units
  // otherwise. With 4096-byte clusters (8 sectors) and 4096-byte records, vcn 3 is byte 12288,
  // cluster 3, which in a run of vcn 0 at cluster 100 gives (100 + 3) * 8 = 824. With 16 sectors
  // per cluster, vcn 8 is byte 4096 of cluster 0, giving 1600 + 8 = 1608.
  if (__builtin_mul_overflow(vcn, clusterBytes <= dir.indexBlockSize ? clusterBytes : 512, &bytes))
    return std::nullopt;
  const std::uint64_t cluster = bytes / clusterBytes;
  for (const MappingPairsRun& r : dir.runs) {
    // Only the run covering the cluster counts. A sparse or negative run, or no covering run at
    // all, gives nothing.
    if (cluster < r.vcn || cluster - r.vcn >= r.run.length)
      continue;
    if (r.run.IsSparse() || r.run.start < 0)
      return std::nullopt;
    std::uint64_t sectors = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(r.run.start) + (cluster - r.vcn),
                               dir.sectorsPerCluster, &sectors))
      return std::nullopt;
    // The remainder adds the record's sector offset inside its cluster.
    return sectors + bytes % clusterBytes / bytesPerSector;
  }
  return std::nullopt;
}

// Sectors of `set` inside the clusters `runs` occupy in a volume at `base` with `spc`.
std::uint64_t SectorsInside(const std::vector<NtfsRecordRun>& set, const std::vector<MappingPairsRun>& runs,
                            std::uint64_t base, std::uint64_t spc) {
  // Each run becomes the absolute range [base + start * spc, + length * spc). Sparse, negative and
  // overflowing runs are skipped. `set` must be sorted by first and non-overlapping, as AddSectors
  // keeps it.
  std::uint64_t count = 0;
  for (const MappingPairsRun& r : runs) {
    std::uint64_t first = 0, length = 0;
    if (r.run.IsSparse() || r.run.start < 0 ||
        __builtin_mul_overflow(static_cast<std::uint64_t>(r.run.start), spc, &first) ||
        __builtin_add_overflow(first, base, &first) || __builtin_mul_overflow(r.run.length, spc, &length) ||
        first > UINT64_MAX - length)
      continue;
    const std::uint64_t end = first + length;
    // upper_bound finds the first set run starting after `first`, and stepping back one takes in a
    // run that starts earlier but may reach into the range. Example: range [1000, 1016) with set
    // runs {990, 20} and {1010, 100} counts 10 + 6 = 16.
    auto at = std::upper_bound(set.begin(), set.end(), first,
                               [](std::uint64_t l, const NtfsRecordRun& s) { return l < s.first; });
    if (at != set.begin())
      --at;
    for (; at != set.end() && at->first < end; ++at) {
      const std::uint64_t lo = std::max(at->first, first), hi = std::min(at->first + at->count, end);
      count += hi > lo ? hi - lo : 0;
    }
  }
  return count;
}

// The system file of a candidate: the record `index` records after its $MFT record, else the first one
// inside it.
const NtfsSystemFileTrace* FileOf(const std::vector<NtfsSystemFileTrace>& files, const NtfsTraces& traces,
                                  const CSearchedNTFSPartitionInfo& c, std::uint64_t index) {
  auto byLba = [](const NtfsSystemFileTrace& f, std::uint64_t l) { return f.lba < l; };
  // The exact record `index` records after a known $MFT record is preferred: index 2 with 2-sector
  // records looks at mftPosition + 4. A zero recordSectors would point at the $MFT record itself,
  // so that lookup is skipped.
  if (c.mftPosition != CSearchedNTFSPartitionInfo::kUnknown) {
    const auto mft = std::lower_bound(traces.mfts.begin(), traces.mfts.end(), c.mftPosition,
                                      [](const NtfsMftEntry& e, std::uint64_t l) { return e.lba < l; });
    if (mft != traces.mfts.end() && mft->lba == c.mftPosition && mft->recordSectors) {
      const std::uint64_t lba = c.mftPosition + index * mft->recordSectors;
      const auto at = std::lower_bound(files.begin(), files.end(), lba, byLba);
      if (at != files.end() && at->lba == lba)
        return &*at;
    }
  }
  // Otherwise the first file record at or after the volume start and inside its span is taken.
  // `files` must be sorted by LBA.
  const auto at = std::lower_bound(files.begin(), files.end(), c.clusterBase, byLba);
  return at != files.end() && at->lba - c.clusterBase < c.totalSectors ? &*at : nullptr;
}

// Log, $AttrDef and $UpCase evidence of a candidate.
void AddSystemFileEvidence(const NtfsTraces& traces, std::uint32_t bytesPerSector,
                           CSearchedNTFSPartitionInfo& c) {
  const std::uint64_t spc = c.sectorsPerCluster;
  // With 4096-byte sectors, each device sector counts as 8 toward the 512-byte-unit thresholds
  // used in scoring.
  const std::uint64_t units = bytesPerSector / 512;  // counts are kept in 512-byte units
  // Counts are reset on every call, while positions change only when a file is found.
  c.logCount = c.attrDefCount = c.upCaseCount = 0;
  // $LogFile, $AttrDef and $UpCase are looked up as records 2, 4 and 10 after $MFT.
  if (const NtfsSystemFileTrace* log = FileOf(traces.logFiles, traces, c, 2)) {
    c.logPosition = log->lba;
    c.logCount = units * SectorsInside(traces.logPageSectors, log->runs, c.clusterBase, spc);
    // Restart pages are checked only at the start of the first run, which must map virtual cluster
    // 0 to a real cluster.
    if (!log->runs.empty() && log->runs.front().vcn == 0 && !log->runs.front().run.IsSparse() &&
        log->runs.front().run.start >= 0) {
      const std::uint64_t start =
          c.clusterBase + static_cast<std::uint64_t>(log->runs.front().run.start) * spc;
      const auto& pages = traces.restartPages;
      if (std::binary_search(pages.begin(), pages.end(), start)) {
        c.evidenceFlags |= ntfs_evidence::kLogRestart;
        // The second page lies 4096 bytes on: 8 sectors of 512 bytes, or 1 of 4096. `restartPages`
        // must be sorted for binary_search.
        if (std::binary_search(pages.begin(), pages.end(), start + 4096 / bytesPerSector))
          c.evidenceFlags |= ntfs_evidence::kLogSecondRestart;
      }
    }
  }
  if (const NtfsSystemFileTrace* attrDef = FileOf(traces.attrDefFiles, traces, c, 4)) {
    c.attrDefPosition = attrDef->lba;
    c.attrDefCount = units * SectorsInside(traces.attrDefSectors, attrDef->runs, c.clusterBase, spc);
  }
  if (const NtfsSystemFileTrace* upCase = FileOf(traces.upCaseFiles, traces, c, 10)) {
    c.upCasePosition = upCase->lba;
    c.upCaseCount = units * SectorsInside(traces.upCaseSectors, upCase->runs, c.clusterBase, spc);
  }
}

// Each index record that a directory's runs place in an existing candidate confirms it.
void ConfirmByIndexRecords(const NtfsTraces& traces, std::uint32_t bytesPerSector, CCandidateSet& set) {
  // byNumber holds directory indices sorted by record number, so directories can be found by
  // number without reordering traces.directories.
  std::vector<std::uint32_t> byNumber(traces.directories.size());
  for (std::uint32_t i = 0; i < byNumber.size(); ++i)
    byNumber[i] = i;
  std::sort(byNumber.begin(), byNumber.end(), [&](std::uint32_t a, std::uint32_t b) {
    return traces.directories[a].recordNumber < traces.directories[b].recordNumber;
  });
  for (const NtfsIndexTrace& index : traces.indexes) {
    auto at = std::lower_bound(
        byNumber.begin(), byNumber.end(), index.parent,
        [&](std::uint32_t d, std::uint64_t n) { return traces.directories[d].recordNumber < n; });
    // A few directory records may carry one number (stale copies); each is tried.
    for (int tried = 0; at != byNumber.end() && tried < 8; ++at, ++tried) {
      const NtfsDirectoryTrace& dir = traces.directories[*at];
      // In sorted order, the first differing number ends the directories carrying this parent.
      if (dir.recordNumber != index.parent)
        break;
      const std::optional<std::uint64_t> offset = IndexRecordOffset(dir, index.vcn, bytesPerSector);
      // An offset past the record's LBA would put the volume start before the device.
      if (!offset || *offset > index.lba)
        continue;
      // The implied volume start is the record's LBA less its offset: a record at 5000 with offset
      // 824 points at 4176, with the directory's cluster size. Only an existing candidate is
      // confirmed; none is created.
      auto* c = AsNtfs(set.Find({index.lba - *offset, dir.sectorsPerCluster}));
      if (!c)
        continue;
      c->evidenceFlags |= ntfs_evidence::kIndex;
      // Each directory that places the record adds a match, so one record can count more than
      // once.
      ++c->matchCount;
    }
  }
}

}  // namespace

std::optional<std::uint64_t> NtfsMftEntry::FirstCluster() const {
  // The first run must map virtual cluster 0; otherwise the MFT's first cluster is unknown.
  if (runs.empty() || runs.front().vcn != 0 || runs.front().run.IsSparse() || runs.front().run.start < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(runs.front().run.start);
}

std::optional<std::uint64_t> NtfsMftEntry::StartFor(std::uint64_t cluster, std::uint64_t minSectors) const {
  std::uint64_t offset = 0;
  // Example: cluster 786432 at 8 sectors per cluster is 6291456 sectors, so an entry at 6293504
  // gives start 2048. An offset above `lba` would start before the device, and one under
  // minSectors leaves no room for the boot area.
  if (__builtin_mul_overflow(cluster, std::uint64_t{sectorsPerCluster}, &offset) || offset > lba ||
      offset < minSectors)
    return std::nullopt;
  return lba - offset;
}

void NtfsTraces::Clear() {
  boots.clear();
  mfts.clear();
  records.clear();
  directories.clear();
  indexes.clear();
  logFiles.clear();
  attrDefFiles.clear();
  upCaseFiles.clear();
  restartPages.clear();
  logPageSectors.clear();
  attrDefSectors.clear();
  upCaseSectors.clear();
}

void NtfsTraces::AddSectors(std::vector<NtfsRecordRun>& set, std::uint64_t lba, std::uint64_t sectors) {
  // Only the last run is touched. An lba at its end extends it: {100, 8} with lba 108 becomes
  // {100, 16}. An lba before its end is dropped whole, even if it reaches further. A gap starts a
  // new run, unless kMaxSectorRuns is reached, in which case the sectors are lost.
  if (!set.empty()) {
    NtfsRecordRun& last = set.back();
    if (lba == last.first + last.count) {
      last.count += sectors;
      return;
    }
    if (lba < last.first + last.count)
      return;
  }
  if (set.size() < kMaxSectorRuns)
    set.push_back({lba, sectors});
}

void NtfsTraces::AddRecord(std::uint64_t lba, std::uint64_t sectors) {
  // This follows the same rules as AddSectors, applied to `records` and capped at kMaxRecordRuns.
  if (!records.empty()) {
    NtfsRecordRun& last = records.back();
    const std::uint64_t end = last.first + last.count;
    if (lba == end) {
      last.count += sectors;
      return;
    }
    if (lba < end)
      return;
  }
  if (records.size() < kMaxRecordRuns)
    records.push_back({lba, sectors});
}

void MakeNtfsCandidates(const NtfsTraces& traces, std::uint64_t deviceSectors, std::uint32_t bytesPerSector,
                        CCandidateSet& out) {
  const auto unknown = CSearchedNTFSPartitionInfo::kUnknown;
  // This gives 8 sectors of 512 bytes or 1 of 4096. Taking the max with 1 keeps a zero sector size
  // from dividing by zero.
  const std::uint64_t minSectors = std::max<std::uint64_t>(1, kMinVolumeBytes / std::max(bytesPerSector, 1u));
  // Candidates gather in a local set and are copied out at the end. The first pass reads every
  // boot sector as the primary of a volume starting at its own LBA.
  CCandidateSet set;
  for (const NtfsBootTrace& b : traces.boots)
    Merge(set, FromBoot(b, b.lba, ntfs_evidence::kBootSector, deviceSectors, minSectors), unknown);
  // Read as a backup, a boot sector at the volume's last sector places the volume T sectors before it.
  // It is a primary instead when its own backup lies T sectors after it and nothing of its volume
  // precedes it.
  for (const NtfsBootTrace& b : traces.boots) {
    const std::uint64_t t = b.totalSectors;
    // Read as a backup, the volume would start at b.lba - t. A volume too small, or one that would
    // start before the device, is skipped.
    if (t < minSectors || b.lba < t)
      continue;
    const NtfsBootTrace* primary = BootAt(traces.boots, b.lba - t);
    // A primary t sectors before with the same serial and cluster size confirms the backup
    // reading.
    if (primary && primary->serial == b.serial && primary->sectorsPerCluster == b.sectorsPerCluster) {
      Merge(set, FromBoot(b, b.lba - t, ntfs_evidence::kBackupBoot, deviceSectors, minSectors), unknown);
      continue;
    }
    // Otherwise, a boot sector t sectors ahead with the same serial marks this one as a primary,
    // and it is not read as a backup. The comparison keeps b.lba + t from overflowing.
    const NtfsBootTrace* backup = b.lba <= UINT64_MAX - t ? BootAt(traces.boots, b.lba + t) : nullptr;
    if (backup && backup->serial == b.serial)
      continue;
    // With neither found, the sector is still read as a backup.
    Merge(set, FromBoot(b, b.lba - t, ntfs_evidence::kBackupBoot, deviceSectors, minSectors), unknown);
  }

  for (const NtfsMftEntry& e : traces.mfts) {
    const std::optional<std::uint64_t> first = e.FirstCluster();
    if (!first || e.sectorsPerCluster == 0)
      continue;
    struct Reading {
      std::optional<std::uint64_t> start;
      std::uint32_t flag;
    };
    // Each $MFT record yields up to two starts: one as the MFT's first record, and one as the copy
    // at the mirror's cluster when that cluster is known.
    const Reading readings[] = {
        {e.StartFor(*first, minSectors), ntfs_evidence::kMft},
        {e.mirrorCluster != NtfsMftEntry::kUnknown ? e.StartFor(e.mirrorCluster, minSectors) : std::nullopt,
         ntfs_evidence::kMirror}};
    for (const Reading& r : readings) {
      if (!r.start || *r.start >= deviceSectors)
        continue;
      // A boot sector at that start must agree on the cluster size.
      const NtfsBootTrace* boot = BootAt(traces.boots, *r.start);
      // When no boot sector lies at the derived start, the reading stands.
      if (boot && boot->sectorsPerCluster != e.sectorsPerCluster)
        continue;
      auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
      c->sectorsPerCluster = e.sectorsPerCluster;
      c->clusterBase = c->partitionStart = *r.start;
      c->evidenceFlags = r.flag;
      // The size runs to the device end, cut to $Bitmap's cluster count when that is known and
      // non-zero. totalSectors then covers whole clusters only.
      c->clusterCount = (deviceSectors - *r.start) / e.sectorsPerCluster;
      if (e.bitmapClusters != NtfsMftEntry::kUnknown && e.bitmapClusters > 0)
        c->clusterCount = std::min(c->clusterCount, e.bitmapClusters);
      c->totalSectors = c->clusterCount * e.sectorsPerCluster;
      // Only the MFT reading records the entry's LBA as the MFT position, since the mirror copy
      // does not lie at the MFT.
      Merge(set, std::move(c), r.flag == ntfs_evidence::kMft ? e.lba : unknown);
    }
  }

  // This runs before scoring and pruning because both use the index flag and matchCount.
  ConfirmByIndexRecords(traces, bytesPerSector, set);

  for (const auto& item : set) {
    // Every item was inserted by Merge, so the downcast holds.
    auto& c = static_cast<CSearchedNTFSPartitionInfo&>(*item);
    std::uint32_t& f = c.evidenceFlags;
    // When both readings agree, kMft is replaced by kMftAndMirror while kMirror stays, so the pair
    // scores 30 + 10.
    if ((f & ntfs_evidence::kMft) && (f & ntfs_evidence::kMirror))
      f = (f | ntfs_evidence::kMftAndMirror) & ~ntfs_evidence::kMft;
    AddSystemFileEvidence(traces, bytesPerSector, c);
    // Integer division makes each count term all or nothing. upCaseCount under 256, logCount under
    // 10000 or attrDefCount under 5 adds 0; otherwise the term adds 10. Example: boot sector,
    // backup, and MFT with mirror score 10 + 10 + 30 + 10 = 60.
    c.bootScore = (f & ntfs_evidence::kBootSector ? 10 : 0) + (f & ntfs_evidence::kBackupBoot ? 10 : 0) +
                  (f & ntfs_evidence::kMftAndMirror ? 30 : 0) + (f & ntfs_evidence::kMft ? 10 : 0) +
                  (f & ntfs_evidence::kMirror ? 10 : 0) + (f & ntfs_evidence::kLogRestart ? 10 : 0) +
                  (f & ntfs_evidence::kLogSecondRestart ? 10 : 0) +
                  static_cast<std::int64_t>(std::min<std::uint64_t>(10, 10 * (c.upCaseCount / 256)) +
                                            std::min<std::uint64_t>(10, 10 * (c.logCount / 10000)) +
                                            std::min<std::uint64_t>(10, 10 * (c.attrDefCount / 5)));
    c.mftKnown = c.mftPosition != CSearchedNTFSPartitionInfo::kUnknown ? 1 : 0;
    c.reservedB = 0;
    c.partitionStart = c.clusterBase;
  }
  // Past the first thousand only candidates with evidence beyond one trace, or with matches, stay.
  const std::size_t n = set.Size();
  std::size_t i = 0;
  for (const auto& item : set) {
    // Items are visited in the set's order. With more than kKeptCandidates in all, the first
    // kKeptCandidates stay, and later ones need a score above 10 or an index match.
    const bool keep =
        n <= kKeptCandidates || i < kKeptCandidates || item->bootScore > 10 || item->matchCount > 0;
    ++i;
    // Clones are inserted because the local set owns the candidates and is destroyed on return.
    if (keep)
      out.Insert(item->Clone());
  }
}

}  // namespace korvex
