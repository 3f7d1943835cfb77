// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/fat_analysis.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/text.h"
#include "fat/directory_entries.h"
#include "fat/fat_table.h"
#include "model/data_run_list.h"
#include "model/extension_classification.h"
#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/file_type_catalogue.h"
#include "model/result_folders.h"
#include "model/stored_run_list.h"
#include "scan/search_sink.h"

namespace korvex {

namespace {

constexpr std::uint32_t kEndOfChain = 0x0FFFFFF8;   // FAT32 end marks 0x0FFFFFF8..0x0FFFFFFF, masked
constexpr std::uint32_t kMaxRootBytes = 2048 * 32;  // the largest root the boot-sector tests let pass

// Provisional numbers of lost folders, running for the whole program; the linking pass renames them.
std::atomic<std::uint32_t> gLostFolderNumber{1};

bool IsSynthetic(const IFileProperties& p) {
  return (p.GetState() & file_state::kSynthetic) != 0;
}
// A real entry that was deleted; the made-up folders carry bit 1 in their state 9 too.
bool IsDeletedEntry(const IFileProperties& p) {
  return (p.GetState() & file_state::kDeleted) != 0 && !IsSynthetic(p);
}

// Which of two entries that claim one directory cluster the tree keeps: true for the new one.
bool NewEntryWins(const IFileProperties& old, const IFileProperties& young) {
  if (IsSynthetic(old))
    return !IsSynthetic(young);
  if (!IsDeletedEntry(old))
    return false;
  if (IsSynthetic(young))
    return false;
  if (!IsDeletedEntry(young))
    return true;
  FileTime a = 0, b = 0;
  old.GetModificationTime(&a);
  young.GetModificationTime(&b);
  return b > a;
}

bool IsAncestorOrSelf(const CFileNode* candidate, const CFileNode* node) {
  for (const CFileNode* p = node; p; p = p->parent) {
    if (p == candidate)
      return true;
  }
  return false;
}

CFATFileAttribute& FatProperties(CFileNode* node) {
  return *static_cast<CFATFileAttribute*>(node->properties);
}

class CFatAnalysis {
 public:
  explicit CFatAnalysis(const FatAnalysisInput& input);
  ~CFatAnalysis();
  TreeBuild Run();

 private:
  bool ValidCluster(std::uint64_t c) const { return c >= 2 && c - 2 < clusters_; }
  std::uint64_t ClusterLba(std::uint32_t c) const { return dataLba_ + std::uint64_t{c - 2} * spc_; }
  // The next cluster of a chain, or 0 at its end, outside the volume, or without a table.
  std::uint32_t NextCluster(std::uint32_t c) const;
  std::uint32_t RawEntry(std::uint32_t c) const;

  CFileNode* MakeLostFolder(const std::string& name, std::uint32_t cluster, std::uint32_t parentCluster);
  void Place(CFileNode* node, CFATFileAttribute& properties) const;

  bool ReadSectors(std::vector<std::uint8_t>& buffer, std::uint64_t lba, std::uint64_t sectors) const;
  void ScanRoot();
  // Follows a directory's chain from `first` into `folder`.
  void ScanChain(std::uint32_t first, CFileNode* folder, bool root);
  // Scans the directories queued by the parses, breadth first.
  void DrainQueue();
  // Hands one parsed entry to the tree; false ends the parse.
  bool TakeEntry(const FatDirectoryEntry& entry, CFileNode* folder, std::uint32_t folderCluster, bool orphan);
  bool TakeDirectory(std::unique_ptr<CFATFileAttribute> properties, std::uint32_t cluster, CFileNode* folder,
                     bool orphan);
  void ProbeFile(std::unique_ptr<CFATFileAttribute> properties);
  std::unique_ptr<StoredRunList> BuildRuns(std::uint32_t first, std::uint64_t size, bool deleted) const;
  // What the runs BuildRuns made for the same file are worth: intact when they follow a live chain,
  // doubtful when they guess beyond the first cluster.
  ConditionReport ConditionOfRuns(std::uint32_t first, std::uint64_t size, bool deleted) const;

  // Whether a file's clusters are guessed from its first (no chain tells them).
  bool Guessed(std::uint32_t first, bool deleted) const {
    return !hasTable_ || deleted || RawEntry(first) == 0;
  }
  // After the pass: the files without a chain laid out again over the free clusters, skipping what the
  // other files hold, and checked whole where their format has a check.
  void RebuildFragments();
  void Rebuild(CFileNode* node, CFragmentLayouts& layouts, std::chrono::steady_clock::time_point deadline);
  // The bytes of `size` that `layout` holds; false when a read fails.
  std::unique_ptr<StoredRunList> ToRuns(const ClusterLayout& layout) const;

  void LostDirectories();
  // The probe of a candidate without a boot sector: the files of its first lost directories.
  void ProbeLostDirectories();
  void OrphanFragments();
  void LinkLostFolders();
  void ReleaseUnattached();
  bool PassesAcceptance();
  void Report(std::uint64_t position);

  const FatAnalysisInput& in_;
  const CFATSearchedPartitionInfo& part_;
  IDevice* device_;
  std::uint32_t bps_;  // bytes per device sector; every LBA and sector count here counts them
  std::int32_t type_;
  bool fat32_;
  std::uint32_t spc_;
  std::uint32_t maxRunSectors_;
  std::uint64_t start_;
  std::uint64_t dataLba_;
  std::uint64_t endLba_;
  std::uint32_t clusters_ = 0;
  std::unique_ptr<CDoubleFATTable> table_;
  bool hasTable_ = false;
  bool probe_;
  bool probeDone_ = false;
  ProbeOutcome outcome_;  // what a probe found
  bool cancelled_ = false;
  std::string label_;

  CFileSystemNode* normal_ = nullptr;
  CFileSystemNode* unnormal_ = nullptr;
  std::map<std::uint32_t, CFileNode*> folders_;  // directory map: first cluster -> folder
  std::unordered_set<std::uint32_t> read_;       // clusters of directories already read
  std::deque<std::uint32_t> queue_;              // directories still to scan, by cluster
  std::uint32_t folderNumber_ = 1;               // this analysis's "Folder%d" counter
  std::span<const DirectoryRecord> records_;     // those inside the volume's data area
  struct GuessedStart {
    std::uint32_t first;
    std::uint64_t clusters;
  };
  std::vector<GuessedStart> guessedStarts_;  // files (in the tree or not) whose clusters are guessed
};

CFatAnalysis::CFatAnalysis(const FatAnalysisInput& input)
    : in_(input),
      part_(*input.partition),
      device_(input.device),
      bps_(input.bytesPerSector),
      type_(static_cast<std::int32_t>(input.partition->type)),
      fat32_(input.partition->type == kFsFat32),
      spc_(input.partition->sectorsPerCluster),
      maxRunSectors_(bps_ ? std::max<std::uint32_t>(1, fat_limits::kMaxRunBytes / bps_) : 1),
      start_(input.partition->partitionStart),
      dataLba_(input.partition->clusterBase),
      endLba_(input.partition->partitionStart + input.partition->totalSectors),
      probe_(input.request.mode == AnalysisMode::kProbe) {
  if (spc_ != 0 && endLba_ > dataLba_) {
    const std::uint64_t room = (endLba_ - dataLba_) / spc_;
    std::uint64_t n = part_.clusterCount ? std::min<std::uint64_t>(part_.clusterCount, room) : room;
    clusters_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0x0FFFFFF5));
  }
  const auto first =
      std::lower_bound(input.records.begin(), input.records.end(), dataLba_,
                       [](const DirectoryRecord& r, std::uint64_t lba) { return r.lba < lba; });
  const auto last = std::lower_bound(first, input.records.end(), endLba_,
                                     [](const DirectoryRecord& r, std::uint64_t lba) { return r.lba < lba; });
  records_ = std::span<const DirectoryRecord>(first, last);
}

CFatAnalysis::~CFatAnalysis() {
  ReleaseUnattached();
  ReleaseTree(normal_);
  ReleaseTree(unnormal_);
}

std::uint32_t CFatAnalysis::RawEntry(std::uint32_t c) const {
  return hasTable_ ? table_->GetEntry(c) & 0x0FFFFFFF : 0;
}

std::uint32_t CFatAnalysis::NextCluster(std::uint32_t c) const {
  const std::uint32_t e = RawEntry(c);
  return e < kEndOfChain && ValidCluster(e) ? e : 0;
}

void CFatAnalysis::Place(CFileNode* node, CFATFileAttribute& properties) const {
  properties.SetVolumeGeometry(dataLba_, static_cast<std::uint8_t>(spc_));
  node->volumeBase = dataLba_;
  node->sectorsPerCluster = spc_;
}

CFileNode* CFatAnalysis::MakeLostFolder(const std::string& name, std::uint32_t cluster,
                                        std::uint32_t parentCluster) {
  auto node = std::make_unique<CFileNode>();
  auto properties = CFATFileAttribute::MakeSyntheticFolder(name, file_state::kFatSynthetic);
  properties->SetClusters(cluster, parentCluster);
  Place(node.get(), *properties);
  node->properties = properties.release();
  return node.release();
}

bool CFatAnalysis::ReadSectors(std::vector<std::uint8_t>& buffer, std::uint64_t lba,
                               std::uint64_t sectors) const {
  // Zeroed first: a read shortened at the device's end must not leave bytes of an earlier one.
  buffer.assign(sectors * bps_, 0);
  return lba < endLba_ && device_->Read(buffer.data(), lba, sectors, bps_) != 0;
}

void CFatAnalysis::Report(std::uint64_t position) {
  if (in_.sink && !probe_)
    in_.sink->Progress(in_.request.progressBase + std::min(position, in_.request.progressShare), 0);
}

std::unique_ptr<StoredRunList> CFatAnalysis::BuildRuns(std::uint32_t first, std::uint64_t size,
                                                       bool deleted) const {
  const std::uint64_t clusterBytes = std::uint64_t{spc_} * bps_;
  std::uint64_t need = (size + clusterBytes - 1) / clusterBytes;
  if (!ValidCluster(first) || need == 0)
    return nullptr;
  CFATDataRunList runs;
  auto add = [&](std::uint32_t c, std::uint64_t length) {
    runs.Append({static_cast<std::int64_t>(c) - 2, length});
  };
  // A deleted file, and a live one whose first entry is free (a lost folder of a quick-formatted
  // card), lie in the clusters from the first on; without a table every file is taken so.
  if (!hasTable_) {
    if (first - 2 + need > clusters_)
      return nullptr;
    add(first, need);
  } else if (deleted || RawEntry(first) == 0) {
    // A deleted file whose first cluster another file now holds was overwritten: its bytes are gone.
    if (RawEntry(first) != 0)
      return nullptr;
    for (std::uint64_t c = first; need > 0; ++c) {
      if (!ValidCluster(c))
        return nullptr;
      if (RawEntry(static_cast<std::uint32_t>(c)) != 0)
        continue;  // in use by a file written later
      add(static_cast<std::uint32_t>(c), 1);
      --need;
    }
  } else {
    std::uint32_t c = first;
    while (need > 0) {
      std::uint64_t length = 1;
      while (length < need && NextCluster(static_cast<std::uint32_t>(c + length - 1)) == c + length)
        ++length;
      if (c - 2 + length > clusters_)
        return nullptr;
      add(c, length);
      need -= length;
      if (need == 0)
        break;
      c = NextCluster(static_cast<std::uint32_t>(c + length - 1));
      if (c == 0)
        return nullptr;  // the chain ends before the size: the file cannot be told whole
    }
  }
  std::optional<StoredRunList> stored = ToStored(runs);
  return stored ? std::make_unique<StoredRunList>(std::move(*stored)) : nullptr;
}

ConditionReport CFatAnalysis::ConditionOfRuns(std::uint32_t first, std::uint64_t size, bool deleted) const {
  ConditionReport condition;
  // The chain of a live file is its complete record. Where BuildRuns took the free clusters from the
  // first on, only the first cluster is known: a file longer than one is a guess.
  if (!Guessed(first, deleted))
    condition.Pass();
  else if (size > std::uint64_t{spc_} * bps_)
    condition.Doubt("fragmented: contiguous guess");
  return condition;
}

std::unique_ptr<StoredRunList> CFatAnalysis::ToRuns(const ClusterLayout& layout) const {
  CFATDataRunList runs;
  for (const ClusterSpan& s : layout)
    runs.Append({static_cast<std::int64_t>(s.first) - 2, s.count});
  std::optional<StoredRunList> stored = ToStored(runs);
  return stored ? std::make_unique<StoredRunList>(std::move(*stored)) : nullptr;
}

void CFatAnalysis::RebuildFragments() {
  if (guessedStarts_.empty())
    return;
  std::function<bool(std::uint32_t)> inUse;
  if (hasTable_)
    inUse = [this](std::uint32_t c) { return RawEntry(c) != 0; };
  CFragmentLayouts layouts(clusters_, std::move(inUse));
  for (const std::uint32_t c : read_)
    layouts.AddDirectoryCluster(c);
  for (const DirectoryRecord& r : records_)
    layouts.AddDirectoryCluster(static_cast<std::uint32_t>(
        std::min<std::uint64_t>((r.lba - dataLba_) / spc_ + 2, std::numeric_limits<std::uint32_t>::max())));
  for (const GuessedStart& s : guessedStarts_)
    layouts.AddStart(s.first, s.clusters);
  layouts.Seal();

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(fragment_limits::kMaxRebuildMilliseconds);
  std::vector<CFileNode*> files;
  for (CFileSystemNode* root : {normal_, unnormal_}) {
    WalkTree(root, [&](CFileNode* n) {
      if (n->IsFile() && n->properties->GetKind() == kFatProperties)
        files.push_back(n);
    });
  }
  for (CFileNode* n : files) {
    if (cancelled_)
      return;
    if (in_.sink && in_.sink->PumpMessages() == -1) {
      cancelled_ = true;
      return;
    }
    Rebuild(n, layouts, deadline);
  }
}

void CFatAnalysis::Rebuild(CFileNode* node, CFragmentLayouts& layouts,
                           std::chrono::steady_clock::time_point deadline) {
  CFATFileAttribute& p = FatProperties(node);
  const std::uint32_t first = p.GetFirstCluster();
  const bool deleted = (p.GetState() & file_state::kDeleted) != 0;
  const std::uint64_t size = p.GetSize();
  const std::uint64_t clusterBytes = std::uint64_t{spc_} * bps_;
  const std::uint64_t need = (size + clusterBytes - 1) / clusterBytes;
  if (!Guessed(first, deleted) || need <= 1)
    return;
  const std::vector<ClusterLayout> candidates = layouts.Candidates(first, need);
  // One contiguous layout whatever is skipped: the guess the pass made stays.
  if (candidates.empty() || (candidates.size() == 1 && candidates[0].size() == 1))
    return;
  std::string extension = p.GetExtension() ? p.GetExtension() : "";
  if (!extension.empty() && extension.front() == '.')
    extension.erase(0, 1);
  LayoutChoice choice = ChooseLayout(
      layouts, candidates, {first, need, size, extension}, {device_, dataLba_, spc_, bps_, endLba_},
      in_.content,
      candidates[0].size() > 1 ? "fragmented: rebuilt from free clusters" : "fragmented: contiguous guess",
      deadline);
  if (auto runs = ToRuns(choice.layout)) {
    p.SetStoredRunList(std::move(runs));
    p.SetCondition(std::move(choice.condition));
  }
}

void CFatAnalysis::ProbeFile(std::unique_ptr<CFATFileAttribute> properties) {
  ++outcome_.fileCount;
  if (outcome_.tried || !in_.check || !IsProbedExtension(properties->GetExtension()))
    return;
  const std::string extension = std::string(properties->GetExtension()).substr(1);
  auto node = std::make_unique<CFileNode>();
  Place(node.get(), *properties);
  node->properties = properties.release();
  outcome_.tried = true;
  const bool passed = in_.check(*device_, node.get(), extension, dataLba_, spc_);
  ReleaseTree(node.release());
  if (passed) {
    outcome_.passed = true;
    probeDone_ = true;
  }
}

bool CFatAnalysis::TakeDirectory(std::unique_ptr<CFATFileAttribute> properties, std::uint32_t cluster,
                                 CFileNode* folder, bool orphan) {
  CFileNode* node = nullptr;
  if (const auto it = folders_.find(cluster); it != folders_.end()) {
    CFileNode* old = it->second;
    if (!NewEntryWins(*old->properties, *properties))
      return true;
    if (orphan) {
      // An orphaned fragment does not know where it belongs: the old folder keeps its place.
      properties->SetClusters(cluster, FatProperties(old).GetParentCluster());
      delete old->properties;
      old->properties = properties.release();
      return true;
    }
    // Moving the old folder's contents below the folder being parsed must not hang a folder under
    // itself (an entry naming one of its own ancestors).
    if (IsAncestorOrSelf(old, folder))
      return true;
    node = new CFileNode;
    node->properties = properties.release();
    node->firstChild = old->firstChild;
    for (CFileNode* child = node->firstChild; child; child = child->nextSibling)
      child->parent = node;
    old->firstChild = nullptr;
    if (old->parent)
      RemoveChild(old->parent, old);
    ReleaseTree(old);
    it->second = node;
  } else {
    if (folders_.size() >= fat_limits::kMaxFolders)
      return true;
    node = new CFileNode;
    node->properties = properties.release();
    folders_.emplace(cluster, node);
  }
  Place(node, FatProperties(node));
  AddChild(folder, node);
  queue_.push_back(cluster);
  return true;
}

bool CFatAnalysis::TakeEntry(const FatDirectoryEntry& entry, CFileNode* folder, std::uint32_t folderCluster,
                             bool orphan) {
  if (entry.label) {
    if (!orphan && !entry.deleted)
      label_ = entry.name;
    return true;
  }
  const std::uint32_t cluster = entry.cluster;
  const std::uint64_t size = Le32(ByteSpan(entry.raw, fat_entry::kSize), fat_entry::kFileSize);
  // An empty file holds no cluster; it is listed all the same and comes back as an empty file. A
  // probe learns nothing from it.
  const bool empty = !entry.directory && size == 0;
  if (empty && probe_)
    return true;
  if (!empty && !ValidCluster(cluster))
    return !orphan;
  if (!empty && cluster == folderCluster)
    return true;

  auto properties = CFATFileAttribute::FromDirectoryEntry(std::span<const std::uint8_t, 32>(entry.raw, 32));
  NameEntry(*properties, entry.name);
  if (IsDeletedEntry(*folder->properties))
    properties->SetState(static_cast<std::uint8_t>(properties->GetState() | file_state::kDeleted));
  properties->SetClusters(cluster, folderCluster);
  properties->SetVolumeGeometry(dataLba_, static_cast<std::uint8_t>(spc_));
  if (entry.directory)
    return TakeDirectory(std::move(properties), cluster, folder, orphan);

  if (!empty) {
    std::unique_ptr<StoredRunList> runs = BuildRuns(cluster, size, entry.deleted);
    if (!runs)
      return true;
    properties->SetStoredRunList(std::move(runs));
    properties->SetCondition(ConditionOfRuns(cluster, size, entry.deleted));
    if (!probe_ && Guessed(cluster, entry.deleted)) {
      const std::uint64_t clusterBytes = std::uint64_t{spc_} * bps_;
      guessedStarts_.push_back({cluster, (size + clusterBytes - 1) / clusterBytes});
    }
    if (probe_) {
      ProbeFile(std::move(properties));
      return !probeDone_;
    }
  } else {
    ConditionReport whole;  // an empty file: its entry is all there is
    whole.Pass();
    properties->SetCondition(std::move(whole));
  }
  auto node = std::make_unique<CFileNode>();
  Place(node.get(), *properties);
  node->properties = properties.release();
  AddChild(folder, node.release());
  return true;
}

void CFatAnalysis::ScanRoot() {
  if (fat32_) {
    if (ValidCluster(part_.root))
      ScanChain(part_.root, normal_, true);
    return;
  }
  const std::uint64_t lba = start_ + part_.reservedSectors + 2 * std::uint64_t{part_.fatSectors};
  const std::uint32_t sectors = std::min(part_.root, kMaxRootBytes / bps_);
  std::vector<std::uint8_t> bytes;
  if (sectors == 0 || !ReadSectors(bytes, lba, sectors))
    return;
  CFatEntryParser parser(false, clusters_, false);
  parser.Parse(bytes, [&](const FatDirectoryEntry& e) { return TakeEntry(e, normal_, 0, false); });
}

void CFatAnalysis::ScanChain(std::uint32_t first, CFileNode* folder, bool root) {
  CFatEntryParser parser(fat32_, clusters_, false);
  std::vector<std::uint8_t> bytes;
  bool firstRun = true;
  for (std::uint32_t c = first; ValidCluster(c) && !cancelled_;) {
    std::uint32_t length = 1;
    while ((length + 1) * spc_ <= maxRunSectors_ && NextCluster(c + length - 1) == c + length)
      ++length;
    if (in_.sink && in_.sink->PumpMessages() == -1) {
      cancelled_ = true;
      return;
    }
    if (read_.contains(c))
      return;  // the chain loops back
    for (std::uint32_t i = 0; i < length; ++i)
      read_.insert(c + i);
    if (!ReadSectors(bytes, ClusterLba(c), std::uint64_t{length} * spc_))
      return;
    if (firstRun) {
      const EntryView dot(bytes.data(), fat_entry::kSize);
      const EntryView dotdot(bytes.data() + fat_entry::kSize, fat_entry::kSize);
      if (root ? bytes[0] == '.' : !(IsDotEntry(dot) && IsDotDotEntry(dotdot)))
        return;
      firstRun = false;
    }
    const auto result =
        parser.Parse(bytes, [&](const FatDirectoryEntry& e) { return TakeEntry(e, folder, first, false); });
    if (result != CFatEntryParser::Result::kMore || !folder->firstChild || probeDone_ ||
        parser.Entries() >= fat_limits::kMaxDirectoryEntries)
      return;
    c = NextCluster(c + length - 1);
  }
}

void CFatAnalysis::DrainQueue() {
  while (!queue_.empty() && !cancelled_) {
    const std::uint32_t cluster = queue_.front();
    queue_.pop_front();
    if (const auto it = folders_.find(cluster); it != folders_.end())
      ScanChain(cluster, it->second, false);
  }
}

void CFatAnalysis::LostDirectories() {
  const CCandidateSet::Key key = CCandidateSet::KeyOf(part_);
  const std::uint64_t third = in_.request.progressShare / 3;
  std::size_t done = 0;
  for (const DirectoryRecord& r : records_) {
    ++done;
    if (cancelled_)
      return;
    if (!r.IsHead() || (r.lba - dataLba_) % spc_ != 0)
      continue;
    const std::uint64_t cluster = (r.lba - dataLba_) / spc_ + 2;
    const std::uint32_t dot = fat32_ ? r.dot : r.dot & 0xFFFF;
    if (cluster != dot || !ValidCluster(cluster))
      continue;
    if (in_.claimed) {
      const auto claim = in_.claimed->find(r.lba);
      if (claim != in_.claimed->end() && claim->second != key)
        continue;
    }
    const auto c = static_cast<std::uint32_t>(cluster);
    CFileNode* folder = nullptr;
    if (const auto it = folders_.find(c); it != folders_.end()) {
      folder = it->second;
    } else {
      if (folders_.size() >= fat_limits::kMaxFolders)
        continue;
      const std::uint32_t parent = fat32_ ? r.dotdot : r.dotdot & 0xFFFF;
      folder = MakeLostFolder("Folder" + std::to_string(gLostFolderNumber.fetch_add(1)), c, parent);
      folders_.emplace(c, folder);
    }
    ScanChain(c, folder, false);
    DrainQueue();
    if (folder->firstChild && in_.claimed)
      (*in_.claimed)[r.lba] = key;
    Report(third * done / records_.size());
  }
}

void CFatAnalysis::ProbeLostDirectories() {
  constexpr std::size_t kProbedHeads = 8;
  std::size_t probed = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<CFileNode*> folders;
  for (const DirectoryRecord& r : records_) {
    if (probed == kProbedHeads || probeDone_)
      break;
    if (!r.IsHead() || (r.lba - dataLba_) % spc_ != 0)
      continue;
    const std::uint64_t cluster = (r.lba - dataLba_) / spc_ + 2;
    if (cluster != (fat32_ ? r.dot : r.dot & 0xFFFF) || !ValidCluster(cluster))
      continue;
    ++probed;
    if (!ReadSectors(bytes, r.lba, spc_))
      continue;
    const auto c = static_cast<std::uint32_t>(cluster);
    folders.push_back(MakeLostFolder("Folder", c, r.dotdot));
    CFatEntryParser parser(fat32_, clusters_, false);
    parser.Parse(bytes, [&](const FatDirectoryEntry& e) { return TakeEntry(e, folders.back(), c, false); });
  }
  // The map's folders hang below these: the map lets go of them first.
  ReleaseUnattached();
  for (CFileNode* f : folders)
    ReleaseTree(f);
}

void CFatAnalysis::OrphanFragments() {
  const std::uint64_t third = in_.request.progressShare / 3;
  std::vector<std::uint8_t> bytes;
  std::size_t done = 0;
  for (const DirectoryRecord& r : records_) {
    ++done;
    if (cancelled_)
      return;
    if (r.IsHead() || (r.lba - dataLba_) % spc_ != 0)
      continue;
    const std::uint64_t cluster = (r.lba - dataLba_) / spc_ + 2;
    if (!ValidCluster(cluster) || read_.contains(static_cast<std::uint32_t>(cluster)))
      continue;
    const auto c = static_cast<std::uint32_t>(cluster);
    read_.insert(c);
    if (!ReadSectors(bytes, r.lba, spc_))
      continue;
    CFileNode* folder =
        MakeLostFolder("Folder" + std::to_string(folderNumber_), c, CFATFileAttribute::kNoParentCluster);
    CFatEntryParser parser(fat32_, clusters_, true);
    parser.Parse(bytes, [&](const FatDirectoryEntry& e) { return TakeEntry(e, folder, c, true); });
    if (folder->firstChild) {
      ++folderNumber_;
      AddChild(unnormal_, folder);
      DrainQueue();
    } else {
      ReleaseTree(folder);
    }
    Report(third + third * done / records_.size());
  }
}

void CFatAnalysis::LinkLostFolders() {
  for (auto& [cluster, node] : folders_) {
    if (node->parent || !node->firstChild)
      continue;
    if (FatProperties(node).GetParentCluster() == CFATFileAttribute::kNoParentCluster)
      continue;
    if (std::string_view(node->properties->GetName()).starts_with("Folder"))
      node->properties->SetName(("Folder" + std::to_string(folderNumber_++)).c_str());
    AddChild(unnormal_, node);
  }
}

void CFatAnalysis::ReleaseUnattached() {
  // Only folders hanging nowhere are the map's to free; attached ones belong to the tree.
  for (auto& [cluster, node] : folders_) {
    if (!node->parent)
      ReleaseTree(node);
  }
  folders_.clear();
}

bool CFatAnalysis::PassesAcceptance() {
  return korvex::PassesAcceptance(unnormal_, {&in_.check, device_, dataLba_, spc_, fat_limits::kProbeChecks},
                                  {}, false);
}

TreeBuild CFatAnalysis::Run() {
  if (!device_ || spc_ == 0 || clusters_ == 0 || type_ < kFsFat12 || type_ > kFsFat32 ||
      (bps_ != 512 && bps_ != 4096))
    return {};
  table_ = MakeDoubleFatTable(device_, type_, start_ + part_.reservedSectors, part_.fatSectors,
                              (part_.flags & fat_evidence::kUseFirstFat) != 0,
                              (part_.flags & fat_evidence::kUseSecondFat) != 0, bps_);
  hasTable_ = table_ && (table_->First() || table_->Second());
  unnormal_ = MakeResultFolder("Unnormal Files", static_cast<std::uint32_t>(type_), dataLba_, spc_);
  normal_ = MakeResultFolder("Normal Files", static_cast<std::uint32_t>(type_), dataLba_, spc_);

  if (part_.flags & fat_evidence::kBootSectors)
    ScanRoot();
  else if (probe_)
    ProbeLostDirectories();
  if (probe_) {
    outcome_.rootHasDirectories = normal_->firstChild != nullptr;
    return {{}, outcome_};
  }
  DrainQueue();
  LostDirectories();
  if (!cancelled_) {
    OrphanFragments();
    if (!cancelled_)
      LinkLostFolders();
  }
  ReleaseUnattached();
  RemoveEmptyFolders(normal_);
  RemoveEmptyFolders(unnormal_);
  if (!cancelled_)
    RebuildFragments();
  Report(in_.request.progressShare);

  for (CFileSystemNode* r : {normal_, unnormal_}) {
    r->SetLabel(label_);
    static_cast<CFATFileAttribute*>(r->properties)
        ->SetVolumeGeometry(dataLba_, static_cast<std::uint8_t>(spc_));
  }
  if (!normal_->firstChild && unnormal_->firstChild && !PassesAcceptance())
    return {};
  TreeBuild build;
  build.roots = {TreePtr(normal_), TreePtr(unnormal_)};
  normal_ = unnormal_ = nullptr;
  return build;
}

}  // namespace

void NameEntry(CFATFileAttribute& properties, const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : AsciiUpper(name.substr(dot));
  properties.AssignNameAndExtension(name, extension);
  properties.SetTypeCode(ClassifyExtension(extension));
}

TreeBuild AnalyseFatPartition(const FatAnalysisInput& input) {
  if (!input.partition)
    return {};
  CFatAnalysis analysis(input);
  return analysis.Run();
}

}  // namespace korvex
