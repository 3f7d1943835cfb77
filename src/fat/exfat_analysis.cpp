// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat/exfat_analysis.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fat/exfat_entries.h"
#include "model/data_run_list.h"
#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/result_folders.h"
#include "model/stored_run_list.h"
#include "scan/search_sink.h"
#include "storage/device.h"
#include "storage/volume.h"

namespace korvex {

namespace {

constexpr std::uint64_t kUntilChainEnds = ~std::uint64_t{0};
constexpr std::uint64_t kChunkBytes = 64 * 1024;
constexpr std::size_t kMaxChunks = 32;
constexpr std::uint64_t kReadPieceBytes = 1u << 20;

// Bytes of an on-disk region (a FAT, a bitmap) read on demand in chunks of 64 KiB; a few chunks are kept.
// Bytes outside the region or of chunks that cannot be read are zeros.
class CRegionReader {
 public:
  CRegionReader() = default;
  CRegionReader(IDevice* device, std::uint64_t lba, std::uint64_t bytes, std::uint32_t bytesPerSector)
      : device_(device), lba_(lba), bytes_(bytes), bytesPerSector_(bytesPerSector) {}

  std::uint64_t Size() const { return bytes_; }
  std::uint8_t Byte(std::uint64_t offset) {
    if (offset >= bytes_ || !device_)
      return 0;
    const std::vector<std::uint8_t>& chunk = Chunk(offset / kChunkBytes);
    return chunk[offset % kChunkBytes];
  }
  std::uint32_t U32(std::uint64_t offset) {
    if (offset % 4 != 0 || offset >= bytes_)
      return 0;
    const std::vector<std::uint8_t>& chunk = Chunk(offset / kChunkBytes);
    return Le32(chunk, offset % kChunkBytes);
  }

 private:
  const std::vector<std::uint8_t>& Chunk(std::uint64_t index) {
    if (const auto it = chunks_.find(index); it != chunks_.end())
      return it->second;
    if (chunks_.size() >= kMaxChunks)
      chunks_.clear();
    std::vector<std::uint8_t>& chunk = chunks_[index];
    chunk.assign(kChunkBytes, 0);
    const std::uint64_t sectors = kChunkBytes / bytesPerSector_;
    device_->Read(chunk.data(), lba_ + index * sectors, sectors, bytesPerSector_);
    return chunk;
  }

  IDevice* device_ = nullptr;
  std::uint64_t lba_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint32_t bytesPerSector_ = 512;
  std::map<std::uint64_t, std::vector<std::uint8_t>> chunks_;
};

struct ClusterRun {
  std::uint32_t first;
  std::uint64_t count;
};

// A deleted file whose clusters are not certain: its node, first cluster, size in clusters, and the
// clusters its chain in the FAT still gave (none when the chain was broken or in use again).
struct UncertainFile {
  CFileNode* node;
  std::uint32_t first;
  std::uint64_t clusters;
  std::optional<ClusterLayout> chain;
};

// A directory still to read: where its entries lie and the folder they go into.
struct PendingDirectory {
  CFileNode* folder;
  std::uint32_t first;
  std::uint64_t length;  // kUntilChainEnds for the root
  bool noFatChain;
  bool deleted;
};

class CExFatAnalysis {
 public:
  explicit CExFatAnalysis(const ExFatAnalysisInput& input);
  ~CExFatAnalysis();
  TreeBuild Run();

 private:
  bool ValidCluster(std::uint64_t c) const { return c >= 2 && c - 2 < clusterCount_; }
  std::uint64_t ClusterLba(std::uint32_t c) const { return heapLba_ + std::uint64_t{c - 2} * spc_; }
  std::uint32_t NextCluster(std::uint32_t c) {
    const std::uint32_t e = fat_.U32(std::uint64_t{c} * 4);
    return ValidCluster(e) ? e : 0;
  }
  bool Allocated(std::uint32_t c) {
    return hasBitmap_ && ValidCluster(c) && (bitmap_.Byte((c - 2) / 8) >> ((c - 2) % 8) & 1) != 0;
  }
  // The clusters of `bytes` bytes from `first`: contiguous with NoFatChain, else down the FAT chain; a
  // deleted file's chain is used only while it is whole and free, else the free clusters from the first
  // on (`fromFreeClusters` then set). Nothing when the first cluster is not one, a deleted file's first
  // cluster is in use again, or a live chain ends (or loops) early.
  std::optional<std::vector<ClusterRun>> Clusters(std::uint32_t first, std::uint64_t bytes, bool noFatChain,
                                                  bool deleted, bool directory = false,
                                                  bool* fromFreeClusters = nullptr);
  // Deleted chained files: their chain, or the layouts the free clusters allow, weighed by the content
  // check of their format.
  void RebuildUncertain();
  std::unique_ptr<StoredRunList> ToRuns(const std::vector<ClusterRun>& clusters) const;
  // Runs that end with the unit holding the valid data length, then a hole to the size: the zeros past
  // the valid length stay in the runs (and in saved states) but for the rest of that unit.
  std::unique_ptr<StoredRunList> ToValidRuns(const std::vector<ClusterRun>& clusters, std::uint64_t valid,
                                             std::uint64_t size) const;
  bool ReadDirectory(const std::vector<ClusterRun>& clusters, std::vector<std::uint8_t>& bytes);

  CFileNode* MakeFolder(const std::string& name);
  void Place(CFileNode* node, CFATFileAttribute& properties) const;
  // Reads one directory and hangs its entries below its folder; subdirectories are queued.
  void ReadInto(const PendingDirectory& directory, bool root);
  void SetUpBitmap(const ExFatVolumeEntries& volume);
  void TakeEntries(ByteSpan bytes, CFileNode* folder, std::uint32_t folderCluster, bool parentDeleted,
                   ExFatVolumeEntries* volume);
  void DrainQueue();
  void LostDirectories();
  void Report(std::uint64_t position);
  bool Cancelled();

  const ExFatAnalysisInput& in_;
  const CExFatSearchedPartitionInfo& part_;
  IDevice* device_;
  std::uint32_t bps_;
  std::uint64_t heapLba_;
  std::uint32_t spc_;
  std::uint32_t clusterCount_ = 0;
  std::uint64_t clusterBytes_;
  std::uint32_t unit_;
  std::uint32_t unitsPerCluster_;
  bool probe_;
  bool cancelled_ = false;
  CRegionReader fat_;
  CRegionReader bitmap_;
  bool hasBitmap_ = false;
  bool rootSeen_ = false;
  std::string label_;
  std::uint64_t files_ = 0;

  CFileSystemNode* normal_ = nullptr;
  CFileSystemNode* unnormal_ = nullptr;
  std::deque<PendingDirectory> queue_;
  std::unordered_set<std::uint32_t> read_;  // directory clusters already read
  std::vector<UncertainFile> uncertain_;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> deletedStarts_;  // first cluster, clusters
  std::size_t folders_ = 0;
  std::uint32_t folderNumber_ = 1;
};

CExFatAnalysis::CExFatAnalysis(const ExFatAnalysisInput& input)
    : in_(input),
      part_(*input.partition),
      device_(input.device),
      bps_(input.bytesPerSector),
      heapLba_(input.partition->clusterBase),
      spc_(input.partition->clusterSectors),
      clusterBytes_(std::uint64_t{input.partition->clusterSectors} * input.bytesPerSector),
      unit_(std::min(input.partition->clusterSectors, exfat_limits::kMaxUnitSectors)),
      unitsPerCluster_(unit_ ? input.partition->clusterSectors / unit_ : 0),
      probe_(input.request.mode == AnalysisMode::kProbe) {
  const std::uint64_t end = part_.partitionStart + part_.totalSectors;
  if (spc_ != 0 && end > heapLba_)
    clusterCount_ =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(part_.clusterCount, (end - heapLba_) / spc_));
  fat_ = CRegionReader(device_, part_.fatLba,
                       std::min(part_.fatSectors * bps_, (std::uint64_t{clusterCount_} + 2) * 4), bps_);
}

CExFatAnalysis::~CExFatAnalysis() {
  ReleaseTree(normal_);
  ReleaseTree(unnormal_);
}

bool CExFatAnalysis::Cancelled() {
  if (!cancelled_ && in_.sink && in_.sink->PumpMessages() == -1)
    cancelled_ = true;
  return cancelled_;
}

void CExFatAnalysis::Report(std::uint64_t position) {
  if (in_.sink && !probe_)
    in_.sink->Progress(in_.request.progressBase + std::min(position, in_.request.progressShare), 0);
}

std::optional<std::vector<ClusterRun>> CExFatAnalysis::Clusters(std::uint32_t first, std::uint64_t bytes,
                                                                bool noFatChain, bool deleted, bool directory,
                                                                bool* fromFreeClusters) {
  std::vector<ClusterRun> runs;
  const std::uint64_t need =
      bytes == kUntilChainEnds
          ? std::min<std::uint64_t>(clusterCount_, exfat_limits::kMaxDirectoryBytes / clusterBytes_ + 1)
          : bytes / clusterBytes_ + (bytes % clusterBytes_ != 0);
  if (need == 0)
    return runs;
  if (!ValidCluster(first) || need > clusterCount_ || (deleted && Allocated(first)))
    return std::nullopt;
  auto add = [&](std::uint32_t c) {
    if (!runs.empty() && runs.back().first + runs.back().count == c)
      ++runs.back().count;
    else
      runs.push_back({c, 1});
  };
  if (noFatChain) {
    if (first - 2 + need > clusterCount_)
      return std::nullopt;
    runs.push_back({first, need});
    return runs;
  }
  // Down the chain; a cluster met twice ends it.
  std::unordered_set<std::uint32_t> seen;
  std::uint64_t taken = 0;
  bool whole = true;
  for (std::uint32_t c = first; taken < need;) {
    if (seen.contains(c) || (deleted && Allocated(c))) {
      whole = false;
      break;
    }
    seen.insert(c);
    add(c);
    ++taken;
    if (taken == need)
      break;
    c = NextCluster(c);
    if (c == 0) {
      whole = bytes == kUntilChainEnds;
      break;
    }
  }
  // A live directory keeps what its chain gave before it ended or looped; a live file must be whole.
  if (whole || (directory && !deleted && !runs.empty()))
    return runs;
  if (!deleted)
    return std::nullopt;
  // The chain of a deleted file is gone: its bytes are taken from the free clusters from the first on
  // (contiguous without a bitmap).
  if (fromFreeClusters)
    *fromFreeClusters = true;
  runs.clear();
  taken = 0;
  for (std::uint64_t c = first; taken < need; ++c) {
    if (!ValidCluster(c))
      return std::nullopt;
    if (Allocated(static_cast<std::uint32_t>(c)))
      continue;
    add(static_cast<std::uint32_t>(c));
    ++taken;
  }
  return runs;
}

std::unique_ptr<StoredRunList> CExFatAnalysis::ToRuns(const std::vector<ClusterRun>& clusters) const {
  CFATDataRunList runs;
  for (const ClusterRun& r : clusters)
    runs.Append({static_cast<std::int64_t>(std::uint64_t{r.first - 2} * unitsPerCluster_),
                 r.count * unitsPerCluster_});
  std::optional<StoredRunList> stored = ToStored(runs);
  return stored ? std::make_unique<StoredRunList>(std::move(*stored)) : nullptr;
}

std::unique_ptr<StoredRunList> CExFatAnalysis::ToValidRuns(const std::vector<ClusterRun>& clusters,
                                                           std::uint64_t valid, std::uint64_t size) const {
  const std::uint64_t unitBytes = std::uint64_t{unit_} * bps_;
  const std::uint64_t wanted = valid / unitBytes + (valid % unitBytes != 0);
  const std::uint64_t total = size / unitBytes + (size % unitBytes != 0);
  CFATDataRunList runs;
  std::uint64_t data = 0;
  for (const ClusterRun& r : clusters) {
    if (data == wanted)
      break;
    const std::uint64_t n = std::min(wanted - data, r.count * unitsPerCluster_);
    runs.Append({static_cast<std::int64_t>(std::uint64_t{r.first - 2} * unitsPerCluster_), n});
    data += n;
  }
  if (total > data)
    runs.Append({DataRun::kSparseStart, total - data});
  std::optional<StoredRunList> stored = ToStored(runs);
  return stored ? std::make_unique<StoredRunList>(std::move(*stored)) : nullptr;
}

bool CExFatAnalysis::ReadDirectory(const std::vector<ClusterRun>& clusters,
                                   std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  for (const ClusterRun& r : clusters) {
    for (std::uint64_t i = 0; i < r.count; ++i) {
      const auto c = static_cast<std::uint32_t>(r.first + i);
      if (read_.contains(c) || bytes.size() + clusterBytes_ > exfat_limits::kMaxDirectoryBytes)
        return !bytes.empty();
      read_.insert(c);
      const std::size_t at = bytes.size();
      bytes.resize(at + clusterBytes_, 0);
      // Clusters of up to 32 MiB are read in pieces.
      const std::uint64_t pieceSectors =
          std::max<std::uint64_t>(1, std::min<std::uint64_t>(spc_, kReadPieceBytes / bps_));
      for (std::uint64_t s = 0; s < spc_; s += pieceSectors) {
        const std::uint64_t n = std::min<std::uint64_t>(pieceSectors, spc_ - s);
        device_->Read(bytes.data() + at + s * bps_, ClusterLba(c) + s, n, bps_);
      }
    }
  }
  return !bytes.empty();
}

void CExFatAnalysis::Place(CFileNode* node, CFATFileAttribute& properties) const {
  properties.SetVolumeGeometry(heapLba_, static_cast<std::uint8_t>(unit_));
  node->volumeBase = heapLba_;
  node->sectorsPerCluster = unit_;
}

CFileNode* CExFatAnalysis::MakeFolder(const std::string& name) {
  auto node = std::make_unique<CFileNode>();
  auto properties = CFATFileAttribute::MakeSyntheticFolder(name, file_state::kFatSynthetic);
  properties->SetClusters(0, CFATFileAttribute::kNoParentCluster);
  Place(node.get(), *properties);
  node->properties = properties.release();
  return node.release();
}

void CExFatAnalysis::TakeEntries(ByteSpan bytes, CFileNode* folder, std::uint32_t folderCluster,
                                 bool parentDeleted, ExFatVolumeEntries* volume) {
  const std::uint64_t volumeBytes = std::uint64_t{clusterCount_} * clusterBytes_;
  ParseExFatEntries(bytes, true, volume, [&](const ExFatFileEntry& e) {
    if (e.dataLength > volumeBytes)
      return true;  // larger than the volume: not a real set
    const bool deleted = e.deleted || parentDeleted;
    auto properties = std::make_unique<CFATFileAttribute>();
    // A set whose checksum fails keeps its place and data but not its name.
    NameEntry(*properties,
              e.checksumOk && !e.name.empty() ? e.name : "Entry" + std::to_string(e.offset / 32));
    properties->SetAttributes(e.attributes);
    properties->SetTimes(e.created, e.modified, e.accessed);
    properties->SetState(deleted ? file_state::kDeleted : file_state::kExisting);
    properties->SetClusters(e.firstCluster, folderCluster);
    if (e.IsDirectory()) {
      if (probe_ || folders_ >= exfat_limits::kMaxFolders)
        return true;
      ++folders_;
      auto node = std::make_unique<CFileNode>();
      Place(node.get(), *properties);
      node->properties = properties.release();
      CFileNode* child = node.release();
      AddChild(folder, child);
      queue_.push_back({child, e.firstCluster, e.dataLength, e.noFatChain, deleted});
      return true;
    }
    properties->SetSize(e.dataLength);
    if (e.validLength < e.dataLength)
      properties->SetValidLength(e.validLength);
    const std::uint64_t need = e.dataLength / clusterBytes_ + (e.dataLength % clusterBytes_ != 0);
    bool uncertain = false;
    std::optional<ClusterLayout> chain;
    if (e.dataLength > 0) {
      bool fromFreeClusters = false;
      const auto clusters =
          Clusters(e.firstCluster, e.dataLength, e.noFatChain, deleted, false, &fromFreeClusters);
      if (!clusters)
        return true;
      const bool partlyValid = e.validLength < e.dataLength;
      std::unique_ptr<StoredRunList> runs =
          partlyValid ? ToValidRuns(*clusters, e.validLength, e.dataLength) : ToRuns(*clusters);
      if (!runs)
        return true;
      properties->SetStoredRunList(std::move(runs));
      // A contiguous file or a live chain is a complete record; a deleted chained file is read from
      // its chain or its first cluster on, a guess beyond that cluster until a check settles it.
      ConditionReport condition;
      if (e.noFatChain || !deleted) {
        condition.Pass();
      } else if (e.dataLength > clusterBytes_) {
        condition.Doubt("fragmented: contiguous guess");
        uncertain = !partlyValid;
        if (!fromFreeClusters) {
          chain.emplace();
          for (const ClusterRun& r : *clusters)
            chain->push_back({r.first, static_cast<std::uint32_t>(r.count)});
        }
      }
      properties->SetCondition(std::move(condition));
      if (deleted && !probe_)
        deletedStarts_.emplace_back(e.firstCluster, need);
    }
    ++files_;
    if (probe_)
      return true;
    auto node = std::make_unique<CFileNode>();
    Place(node.get(), *properties);

    node->properties = properties.release();
    if (uncertain)
      uncertain_.push_back({node.get(), e.firstCluster, need, std::move(chain)});
    AddChild(folder, node.release());
    return true;
  });
}

void CExFatAnalysis::ReadInto(const PendingDirectory& d, bool root) {
  const auto clusters = Clusters(d.first, d.length, d.noFatChain || d.length == 0, d.deleted, true);
  std::vector<std::uint8_t> bytes;
  if (!clusters || !ReadDirectory(*clusters, bytes))
    return;
  if (!root) {
    TakeEntries(bytes, d.folder, d.first, d.deleted, nullptr);
    return;
  }
  // The root names the bitmap before any file is weighed against it.
  ExFatVolumeEntries volume;
  ParseExFatEntries(bytes, false, &volume, [](const ExFatFileEntry&) { return true; });
  SetUpBitmap(volume);
  TakeEntries(bytes, d.folder, d.first, d.deleted, nullptr);
}

void CExFatAnalysis::SetUpBitmap(const ExFatVolumeEntries& volume) {
  // The root of this volume names the bitmap of its active FAT at a cluster of the heap.
  const std::size_t which = (part_.flags & exfat_evidence::kSecondFatActive) != 0 ? 1 : 0;
  for (std::size_t k : {which, 1 - which}) {
    const std::uint64_t needed = (std::uint64_t{clusterCount_} + 7) / 8;
    if (!volume.bitmapSeen[k] || !ValidCluster(volume.bitmapCluster[k]) || volume.bitmapLength[k] < needed)
      continue;
    rootSeen_ = true;
    hasBitmap_ = true;
    bitmap_ = CRegionReader(device_, ClusterLba(volume.bitmapCluster[k]), needed, bps_);
    break;
  }
  label_ = volume.label;
}

void CExFatAnalysis::RebuildUncertain() {
  if (uncertain_.empty())
    return;
  std::function<bool(std::uint32_t)> inUse;
  if (hasBitmap_)
    inUse = [this](std::uint32_t c) { return Allocated(c); };
  CFragmentLayouts layouts(clusterCount_, std::move(inUse));
  for (const std::uint32_t c : read_)
    layouts.AddDirectoryCluster(c);
  for (const auto& [first, clusters] : deletedStarts_)
    layouts.AddStart(first, clusters);
  layouts.Seal();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(fragment_limits::kMaxRebuildMilliseconds);
  const ClusterGeometry volume{device_, heapLba_, spc_, bps_, heapLba_ + std::uint64_t{clusterCount_} * spc_};
  for (const UncertainFile& f : uncertain_) {
    if (Cancelled())
      return;
    // The chain the FAT still holds comes first: the drivers leave it when they free a file.
    std::vector<ClusterLayout> candidates;
    if (f.chain)
      candidates.push_back(*f.chain);
    for (ClusterLayout& c : layouts.Candidates(f.first, f.clusters))
      if (std::find(candidates.begin(), candidates.end(), c) == candidates.end())
        candidates.push_back(std::move(c));
    if (candidates.empty())
      continue;
    auto& properties = static_cast<CFATFileAttribute&>(*f.node->properties);
    std::string extension = properties.GetExtension() ? properties.GetExtension() : "";
    if (!extension.empty() && extension.front() == '.')
      extension.erase(0, 1);
    const char* guess = f.chain                         ? "deleted: its chain may have been reused"
                        : candidates.front().size() > 1 ? "fragmented: rebuilt from free clusters"
                                                        : "fragmented: contiguous guess";
    LayoutChoice choice =
        ChooseLayout(layouts, candidates, {f.first, f.clusters, properties.GetSize(), extension}, volume,
                     in_.content, guess, deadline);
    std::vector<ClusterRun> runs;
    for (const ClusterSpan& span : choice.layout)
      runs.push_back({span.first, span.count});
    if (auto stored = ToRuns(runs)) {
      properties.SetStoredRunList(std::move(stored));
      properties.SetCondition(std::move(choice.condition));
    }
  }
}

void CExFatAnalysis::DrainQueue() {
  while (!queue_.empty() && !Cancelled()) {
    const PendingDirectory d = queue_.front();
    queue_.pop_front();
    ReadInto(d, false);
  }
}

void CExFatAnalysis::LostDirectories() {
  const std::uint64_t end = heapLba_ + std::uint64_t{clusterCount_} * spc_;
  const auto first = std::lower_bound(in_.directorySectors.begin(), in_.directorySectors.end(), heapLba_);
  const auto last = std::lower_bound(first, in_.directorySectors.end(), end);
  // The clusters of the recorded sectors that no walk has read, in order.
  std::vector<std::uint32_t> clusters;
  for (auto it = first; it != last; ++it) {
    const auto c = static_cast<std::uint32_t>((*it - heapLba_) / spc_ + 2);
    if (!read_.contains(c) && (clusters.empty() || clusters.back() != c))
      clusters.push_back(c);
  }
  const std::uint64_t maxGroup = std::max<std::uint64_t>(1, exfat_limits::kMaxDirectoryBytes / clusterBytes_);
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < clusters.size() && !Cancelled();) {
    // Adjacent clusters are read as one directory, so that a set crossing from one to the next holds.
    std::size_t j = i + 1;
    while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1 && j - i < maxGroup)
      ++j;
    std::vector<ClusterRun> group;
    for (std::size_t k = i; k < j; ++k) {
      if (!read_.contains(clusters[k]))
        group.push_back({clusters[k], 1});
    }
    const std::uint32_t head = clusters[i];
    i = j;
    if (group.empty() || !ReadDirectory(group, bytes))
      continue;
    CFileNode* folder = MakeFolder("Folder" + std::to_string(folderNumber_));
    TakeEntries(bytes, folder, head, false, nullptr);
    DrainQueue();
    if (folder->firstChild) {
      ++folderNumber_;
      AddChild(unnormal_, folder);
    } else {
      ReleaseTree(folder);
    }
    Report(in_.request.progressShare * i / clusters.size());
  }
}

TreeBuild CExFatAnalysis::Run() {
  if (!device_ || spc_ == 0 || unit_ == 0 || clusterCount_ == 0 || (bps_ != 512 && bps_ != 4096))
    return {};
  unnormal_ = MakeResultFolder("Unnormal Files", kFsExFat, heapLba_, unit_);
  normal_ = MakeResultFolder("Normal Files", kFsExFat, heapLba_, unit_);
  ReadInto({normal_, part_.rootCluster, kUntilChainEnds, false, false}, true);
  if (probe_) {
    TreeBuild probe;
    probe.probe.rootHasDirectories = rootSeen_;
    probe.probe.fileCount = files_;
    return probe;
  }
  DrainQueue();
  if (!cancelled_)
    LostDirectories();
  if (!cancelled_)
    RebuildUncertain();
  RemoveEmptyFolders(normal_);
  RemoveEmptyFolders(unnormal_);
  Report(in_.request.progressShare);
  for (CFileSystemNode* r : {normal_, unnormal_})
    r->SetLabel(label_);
  if (!normal_->firstChild && !unnormal_->firstChild)
    return {};
  TreeBuild build;
  build.roots = {TreePtr(normal_), TreePtr(unnormal_)};
  normal_ = unnormal_ = nullptr;
  return build;
}

}  // namespace

TreeBuild AnalyseExFatPartition(const ExFatAnalysisInput& input) {
  if (!input.partition)
    return {};
  CExFatAnalysis analysis(input);
  return analysis.Run();
}

}  // namespace korvex
