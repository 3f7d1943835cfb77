// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/ntfs_analysis.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "model/data_run_list.h"
#include "model/extension_classification.h"
#include "model/file_node.h"
#include "model/file_type_catalogue.h"
#include "model/ntfs_file_properties.h"
#include "model/result_folders.h"
#include "model/stored_run_list.h"
#include "ntfs/ntfs_record.h"
#include "ntfs/ntfs_volume.h"
#include "scan/search_sink.h"

namespace korvex {

namespace {

// Marks a record number, parent or size that was never found. It has all bits set, so no value
// read from a record can be confused with it.
constexpr std::uint64_t kNone = ~std::uint64_t{0};
// kNoIndex means "no parent among records_". kRootIndex means "parent is the root directory
// record"; BuildTrees sends such records to the top of "Normal Files".
constexpr std::uint32_t kNoIndex = ~std::uint32_t{0};
constexpr std::uint32_t kRootIndex = kNoIndex - 1;
// BuildTrees links lost records only to parents numbered above this. A parent reference of 24 or
// below never becomes a link.
constexpr std::uint64_t kLastReservedRecord = 24;
// Only these bits of the standard-information flags go into a record's attributes.
constexpr std::uint32_t kStdInfoAttributes = 0x01 | 0x02 | 0x04 | 0x20;
// This bit is tested in the standard-information flags, the file-name flags and the data attribute
// flags; any one of them marks the file encrypted.
constexpr std::uint32_t kEncryptedFlag = 0x4000;

// Names that keep a record out of "Unnormal Files", lower case.
constexpr std::string_view kSystemNames[] = {
    "$rmmetadata",   "$tops",   "$repair",      "$attrdef",  "$badclus", "$badclus:$bad",
    "$bitmap",       "$boot",   "$logfile",     "$mft",      "$mftmirr", "$secure",
    "$upcase",       "$volume", "$extend",      "$reparse",  "$objid",   "$usnjrnl",
    "$usnjrnl:$max", "$quota",  "pagefile.sys", ".fseventsd"};

// Compares on a lower-case copy: the listed name keeps its case.
bool IsSystemName(std::string_view name) {
  // Any name containing "$txf" counts as a system name, for example "$TxfLog". Every other name
  // must equal a listed name after lower-casing.
  const std::string lower = AsciiLower(name);
  if (lower.find("$txf") != std::string::npos)
    return true;
  return std::find(std::begin(kSystemNames), std::end(kSystemNames), lower) != std::end(kSystemNames);
}

// Returns the text from the last dot, dot included, in upper case: "photo.jpg" gives ".JPG" and
// "a.tar.gz" gives ".GZ". A name without a dot gives "". Probe drops the dot with substr(1).
std::string UpperExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : AsciiUpper(name.substr(dot));
}

// A named data stream of a file, listed beside it as "file:stream".
struct NamedStream {
  std::string name;
  std::uint64_t size = 0;
  std::uint16_t attributes = 0;
  // Stays null when TakeData found no runs for the stream.
  std::unique_ptr<StoredRunList> runs;
};

// One accepted base record, compact; properties and nodes are made only for what the tree keeps.
struct FoundRecord {
  // Taken from the record's position in an MFT when possible, else from the header's own field. It
  // stays kNone when neither is usable, and then the record is never deduplicated or found as a
  // parent.
  std::uint64_t number = kNone;
  // The parent's record number from the chosen file name. parentSequence holds the high 16 bits of
  // the same reference.
  std::uint64_t parent = kNone;
  // The sector where the base record was found. A resident run list points here.
  std::uint64_t lba = 0;
  std::uint64_t size = 0;
  FileTime created = 0;
  std::string name;
  std::unique_ptr<StoredRunList> runs;
  // Extension records that passed the base-reference check in TakeRecord, with their sectors.
  std::vector<ExtraEntry> extras;
  std::vector<NamedStream> streams;
  std::uint16_t parentSequence = 0;
  std::uint16_t sequence = 0;
  std::uint16_t attributes = 0;
  bool directory = false;
  bool inUse = false;
  // True when the number came from MFT runs, not from the header. Dedup prefers such copies.
  bool inMft = false;
  bool dropped = false;  // a second copy of a record number
};

// Where an MFT's runs put its records: [first, end) on the device, from virtual cluster `vcn`.
struct MftPiece {
  // first and end are LBAs. vcn is the virtual cluster of the MFT where this piece begins.
  std::uint64_t first;
  std::uint64_t end;
  std::uint64_t vcn;
  // Points into in_.traces->mfts, which must outlive the analysis.
  const NtfsMftEntry* mft;
};

// A non-resident extent of a file's unnamed data.
struct Extent {
  // The VCN range the attribute header claims. The runs are decoded from that attribute's mapping
  // pairs, starting at firstVcn.
  std::uint64_t firstVcn;
  std::uint64_t lastVcn;
  std::vector<MappingPairsRun> runs;
};

// Run calls FindMfts, then ScanRecords (TakeRecord for each FILE sector). In probe mode it stops
// there and returns outcome_. Otherwise it continues with Dedup and BuildTrees. The object owns
// normal_ and unnormal_ until Run hands them to the caller.
class CNtfsAnalysis {
 public:
  explicit CNtfsAnalysis(const NtfsAnalysisInput& input)
      : in_(input),
        part_(*input.partition),
        device_(input.device),
        bps_(input.bytesPerSector),
        spc_(input.partition->sectorsPerCluster),
        base_(input.partition->clusterBase),
        probe_(input.request.mode == AnalysisMode::kProbe) {}
  // Frees the trees only when Run did not hand them over, as after a rejected acceptance check.
  // Run nulls both pointers once it returns them.
  ~CNtfsAnalysis() {
    ReleaseTree(normal_);
    ReleaseTree(unnormal_);
  }
  TreeBuild Run();

 private:
  bool Inside(std::uint64_t cluster, std::uint64_t length) const;
  void FindMfts();
  void ScanRecords();
  void TakeRecord(std::vector<std::uint8_t>& record, std::uint64_t lba);
  std::optional<std::uint64_t> NumberOf(std::uint64_t lba, std::size_t recordSize,
                                        const NtfsMftEntry** mft) const;
  bool ReadSectors(std::vector<std::uint8_t>& out, std::uint64_t lba, std::uint64_t sectors) const;
  std::vector<std::uint8_t> ReadRecordAt(std::uint64_t lba, std::size_t size) const;
  bool ReadThroughRuns(const std::vector<MappingPairsRun>& runs, std::uint64_t size,
                       std::vector<std::uint8_t>& out) const;
  // The data of the stream named `stream` (the unnamed one when empty) into found's size, runs and
  // attributes; `keep` turns false when the stream cannot be this volume's.
  void TakeData(FoundRecord& found,
                const std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>>& holders, bool& keep,
                const std::string& stream = {});
  void TakeNamedStreams(FoundRecord& found,
                        const std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>>& holders);
  // Hangs the nodes of `r`'s named streams under `parent`, beside the file's own node.
  void AddStreams(CFileNode* parent, FoundRecord& r) const;
  void Probe(FoundRecord& found);

  // The extension and type come from `kindName` when given (a stream's name), else from the file's.
  std::unique_ptr<CNTFSFileProperties> MakeProperties(FoundRecord& r, std::string_view kindName = {}) const;
  CFileNode* MakeNode(FoundRecord& r, std::string_view kindName = {}) const;
  CFileNode* MakeFolder(const std::string& name) const;
  void Dedup();
  bool ParentFits(std::uint32_t child, std::uint32_t parent) const;
  void BuildTrees();
  bool PassesAcceptance();
  void Report(std::uint64_t position) const;

  // A reference: the input, its traces and its partition must outlive the analysis.
  const NtfsAnalysisInput& in_;
  const CSearchedNTFSPartitionInfo& part_;
  IDevice* device_;
  std::uint32_t bps_;
  std::uint32_t spc_;
  std::uint64_t base_;
  // end_ and total_ are set only in Run, after clamping to the device size. ReadRecordAt and
  // Inside depend on them.
  std::uint64_t end_ = 0;    // first LBA past the partition
  std::uint64_t total_ = 0;  // sectors of the partition
  bool probe_;
  ProbeOutcome outcome_;  // what a probe found
  // Set by Probe to end ScanRecords early, once a check passes or the file cap is hit.
  bool stop_ = false;
  // Kept sorted by first so NumberOf can use upper_bound.
  std::vector<MftPiece> pieces_;  // by first
  // Filled only in full mode. Its indices are stored as uint32_t in byNumber_ and in BuildTrees.
  std::vector<FoundRecord> records_;
  // Maps a record number to the index of the copy Dedup kept.
  std::unordered_map<std::uint64_t, std::uint32_t> byNumber_;
  CFileSystemNode* normal_ = nullptr;
  CFileSystemNode* unnormal_ = nullptr;
};

// Clamps the position to progressShare so this analysis never reports past its share. Nothing is
// reported in probe mode.
void CNtfsAnalysis::Report(std::uint64_t position) const {
  if (in_.sink && !probe_)
    in_.sink->Progress(in_.request.progressBase + std::min(position, in_.request.progressShare), 0);
}

// True when clusters [cluster, cluster + length) end within the partition's sectors. For example,
// with spc 8 and total_ 800, cluster 90 and length 10 give 800 sectors and fit, while length 11
// gives 808 and does not. Any overflow counts as outside.
bool CNtfsAnalysis::Inside(std::uint64_t cluster, std::uint64_t length) const {
  std::uint64_t endCluster = 0, sectors = 0;
  return !__builtin_add_overflow(cluster, length, &endCluster) &&
         !__builtin_mul_overflow(endCluster, std::uint64_t{spc_}, &sectors) && sectors <= total_;
}

// Turns the runs of every MFT entry that belongs to this partition into sector ranges. An entry
// counts only when its cluster size matches and either its first cluster or its mirror cluster
// leads StartFor back to base_.
void CNtfsAnalysis::FindMfts() {
  for (const NtfsMftEntry& e : in_.traces->mfts) {
    // The $MFT record at the start of the MFT, or its copy at the start of the mirror (when the first
    // records of the MFT are gone): either holds the MFT's runs.
    const std::optional<std::uint64_t> first = e.FirstCluster();
    if (!first || e.sectorsPerCluster != spc_)
      continue;
    const bool proper = e.StartFor(*first, 1) == base_;
    if (!proper && (e.mirrorCluster == NtfsMftEntry::kUnknown || e.StartFor(e.mirrorCluster, 1) != base_))
      continue;
    // One non-sparse run outside the partition rejects the whole entry. A partial MFT map would
    // number records wrongly.
    bool inside = true;
    for (const MappingPairsRun& r : e.runs)
      inside =
          inside && (r.run.IsSparse() ||
                     (r.run.start >= 0 && Inside(static_cast<std::uint64_t>(r.run.start), r.run.length)));
    if (!inside)
      continue;
    for (const MappingPairsRun& r : e.runs) {
      if (r.run.IsSparse())
        continue;
      // Sparse runs were skipped above, so start is non-negative here. Each piece keeps the VCN
      // where it starts so NumberOf can turn a sector back into a record number.
      const std::uint64_t lba = base_ + static_cast<std::uint64_t>(r.run.start) * spc_;
      pieces_.push_back({lba, lba + r.run.length * spc_, r.vcn, &e});
    }
  }
  std::sort(pieces_.begin(), pieces_.end(),
            [](const MftPiece& a, const MftPiece& b) { return a.first < b.first; });
}

std::optional<std::uint64_t> CNtfsAnalysis::NumberOf(std::uint64_t lba, std::size_t recordSize,
                                                     const NtfsMftEntry** mft) const {
  // Only the last piece starting at or before lba is looked at: the loop either returns from it or
  // breaks when lba lies past its end.
  auto at = std::upper_bound(pieces_.begin(), pieces_.end(), lba,
                             [](std::uint64_t l, const MftPiece& p) { return l < p.first; });
  while (at != pieces_.begin()) {
    --at;
    if (lba >= at->end)
      break;
    // The byte offset within the MFT is (vcn × spc + sectors into the piece) × bps. For example,
    // with vcn 2, spc 8, bps 512 and lba = first + 4, it is 20 × 512 = 10240, which is record 10
    // at 1024 bytes per record.
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(at->vcn, std::uint64_t{spc_}, &offset) ||
        __builtin_add_overflow(offset, lba - at->first, &offset) ||
        __builtin_mul_overflow(offset, std::uint64_t{bps_}, &offset))
      return std::nullopt;
    *mft = at->mft;
    // A sector in the middle of a record gives no number. *mft is already set, so TakeRecord still
    // uses this MFT to find extension records.
    if (offset % recordSize != 0)
      return std::nullopt;
    return offset / recordSize;
  }
  return std::nullopt;
}

bool CNtfsAnalysis::ReadSectors(std::vector<std::uint8_t>& out, std::uint64_t lba,
                                std::uint64_t sectors) const {
  // The buffer is sized and zeroed for every requested sector first. A read cut short at the
  // device end leaves the tail zero, and an LBA past the end returns false with a zero buffer.
  out.assign(static_cast<std::size_t>(sectors) * bps_, 0);
  const std::uint64_t deviceSectors = device_->GetSectorCount();
  if (lba >= deviceSectors)
    return false;
  return device_->Read(out.data(), lba, std::min(sectors, deviceSectors - lba), bps_) != 0;
}

std::vector<std::uint8_t> CNtfsAnalysis::ReadRecordAt(std::uint64_t lba, std::size_t size) const {
  std::vector<std::uint8_t> bytes;
  // Rounds the record up to whole sectors and then trims it. For example, a 1024-byte record on
  // 4096-byte sectors reads one sector and keeps its first 1024 bytes.
  const std::uint64_t sectors = (size + bps_ - 1) / bps_;
  // Sectors outside the partition, or a failed read, give an empty vector, which callers test.
  if (lba < base_ || lba >= end_ || !ReadSectors(bytes, lba, sectors))
    return {};
  bytes.resize(size);
  return bytes;
}

// Concatenates the runs in order until `size` bytes are gathered. Sparse runs add zeros without
// reading.
bool CNtfsAnalysis::ReadThroughRuns(const std::vector<MappingPairsRun>& runs, std::uint64_t size,
                                    std::vector<std::uint8_t>& out) const {
  out.clear();
  std::vector<std::uint8_t> buffer;
  const std::uint64_t clusterBytes = std::uint64_t{spc_} * bps_;
  for (const MappingPairsRun& r : runs) {
    if (out.size() >= size)
      break;
    // Caps each run at what is still missing. For example, with size 5000 and 4096-byte clusters,
    // a 2-cluster first run reads 10 sectors of 512 bytes and keeps 5000 bytes.
    const std::uint64_t want = std::min<std::uint64_t>(size - out.size(), r.run.length * clusterBytes);
    if (r.run.IsSparse()) {
      out.resize(out.size() + want, 0);
      continue;
    }
    if (r.run.start < 0 || !Inside(static_cast<std::uint64_t>(r.run.start), r.run.length))
      return false;
    const std::uint64_t sectors = (want + bps_ - 1) / bps_;
    if (!ReadSectors(buffer, base_ + static_cast<std::uint64_t>(r.run.start) * spc_, sectors))
      return false;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(want));
  }
  // False when the runs cover less than `size`, when a run lies outside the partition, or when a
  // read fails.
  return out.size() >= size;
}

void CNtfsAnalysis::ScanRecords() {
  std::vector<std::uint8_t> piece;
  std::vector<std::uint8_t> record;
  const auto& runs = in_.traces->records;
  // upper_bound needs in_.traces->records sorted by first.
  auto at = std::upper_bound(runs.begin(), runs.end(), base_,
                             [](std::uint64_t l, const NtfsRecordRun& r) { return l < r.first; });
  // A run that starts before base_ but reaches into the partition is scanned from base_.
  if (at != runs.begin() && std::prev(at)->first + std::prev(at)->count > base_)
    --at;
  const std::size_t total = static_cast<std::size_t>(runs.end() - at);
  std::size_t done = 0;
  // The scan reports into the first two thirds of the progress share and BuildTrees into the last
  // third. For example, a share of 300 gives 200 here.
  const std::uint64_t twoThirds = in_.request.progressShare / 3 * 2;
  for (; at != runs.end() && at->first < end_ && !stop_; ++at, ++done) {
    const std::uint64_t first = std::max(at->first, base_);
    const std::uint64_t last = std::min(at->first + at->count, end_);
    for (std::uint64_t lba = first; lba < last && !stop_;) {
      // Reads at most kPieceSectors at a time, so a long run never needs one huge buffer.
      const std::uint64_t n = std::min<std::uint64_t>(ntfs_limits::kPieceSectors, last - lba);
      if (ReadSectors(piece, lba, n)) {
        for (std::uint64_t i = 0; i < n; ++i) {
          const std::uint8_t* s = piece.data() + i * bps_;
          // Every sector is tried as a record start, because deleted records may lie outside any
          // known MFT.
          if (std::memcmp(s, "FILE", 4) != 0)
            continue;
          // The update-sequence count at offset 6 is one more than the number of kFixupStride
          // strides in the record. Values 2 to 9 allow 1 to 8 strides; for example, a count of 3
          // gives 2 × kFixupStride bytes.
          const std::uint16_t count = static_cast<std::uint16_t>(s[6] | s[7] << 8);
          if (count < 2 || count > 9)
            continue;
          const std::size_t size = std::size_t{count - 1u} * kFixupStride;
          // A record crossing the end of the piece is read again directly from its own sector.
          if (i * bps_ + size <= piece.size())
            record.assign(s, s + size);
          else
            record = ReadRecordAt(lba + i, size);
          if (!record.empty())
            TakeRecord(record, lba + i);
          if (stop_)
            break;
        }
      }
      // A failed piece read still advances, so that stretch is skipped instead of retried.
      lba += n;
    }
    if (total)
      Report(twoThirds * (done + 1) / total);
  }
}

void CNtfsAnalysis::TakeRecord(std::vector<std::uint8_t>& bytes, std::uint64_t lba) {
  const MutableByteSpan record(bytes);
  // Only base records are taken. An extension record has a non-zero base reference and is reached
  // only through its base's attribute list.
  if (!IsFileRecord(record) || !ApplyFixup(record) || Le64(record, file_record::kBaseRecord) != 0)
    return;
  if (IsSystemFile(record) || records_.size() >= ntfs_limits::kMaxRecords)
    return;
  FoundRecord found;
  found.lba = lba;
  const NtfsMftEntry* mft = nullptr;
  // The position in an MFT wins. The header's own number is used only when the update-sequence
  // offset is at least 48 (a header long enough to carry the field) and its high part is 0.
  if (const std::optional<std::uint64_t> n = NumberOf(lba, bytes.size(), &mft)) {
    found.number = *n;
    found.inMft = true;
  } else if (Le16(record, file_record::kUpdateSequenceOffset) >= 48 &&
             Le16(record, file_record::kRecordNumberHigh) == 0) {
    found.number = Le32(record, file_record::kRecordNumber);
  }
  // A record outside every MFT borrows the first piece's MFT, which is used only to locate its
  // extension records.
  if (!mft && !pieces_.empty())
    mft = pieces_.front().mft;
  const std::uint16_t flags = Le16(record, file_record::kFlags);
  found.inUse = (flags & file_record::kInUse) != 0;
  found.sequence = Le16(record, 0x10);

  // Extension records named by the attribute list; each must name this record as its base (a freed
  // record may have been reused by another file).
  std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>> holders;
  // holders starts with the base record and gains each accepted extension with its sector.
  // TakeData and TakeNamedStreams read attributes from all of them.
  holders.emplace_back(bytes, lba);
  if (const std::optional<NtfsAttribute> list = FindAttribute(record, attribute::kAttributeList, 0)) {
    std::vector<std::uint8_t> value;
    if (const std::optional<ByteSpan> resident = list->ResidentValue()) {
      value.assign(resident->begin(), resident->end());
    } else if (list->IsNonResident() && list->RealSize() <= ntfs_limits::kMaxAttributeList) {
      if (!ReadThroughRuns(DecodeRuns(list->MappingPairs()), list->RealSize(), value))
        value.clear();
    }
    for (const std::uint64_t n : AttributeListRecords(value)) {
      // Skips a reference to the record itself, any extension when the record's own number or MFT
      // is unknown, and any extension past kMaxExtensions.
      if (n == found.number || !mft || found.number == kNone ||
          found.extras.size() >= ntfs_limits::kMaxExtensions)
        continue;
      const std::optional<std::uint64_t> at = MftRecordLba(mft->runs, base_, spc_, bps_, bytes.size(), n);
      if (!at)
        continue;
      std::vector<std::uint8_t> extension = ReadRecordAt(*at, bytes.size());
      const MutableByteSpan e(extension);
      // The extension's base reference, masked to a record number, must equal this record's
      // number. A freed slot reused by another file is refused.
      if (extension.empty() || !IsFileRecord(e) || !ApplyFixup(e) ||
          (Le64(e, file_record::kBaseRecord) & kRecordNumberMask) != found.number)
        continue;
      found.extras.push_back({*at, n});
      holders.emplace_back(std::move(extension), *at);
    }
  }

  std::optional<ChosenFileName> name = ChooseFileName(record);
  // Extensions are searched for a name only when the base record holds none.
  if (!name && !found.extras.empty())
    name = ChooseFileName(record, lba, found.extras, *device_, bps_, bytes.size());
  if (!name || name->name.empty())
    return;
  found.name = std::move(name->name);
  // Control characters become '_': "a\tb" becomes "a_b".
  for (char& c : found.name)
    c = static_cast<unsigned char>(c) < 0x20 ? '_' : c;
  found.parent = name->ParentRecord();
  found.parentSequence = static_cast<std::uint16_t>(name->parentReference >> 48);
  // Either the record's flags or the file name's flags can mark a directory.
  found.directory = (flags & file_record::kDirectory) || (name->flags & file_name::kFlagDirectory);
  std::uint32_t infoFlags = 0;
  if (const std::optional<NtfsAttribute> info = FindAttribute(record, attribute::kStandardInformation, 0)) {
    // At least 0x24 bytes are needed to reach the 32-bit flags at 0x20.
    if (const std::optional<ByteSpan> v = info->ResidentValue(); v && v->size() >= 0x24) {
      found.created = Le64(*v, 0x00);
      infoFlags = Le32(*v, 0x20);
    }
  }
  // The file name's creation time is used only when the standard information gave none or gave 0.
  if (found.created == 0) {
    if (const std::optional<NtfsAttribute> fn = FindAttribute(record, attribute::kFileName, 0))
      if (const std::optional<ByteSpan> v = fn->ResidentValue(); v && v->size() >= 0x10)
        found.created = Le64(*v, file_name::kCreationTime);
  }
  found.attributes = static_cast<std::uint16_t>(infoFlags & kStdInfoAttributes);
  if ((infoFlags | name->flags) & kEncryptedFlag)
    found.attributes |= file_attr::kEncrypted;
  if (found.directory) {
    found.attributes |= file_attr::kDirectory;
  } else {
    bool keep = true;
    // A file whose data cannot belong to this volume is dropped entirely, named streams included.
    TakeData(found, holders, keep);
    if (!keep)
      return;
    if (!probe_)
      TakeNamedStreams(found, holders);
  }
  // In probe mode the record is only counted and possibly checked, and never stored.
  if (probe_) {
    Probe(found);
    return;
  }
  records_.push_back(std::move(found));
}

void CNtfsAnalysis::TakeData(FoundRecord& found,
                             const std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>>& holders,
                             bool& keep, const std::string& stream) {
  std::vector<Extent> extents;
  std::uint64_t realSize = kNone, initialized = kNone;
  std::uint16_t dataFlags = 0;
  for (const auto& [bytes, holderLba] : holders) {
    for (const NtfsAttribute& a : Attributes(bytes)) {
      // With no stream name, named data attributes are skipped; with a name, the unnamed one is
      // skipped.
      if (a.Type() != attribute::kData || (a.NameLength() != 0) != !stream.empty())
        continue;
      if (!stream.empty() && a.Name() != stream)
        continue;
      // A resident value ends the search at once. Its run list is a single run at the holder's
      // sector, length 1, plus the value's offset in that record, and the size is the value's
      // length.
      if (!a.IsNonResident()) {
        const std::optional<ByteSpan> value = a.ResidentValue();
        if (!value)
          continue;
        auto resident = std::make_unique<CResidentNTFSDataRunList>();
        resident->Push({static_cast<std::int64_t>(holderLba), 1});
        resident->SetResidentOffset(static_cast<std::uint32_t>(a.ResidentValueOffset()));
        std::optional<StoredRunList> stored = ToStored(*resident);
        found.size = value->size();
        if (stored)
          found.runs = std::make_unique<StoredRunList>(std::move(*stored));
        return;
      }
      // Shorter than a full non-resident header, so the VCN and size fields cannot be read.
      if (a.bytes.size() < 0x40)
        continue;
      // Sizes and flags come only from the extent starting at VCN 0; later extents contribute runs
      // only.
      if (a.FirstVcn() == 0) {
        realSize = a.RealSize();
        initialized = a.InitializedSize();
        dataFlags = a.Flags();
      }
      extents.push_back({a.FirstVcn(), a.LastVcn(), DecodeRuns(a.MappingPairs(), a.FirstVcn())});
    }
  }
  // No extent at VCN 0 means no size is known. The file gets size 0 and no runs.
  if (realSize == kNone) {
    found.size = 0;
    return;
  }
  const std::uint64_t clusterBytes = std::uint64_t{spc_} * bps_;
  // A real size above the partition's byte count drops the record.
  if (realSize > total_ * bps_) {
    keep = false;  // larger than the partition
    return;
  }
  found.size = realSize;
  // When both bits are set, encrypted wins and compressed is not added.
  const bool compressed = (dataFlags & attribute::kCompressed) != 0;
  if (dataFlags & kEncryptedFlag)
    found.attributes |= file_attr::kEncrypted;
  else if (compressed)
    found.attributes |= file_attr::kCompressed;

  // Extents in order of their first virtual cluster: a gap between them is sparse, an overlap is
  // dropped (it would splice in another file's clusters).
  std::stable_sort(extents.begin(), extents.end(),
                   [](const Extent& a, const Extent& b) { return a.firstVcn < b.firstVcn; });
  std::vector<DataRun> runs;
  std::uint64_t cursor = 0;
  for (const Extent& e : extents) {
    // The cursor advances by run lengths, not by lastVcn. For example, extents at 0 (10 clusters)
    // and at 5 give cursor 10 and drop the second. Extents at 0 (10 clusters) and at 20 put a
    // 10-cluster sparse run between them.
    if (e.firstVcn < cursor)
      continue;
    if (e.firstVcn > cursor)
      runs.push_back({-1, e.firstVcn - cursor});
    cursor = e.firstVcn;
    for (const MappingPairsRun& r : e.runs) {
      if (!r.run.IsSparse() &&
          (r.run.start < 0 || !Inside(static_cast<std::uint64_t>(r.run.start), r.run.length))) {
        keep = false;  // a run outside the partition: not this volume's file
        return;
      }
      if (__builtin_add_overflow(cursor, r.run.length, &cursor)) {
        keep = false;
        return;
      }
      runs.push_back(r.run);
    }
  }
  // Bytes past the initialized size are stale on disk and read as zeros: whole clusters beyond it
  // become sparse.
  if (!compressed && initialized < realSize) {
    const std::uint64_t keepClusters = (initialized + clusterBytes - 1) / clusterBytes;
    std::vector<DataRun> cut;
    std::uint64_t at = 0;
    for (const DataRun& r : runs) {
      if (at >= keepClusters) {
        cut.push_back({-1, r.length});
      } else if (at + r.length > keepClusters) {
        cut.push_back({r.start, keepClusters - at});
        cut.push_back({-1, at + r.length - keepClusters});
      } else {
        cut.push_back(r);
      }
      at += r.length;
    }
    runs = std::move(cut);
  }
  CNoneResidentNTFSDataRunList list;
  for (const DataRun& r : runs)
    list.Append(r);
  // A list with no runs stores nothing, so found.runs stays null.
  if (std::optional<StoredRunList> stored = ToStored(list))
    found.runs = std::make_unique<StoredRunList>(std::move(*stored));
}

void CNtfsAnalysis::TakeNamedStreams(
    FoundRecord& found, const std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>>& holders) {
  // Collects distinct names first, so a stream split over several holders is rebuilt once, from
  // all of them.
  std::vector<std::string> names;
  for (const auto& [bytes, holderLba] : holders) {
    for (const NtfsAttribute& a : Attributes(bytes)) {
      if (a.Type() != attribute::kData || a.NameLength() == 0)
        continue;
      // A stream spread over several records names itself in each: listed once.
      const std::optional<std::string> name = a.Name();
      if (name && !name->empty() && std::find(names.begin(), names.end(), *name) == names.end() &&
          names.size() < ntfs_limits::kStreamsPerFile)
        names.push_back(*name);
    }
  }
  for (const std::string& name : names) {
    FoundRecord data;
    bool keep = true;
    // Each stream is read into a scratch record. A stream whose runs leave the partition is
    // skipped while the file itself stays.
    TakeData(data, holders, keep, name);
    if (!keep)
      continue;
    std::string safe = name;
    for (char& c : safe)
      c = static_cast<unsigned char>(c) < 0x20 ? '_' : c;
    // A stream carries the file's attributes plus its own encrypted or compressed bit.
    found.streams.push_back({std::move(safe), data.size,
                             static_cast<std::uint16_t>(found.attributes | data.attributes),
                             std::move(data.runs)});
  }
}

// Each stream becomes a sibling node "file:stream" that shares the file's time, sector, state and
// extension records. Its runs are moved out and the list is cleared, so a second call adds
// nothing.
void CNtfsAnalysis::AddStreams(CFileNode* parent, FoundRecord& r) const {
  for (NamedStream& stream : r.streams) {
    FoundRecord data;
    data.name = r.name + ":" + stream.name;
    data.size = stream.size;
    data.attributes = stream.attributes;
    data.created = r.created;
    data.lba = r.lba;
    data.inUse = r.inUse;
    data.runs = std::move(stream.runs);
    data.extras = r.extras;
    // The kind of a stream is told by its own name ("Zone.Identifier"), not by the file's.
    AddChild(parent, MakeNode(data, stream.name));
  }
  r.streams.clear();
}

void CNtfsAnalysis::Probe(FoundRecord& found) {
  // Only files with data runs count toward kProbeFiles.
  if (found.directory || found.size == 0 || !found.runs)
    return;
  if (++outcome_.fileCount >= ntfs_limits::kProbeFiles)
    stop_ = true;
  const std::string extension = UpperExtension(found.name);
  // Only the first eligible file is checked (outcome_.tried): one with a probed extension,
  // non-resident, neither compressed nor encrypted. Later files are only counted.
  if (outcome_.tried || !in_.check || !IsProbedExtension(extension) || found.runs->residentOffset != 0 ||
      (found.attributes & (file_attr::kCompressed | file_attr::kEncrypted)))
    return;
  CFileNode* node = MakeNode(found);
  outcome_.tried = true;
  // The extension is passed without its dot, for example "JPG". The node is freed right after the
  // check.
  const bool passed = in_.check(*device_, node, std::string_view(extension).substr(1), base_, spc_);
  ReleaseTree(node);
  // A pass ends the scan at once. A failure lets counting go on until the file cap.
  if (passed) {
    outcome_.passed = true;
    stop_ = true;
  }
}

std::unique_ptr<CNTFSFileProperties> CNtfsAnalysis::MakeProperties(FoundRecord& r,
                                                                   std::string_view kindName) const {
  auto p = std::make_unique<CNTFSFileProperties>();
  // A stream's own name gives the extension, so "file.txt:Zone.Identifier" is typed by
  // ".IDENTIFIER".
  const std::string extension =
      r.directory ? std::string() : UpperExtension(kindName.empty() ? r.name : kindName);
  p->AssignNameAndExtension(r.name, extension);
  p->SetTypeCode(ClassifyExtension(extension));
  p->SetSize(r.directory ? 0 : r.size);
  p->SetAttributes(r.attributes);
  p->SetState(r.inUse ? file_state::kExisting : file_state::kDeleted);
  p->SetCreationTime(r.created);
  p->SetRecordSector(r.lba);
  p->SetVolumeGeometry(base_, static_cast<std::uint8_t>(spc_));
  // Moves the runs out of r, so properties can be made from a record only once.
  p->SetStoredRunList(std::move(r.runs));
  // The record gives every run of the file, deleted or not.
  if (!r.directory) {
    ConditionReport condition;
    condition.Pass();
    p->SetCondition(std::move(condition));
  }
  for (const ExtraEntry& e : r.extras)
    p->AddExtraEntry(e.lba, e.recordNumber);
  return p;
}

// Returns an owning raw pointer. The caller must hand it to a tree or release it.
CFileNode* CNtfsAnalysis::MakeNode(FoundRecord& r, std::string_view kindName) const {
  auto node = std::make_unique<CFileNode>();
  node->volumeBase = base_;
  node->sectorsPerCluster = spc_;
  node->properties = MakeProperties(r, kindName).release();
  return node.release();
}

// A synthetic directory with no runs, used to group lost files.
CFileNode* CNtfsAnalysis::MakeFolder(const std::string& name) const {
  auto p = std::make_unique<CNTFSFileProperties>();
  p->AssignNameAndExtension(name, "");
  p->SetState(file_state::kSynthetic);
  p->SetAttributes(file_attr::kDirectory);
  p->SetVolumeGeometry(base_, static_cast<std::uint8_t>(spc_));
  auto node = std::make_unique<CFileNode>();
  node->volumeBase = base_;
  node->sectorsPerCluster = spc_;
  node->properties = p.release();
  return node.release();
}

// Keeps one copy per record number in byNumber_ and marks the others dropped. Records without a
// number are left alone.
void CNtfsAnalysis::Dedup() {
  byNumber_.reserve(records_.size());
  for (std::uint32_t i = 0; i < records_.size(); ++i) {
    FoundRecord& r = records_[i];
    if (r.number == kNone)
      continue;
    const auto [it, inserted] = byNumber_.emplace(r.number, i);
    if (inserted)
      continue;
    // A stale copy of a record number: the one in the MFT wins, then the one in use.
    FoundRecord& old = records_[it->second];
    // A copy in the MFT beats one outside it, and an in-use copy beats a deleted one only when
    // both agree on inMft. On a tie, the copy seen first stays.
    const bool better = (r.inMft && !old.inMft) || (r.inMft == old.inMft && r.inUse && !old.inUse);
    if (better) {
      old.dropped = true;
      it->second = i;
    } else {
      r.dropped = true;
    }
  }
}

// Whether record `parent` is the directory that `child` names: a directory, and of the sequence the
// reference carries (one more when the parent was deleted, as freeing a record counts it up).
bool CNtfsAnalysis::ParentFits(std::uint32_t child, std::uint32_t parent) const {
  if (parent == child)
    return false;
  const FoundRecord& c = records_[child];
  const FoundRecord& p = records_[parent];
  if (!p.directory || p.dropped)
    return false;
  if (c.parentSequence == 0 || p.sequence == c.parentSequence)
    return true;
  // For example, a child referring to sequence 5 fits a deleted parent with sequence 6, but not an
  // in-use one. A reference with sequence 0 fits any directory.
  return !p.inUse && p.sequence == static_cast<std::uint16_t>(c.parentSequence + 1);
}

void CNtfsAnalysis::BuildTrees() {
  const auto n = static_cast<std::uint32_t>(records_.size());
  // up[i] is the index of record i's parent, kRootIndex for the root directory, or kNoIndex.
  std::vector<std::uint32_t> up(n, kNoIndex);
  for (std::uint32_t i = 0; i < n; ++i) {
    const FoundRecord& r = records_[i];
    if (r.dropped || r.parent == kNone)
      continue;
    if (r.parent == kRootDirectoryRecord) {
      up[i] = kRootIndex;
      continue;
    }
    const auto it = byNumber_.find(r.parent);
    if (it != byNumber_.end() && ParentFits(i, it->second))
      up[i] = it->second;
  }
  // Children lists in one array (counting sort by parent).
  std::vector<std::uint32_t> start(n + 2, 0);
  // Slot n stands for the root. After counting and prefix sums, children of slot k lie in
  // children[start[k], start[k+1]). For example, with n = 3, records 0 and 2 under the root and
  // record 1 under 0, start becomes [0,1,1,1,3]. The root's children {0,2} are at [1,3) and record
  // 0's child {1} is at [0,1).
  auto slot = [&](std::uint32_t p) { return p == kRootIndex ? n : p; };
  for (std::uint32_t i = 0; i < n; ++i)
    if (up[i] != kNoIndex)
      ++start[slot(up[i]) + 1];
  for (std::uint32_t k = 1; k < n + 2; ++k)
    start[k] += start[k - 1];
  std::vector<std::uint32_t> children(start[n + 1]);
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  for (std::uint32_t i = 0; i < n; ++i)
    if (up[i] != kNoIndex)
      children[fill[slot(up[i])]++] = i;

  // An empty file is a file too: its record names it, and it comes back as an empty file.
  auto listable = [&](const FoundRecord& r) { return r.directory || r.runs; };
  std::vector<CFileNode*> nodes(n, nullptr);
  std::vector<std::uint8_t> attached(n, 0);
  const std::uint64_t third = in_.request.progressShare / 3;
  std::uint64_t handled = 0;
  // Reports every 1024 records into the last third. For example, a share of 300 and 1024 of 2048
  // records give 200 + 50 = 250.
  auto step = [&] {
    ++handled;
    if ((handled & 0x3FF) == 0 && n)
      Report(2 * third + third * handled / n);
  };

  // "Normal Files": breadth first from the root; every record is attached once.
  std::deque<std::uint32_t> queue;
  // A record that is not listable is still marked attached, so it never reaches "Unnormal Files".
  auto attachChildren = [&](std::uint32_t parentSlot, CFileNode* parentNode) {
    for (std::uint32_t k = start[parentSlot]; k < start[parentSlot + 1]; ++k) {
      const std::uint32_t c = children[k];
      if (attached[c] || records_[c].dropped)
        continue;
      attached[c] = 1;
      step();
      if (!listable(records_[c]))
        continue;
      nodes[c] = MakeNode(records_[c]);
      AddChild(parentNode, nodes[c]);
      // Streams go beside the file, under the same parent.
      AddStreams(parentNode, records_[c]);
      // Only directories are queued. Records whose chain never reaches the root stay unattached
      // for "Unnormal Files".
      if (records_[c].directory)
        queue.push_back(c);
    }
  };
  attachChildren(n, normal_);
  while (!queue.empty()) {
    const std::uint32_t d = queue.front();
    queue.pop_front();
    attachChildren(d, nodes[d]);
  }

  // "Unnormal Files": the rest, linked to each other where the parent is among them; a link that
  // would close a cycle is cut (colouring: every record is walked once).
  std::vector<std::uint8_t> keepLost(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const FoundRecord& r = records_[i];
    // Lost records to keep are those that are unattached, not dropped, listable and not
    // system-named.
    keepLost[i] = !attached[i] && !r.dropped && listable(r) && !IsSystemName(r.name);
  }
  std::vector<std::uint32_t> link(n, kNoIndex);
  for (std::uint32_t i = 0; i < n; ++i) {
    // A lost record links only to a parent that is also kept lost and numbered above
    // kLastReservedRecord.
    if (keepLost[i] && up[i] != kNoIndex && up[i] != kRootIndex && keepLost[up[i]] &&
        records_[i].parent > kLastReservedRecord)
      link[i] = up[i];
  }
  std::vector<std::uint8_t> colour(n, 0);  // 0 new, 1 on the current path, 2 done
  std::vector<std::uint32_t> path;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!keepLost[i] || colour[i])
      continue;
    path.clear();
    std::uint32_t at = i;
    // The walk follows links until it reaches a record coloured earlier. For example, with A→B→A
    // it colours A, then B, finds A on the path and cuts B's link, so B becomes a top-level entry
    // holding A.
    while (at != kNoIndex && colour[at] == 0) {
      colour[at] = 1;
      path.push_back(at);
      const std::uint32_t next = link[at];
      if (next != kNoIndex && colour[next] == 1) {
        link[at] = kNoIndex;  // closes a cycle
        break;
      }
      at = next;
    }
    for (const std::uint32_t p : path)
      colour[p] = 2;
  }
  // All nodes are made before linking, because a child may come before its parent in index order.
  for (std::uint32_t i = 0; i < n; ++i)
    if (keepLost[i])
      nodes[i] = MakeNode(records_[i]);
  std::uint32_t folderNumber = 0;
  CFileNode* folder = nullptr;
  std::uint32_t inFolder = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!keepLost[i])
      continue;
    step();
    if (link[i] != kNoIndex) {
      AddChild(nodes[link[i]], nodes[i]);
      AddStreams(nodes[link[i]], records_[i]);
    } else if (records_[i].directory) {
      AddChild(unnormal_, nodes[i]);  // a second folder of the same name is placed too
      AddStreams(unnormal_, records_[i]);
    } else {
      // Unlinked files are grouped into "$Folder1", "$Folder2" and so on, kFilesPerFolder each.
      if (!folder || inFolder == ntfs_limits::kFilesPerFolder) {
        folder = MakeFolder("$Folder" + std::to_string(++folderNumber));
        AddChild(unnormal_, folder);
        inFolder = 0;
      }
      AddChild(folder, nodes[i]);
      AddStreams(folder, records_[i]);
      ++inFolder;
    }
  }
}

// Up to 16 files with catalogue extensions are checked; the tree stays when one passes or none could
// be judged (a volume of other files must not vanish).
bool CNtfsAnalysis::PassesAcceptance() {
  // Only non-resident files that are neither compressed nor encrypted can be checked. The
  // static_cast relies on each node carrying CNTFSFileProperties, as MakeNode and MakeFolder build
  // them.
  const auto readable = [](const CFileNode& node) {
    if (node.properties->GetAttributes() & (file_attr::kCompressed | file_attr::kEncrypted))
      return false;
    const StoredRunList* runs = static_cast<const CNTFSFileProperties*>(node.properties)->GetStoredRunList();
    return runs && runs->residentOffset == 0;
  };
  return korvex::PassesAcceptance(
      unnormal_, {&in_.check, device_, base_, spc_, ntfs_limits::kAcceptanceChecks}, readable, true);
}

TreeBuild CNtfsAnalysis::Run() {
  // Requires a device, a non-zero cluster size and 512- or 4096-byte sectors; anything else gives
  // an empty build.
  if (!device_ || spc_ == 0 || (bps_ != 512 && bps_ != 4096))
    return {};
  const std::uint64_t deviceSectors = device_->GetSectorCount();
  if (base_ >= deviceSectors)
    return {};
  // Clamps the partition to the device. For example, 1000 sectors at base 900 on a 1500-sector
  // device give total_ 600. A size of 0 means the rest of the device.
  total_ = part_.totalSectors ? std::min(part_.totalSectors, deviceSectors - base_) : deviceSectors - base_;
  end_ = base_ + total_;
  FindMfts();
  // A probe builds no trees.
  if (!probe_) {
    unnormal_ = MakeResultFolder("Unnormal Files", kFsNtfs, base_, spc_);
    normal_ = MakeResultFolder("Normal Files", kFsNtfs, base_, spc_);
  }
  ScanRecords();
  if (probe_)
    return {{}, outcome_};
  Dedup();
  BuildTrees();
  // The records are no longer needed once the nodes have taken their runs.
  records_.clear();
  RemoveEmptyFolders(normal_);
  RemoveEmptyFolders(unnormal_);
  Report(in_.request.progressShare);

  CNtfsVolumeAnalyze volume(device_, base_, bps_);
  if (volume.GetVolumeType() == kFsNtfs) {
    normal_->SetLabel(volume.Label());
    unnormal_->SetLabel(volume.Label());
  }
  // Only a volume whose root yields nothing and whose lost files exist must pass the check. A
  // failure returns nothing, and the destructor frees both trees.
  if (!normal_->firstChild && unnormal_->firstChild && !PassesAcceptance())
    return {};
  TreeBuild build;
  build.roots = {TreePtr(normal_), TreePtr(unnormal_)};
  // Nulled so the destructor does not free the trees now owned by the build.
  normal_ = unnormal_ = nullptr;
  return build;
}

}  // namespace

TreeBuild AnalyseNtfsPartition(const NtfsAnalysisInput& input) {
  // Missing partition, traces or device gives an empty build.
  if (!input.partition || !input.traces || !input.device)
    return {};
  CNtfsAnalysis analysis(input);
  return analysis.Run();
}

}  // namespace korvex
