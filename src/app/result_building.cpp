// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/result_building.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "carving/jpeg_gap_carver.h"
#include "carving/raw_file_info.h"
#include "model/data_run_list.h"
#include "model/file_node.h"
#include "scan/candidate_set.h"
#include "scan/search_machine.h"

namespace korvex {

namespace {
constexpr std::size_t kLostFileCandidates = 10;
constexpr std::size_t kProbedCandidates = 20;
constexpr std::size_t kListedPartitions = 10;
constexpr std::uint32_t kTypeRaw = 8;

void NameRoot(CFileSystemNode* root, const std::string& name) {
  if (root && root->properties)
    root->properties->SetName(name.c_str());
}
}  // namespace

std::uint64_t CountFiles(CFileSystemNode* node) {
  std::uint64_t files = 0;
  WalkTree(node, [&](CFileNode* n) { files += n->IsFile() ? 1 : 0; });
  return files;
}

namespace {
// The device sector where the data of `file` starts and the number of its runs; nothing for a file
// without data on the device.
std::optional<std::pair<std::uint64_t, std::size_t>> DataStart(CFileNode* file) {
  if (!file->IsFile() || file->properties->GetSize() == 0)
    return std::nullopt;
  std::uint64_t base = 0;
  std::uint32_t unit = 0;
  const std::unique_ptr<IDataRunList> runs = file->properties->CreateDataRunList();
  if (!runs || runs->IsResident() || runs->Runs().empty() || !file->GetVolumeGeometry(base, unit) ||
      unit == 0)
    return std::nullopt;
  const DataRun& first = runs->Runs().front();
  if (first.IsSparse() || first.start < 0)
    return std::nullopt;
  return std::pair{base + static_cast<std::uint64_t>(first.start) * unit, runs->Runs().size()};
}

constexpr const char* kContiguousGuess = "fragmented: contiguous guess";
}  // namespace

std::unordered_set<std::uint64_t> ListedFileStarts(CFileSystemNode* tree) {
  std::unordered_set<std::uint64_t> starts;
  WalkTree(tree, [&](CFileNode* node) {
    if (const auto start = DataStart(node))
      starts.insert(start->first);
  });
  return starts;
}

std::size_t JudgeGuessesByCarvedFinds(CFileSystemNode* tree, const RawFileList& finds) {
  std::size_t judged = 0;
  WalkTree(tree, [&](CFileNode* node) {
    const auto start = DataStart(node);
    if (!start || start->second != 1)
      return;
    const ConditionReport& now = node->properties->GetCondition();
    if (now.condition != FileCondition::kUnchecked ||
        now.problems != std::vector<std::string>{kContiguousGuess})
      return;
    const CRawFileInfo* find = finds.FindByStart(start->first);
    // The same bytes only when the find is one piece of the file's very size.
    if (!find || find->secondPieceSector != 0 || find->size != node->properties->GetSize() ||
        find->condition.condition == FileCondition::kUnchecked)
      return;
    ConditionReport verdict;
    if (find->condition.condition == FileCondition::kIntact) {
      verdict.Pass();
    } else {
      verdict = find->condition;
      verdict.Doubt(kContiguousGuess);
    }
    node->properties->SetCondition(std::move(verdict));
    ++judged;
  });
  return judged;
}

namespace {

// The device sectors at which the files of every tree of `listing` start.
std::unordered_set<std::uint64_t> ListedFileStarts(const std::vector<CFileSystemNode*>& listing) {
  std::unordered_set<std::uint64_t> starts;
  for (CFileSystemNode* tree : listing)
    starts.merge(ListedFileStarts(tree));
  return starts;
}

}  // namespace

std::vector<ResultRoot> BuildLostFileResults(CSearchMachine& machine, iSearch* sink, bool withCopies,
                                             std::uint64_t* copiesLeftOut) {
  // The file-system trees are built first, so that the carved files they list are known before the
  // carved-file tree is made; the carved files still come first among the roots.
  std::vector<std::pair<TreePtr, std::uint32_t>> trees;
  const CandidateList& candidates = machine.Candidates();
  const bool stopped = machine.Interrupted();
  std::uint64_t share = 0;
  if (stopped) {
    const std::size_t first20 = std::min(candidates.size(), kProbedCandidates);
    const auto qualifying = static_cast<std::uint64_t>(
        std::count_if(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(first20),
                      [](const auto& c) { return QualifiesForLostFiles(*c); }));
    const std::uint64_t total = machine.ProgressTotal(), at = machine.ResumeBlock();
    share = qualifying && total > at ? (total - at) / qualifying : 0;
  } else {
    const std::uint64_t n = std::min(candidates.size(), kLostFileCandidates);
    const std::uint64_t total = machine.ProgressTotal(), blocks = machine.TotalBlocks();
    share = n && total > blocks ? (total - blocks) / n : 0;
  }
  const std::size_t walked = std::min(candidates.size(), kLostFileCandidates);
  for (std::size_t i = 0; i < walked; ++i) {
    CSearchedPartitionInfo& c = *candidates[i];
    if (!QualifiesForLostFiles(c))
      continue;
    TreePtr tree =
        machine.BuildResultTree(&c, stopped ? nullptr : sink, AnalysisMode::kAfterScan, share).root;
    if (tree && CountFiles(tree.get()) != 0)
      trees.emplace_back(std::move(tree), c.type);
  }

  std::vector<CFileSystemNode*> listing;
  for (const auto& [tree, type] : trees)
    listing.push_back(tree.get());
  // Damaged carved pictures are put together from their pieces once the trees are known: a find at the
  // start of a listed file is a copy of it, whose layout the file system gives.
  if (RawFileList* list = machine.GetRawFileList(); list && machine.GetDevice() && !stopped)
    JoinSplitPictures(*list, *machine.GetDevice(), ListedFileStarts(listing), sink);
  TreePtr carved = BuildCarvedFiles(machine, listing, withCopies, sink, copiesLeftOut);
  if (carved)
    trees.emplace(trees.begin(), std::move(carved), kTypeRaw);

  std::vector<ResultRoot> roots;
  for (auto& [tree, type] : trees) {
    CFileSystemNode* node = tree.get();
    roots.push_back({"", std::move(tree), node, type});
  }
  NameResultRoots(roots, machine);
  return roots;
}

TreePtr BuildCarvedFiles(CSearchMachine& machine, const std::vector<CFileSystemNode*>& listing,
                         bool withCopies, iSearch* sink, std::uint64_t* copiesLeftOut) {
  std::uint64_t leftOut = 0;
  RawFileList* list = machine.GetRawFileList();
  if (list) {
    for (CFileSystemNode* tree : listing)
      JudgeGuessesByCarvedFinds(tree, *list);
    leftOut =
        list->MarkListedCopies(withCopies ? std::unordered_set<std::uint64_t>{} : ListedFileStarts(listing));
  }
  if (copiesLeftOut)
    *copiesLeftOut = leftOut;
  CSearchedPartitionInfo raw;
  raw.type = kTypeRaw;
  raw.name = "Raw Files Folder";
  TreePtr carved = machine.BuildResultTree(&raw, sink, AnalysisMode::kChosen, 0).root;
  return carved && CountFiles(carved.get()) != 0 ? std::move(carved) : nullptr;
}

void NameResultRoots(std::vector<ResultRoot>& roots, CSearchMachine& machine) {
  // The carved files hold number 1 whenever anything was carved, copies included, so that every root
  // keeps its number (and the files their saved paths) whether copies or other roots are left out.
  const RawFileList* list = machine.GetRawFileList();
  std::size_t next = list && !list->Empty() ? 2 : 1;
  for (ResultRoot& root : roots) {
    root.name = "Found Files(" + std::to_string(root.fileSystemType == kTypeRaw ? 1 : next++) + ")";
    NameRoot(root.tree, root.name);
  }
}

CandidateList ProbeLostPartitions(CSearchMachine& machine, std::uint64_t deviceSectors, iSearch* /*sink*/) {
  const CandidateList& candidates = machine.Candidates();
  const std::size_t probed = std::min(candidates.size(), kProbedCandidates);
  const std::uint64_t share = probed ? machine.TotalBlocks() / 5 / probed : 0;
  CandidateList passing;
  for (std::size_t i = 0; i < probed && passing.size() < kListedPartitions; ++i) {
    CSearchedPartitionInfo& c = *candidates[i];
    if (!PassesProbe(c, machine.BuildResultTree(&c, nullptr, AnalysisMode::kProbe, share).probe))
      continue;
    auto copy = c.Clone();
    copy->name = "Partition" + std::to_string(passing.size() + 1);
    passing.push_back(std::move(copy));
  }
  passing.push_back(RawPartition(deviceSectors));
  return passing;
}

std::unique_ptr<CSearchedPartitionInfo> RawPartition(std::uint64_t sectors) {
  auto raw = std::make_unique<CSearchedPartitionInfo>();
  raw->type = kTypeRaw;
  raw->name = "Raw Partition";
  raw->totalSectors = sectors;
  return raw;
}

TreePtr BuildPartitionTree(CSearchMachine& machine, CSearchedPartitionInfo& partition, iSearch* sink) {
  TreePtr tree = machine.BuildResultTree(&partition, sink, AnalysisMode::kChosen, 0).root;
  NameRoot(tree.get(), partition.name);
  return tree;
}

}  // namespace korvex
