// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/recover_session.h"

#include <algorithm>

#include "common/text.h"
#include "model/file_node.h"
#include "model/root_node_info.h"
#include "output/recover_job.h"
#include "output/recovered_file_writer.h"
#include "scan/search_sink.h"
#include "state/rs_data.h"
#include "storage/volume.h"

namespace korvex {

// Roots A, B and C are added as C, then B in front of it, then A, which leaves the order A, B, C.
TreePtr MakeDeviceRoot(std::string_view description, std::vector<ResultRoot>& roots) {
  TreePtr root(new CFileSystemNode);
  root->properties = new root_node_info(description);
  // Each child goes in front: add the last first, so that they keep their order.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    // Roots without a tree are skipped. The release hands each tree to the device root, while the
    // root's tree pointer still names its tree.
    if (it->root)
      AddChild(root.get(), it->root.release());
  }
  // Totals are computed only once all the trees hang below the device root.
  ComputeTotals(root.get(), root.get());
  return root;
}

const char* StatusName(RecoverResult status) {
  // Any status other than kWritten and kCancelled reads as "failed".
  return status == kWritten ? "written" : status == kCancelled ? "incomplete" : "failed";
}

RecoverOutcome RecoverCheckedFiles(CFileNode* root, IDevice* device, const std::string& folder,
                                   IFileRecoverCallback& progress, IMessagePump* pump) {
  RecoverOutcome outcome;
  // Nothing starts when there is no tree or its root is unchecked; the outcome stays all zero,
  // with ran false.
  if (!root || root->GetCheckState() == kUnchecked)
    return outcome;
  RecoverJob job(&progress, device, root, folder);
  // A nonzero start result means the folder was made and the walk ran; unreadable sectors,
  // disk-full and the records are read either way.
  outcome.ran = job.Start(pump) != 0;
  if (outcome.ran)
    outcome.outputFolder = job.OutputFolder();
  outcome.unreadableSectors = job.UnreadableSectors();
  outcome.diskFull = job.DiskFull();
  for (const RecoveredFileRecord& r : job.Records()) {
    RecoveredFile file;
    file.path = r.path;
    // A file with a path takes its last component ("a/IMG_1.jpg" gives "IMG_1.jpg"); one without a
    // path keeps the name it was found under.
    file.name = r.path.empty() ? r.name : r.path.substr(r.path.rfind('/') + 1);
    // dot > 0 leaves a name such as ".profile" without a type, while "IMG_1.jpg" gets "JPG".
    if (const std::size_t dot = file.name.rfind('.'); dot != std::string::npos && dot > 0)
      file.type = AsciiUpper(std::string_view(file.name).substr(dot + 1));
    file.size = r.size;
    file.startSector = r.startSector;
    file.status = static_cast<RecoverResult>(r.result);
    file.error = r.error;
    // Only written files add bytes and conditions; any status that is neither written nor failed
    // counts as incomplete.
    if (file.status == kWritten) {
      outcome.written += 1;
      outcome.writtenBytes += r.size;
      file.condition = r.condition;
      outcome.conditions.Add(r.condition.condition);
      // The tree keeps what saving showed (the worker is done: no view reads it meanwhile).
      if (r.node && r.node->properties)
        r.node->properties->SetCondition(r.condition);
    } else if (file.status == kFailed) {
      outcome.failed += 1;
    } else {
      outcome.incomplete += 1;
    }
    outcome.files.push_back(std::move(file));
  }
  return outcome;
}

CRecoverSession::CRecoverSession(std::uint32_t bytesPerSector)
    : scan_(std::make_unique<CLostFileScan>(bytesPerSector)) {}

CRecoverSession::~CRecoverSession() = default;

bool CRecoverSession::Scan(const ScanTarget& target, iSearch& sink, IMessagePump* pump, RecoveryMode mode) {
  // Results of an earlier target are dropped before the scan, and target_ is set even when the run
  // cannot start.
  DropResults();
  target_ = target;
  return scan_->Run(target, sink, pump, mode);
}

bool CRecoverSession::Resume(const ScanTarget& target, std::uint64_t resumeBlock, iSearch& sink,
                             IMessagePump* pump, RecoveryMode mode) {
  // As in Scan, earlier results are dropped and target_ is set before the run resumes.
  DropResults();
  target_ = target;
  return scan_->Resume(target, resumeBlock, sink, pump, mode);
}

ScanOutcome CRecoverSession::ScanForResults(const ScanTarget& target, const ResultChoice& choice,
                                            iSearch& sink, IMessagePump* pump) {
  // A non-empty partition choice selects both the partition scan mode and the partition branch
  // below.
  const bool partitions = !choice.partitions.empty();
  if (!Scan(target, sink, pump, partitions ? kLostPartitionRecovery : kLostFileRecovery))
    return ScanOutcome::kNotStarted;
  if (!partitions) {
    BuildLostFiles(&sink, choice.from);
    return ScanOutcome::kBuilt;
  }
  // ProbePartitions drops results and lists the candidates with "Raw Partition" last, the layout
  // ChoosePartitions counts on; after a bad choice the scan and the probed list are still held.
  const std::optional<std::vector<std::size_t>> picked =
      ChoosePartitions(ProbePartitions(&sink), choice.partitions);
  if (!picked)
    return ScanOutcome::kNoSuchPartition;
  BuildPartitions(*picked, &sink);
  return ScanOutcome::kBuilt;
}

LoadedScanState CRecoverSession::Load(const std::string& path, ICallback* progress) {
  // Results are dropped before anything is read; when the saved sector size is 0 or none can be
  // read, the current scanner is kept.
  DropResults();
  // The controllers that take the saved records work in the sectors of the saved drive.
  if (const std::optional<ScanGeometry> saved = PeekScanGeometry(path); saved && saved->bytesPerSector != 0)
    scan_ = std::make_unique<CLostFileScan>(saved->bytesPerSector);
  LoadedScanState loaded = LoadScanState(path, *scan_, progress);
  // On error, target_ and tree_ stay as DropResults left them.
  if (loaded.error != 0)
    return loaded;
  target_ = loaded.target;
  tree_ = std::move(loaded.tree);
  // roots_ stays empty after a load, because DropResults cleared it and nothing here refills it.
  if (tree_) {
    // Only a lost-file scan saves its tree.
    lostFilesFrom_ = ResultSource::kAll;
    // The device root is named from the saved device text; the saved root's own properties are not kept.
    delete tree_->properties;
    tree_->properties = new root_node_info(tree_->deviceText);
  }
  return loaded;
}

void CRecoverSession::BuildLostFiles(iSearch* sink, ResultSource from) {
  DropTree();
  // Without the file-system roots nothing lists the files their carved copies repeat: the copies stay.
  const bool keepCopies = withCopies_ || from == ResultSource::kRaw;
  std::vector<ResultRoot> roots = BuildLostFileResults(scan_->Machine(), sink, keepCopies, &copiesLeftOut_);
  // Roots that `from` does not select are removed before the device root takes the rest.
  SelectRoots(roots, from);
  tree_ = MakeDeviceRoot(target_ ? target_->description : "", roots);
  // roots_ keeps the roots after their trees have moved under tree_, with their names, types and
  // tree pointers.
  roots_ = std::move(roots);
  lostFilesFrom_ = from;
}

namespace {

// Whether a result root holds the carved files ("All RAW Files" below it).
bool HoldsCarvedFiles(const CFileNode* root) {
  // Only the direct children of the root are looked at.
  for (const CFileNode* child = root->firstChild; child; child = child->nextSibling)
    if (child->IsFileSystemNode() && child->GetFileSystemCode() == kFsRaw)
      return true;
  return false;
}

}  // namespace

bool CRecoverSession::HoldsLostFiles() const {
  // Results from the file-system roots alone have no carved root to lay out again, and partition
  // results leave lostFilesFrom_ unset.
  return tree_ && lostFilesFrom_ && *lostFilesFrom_ != ResultSource::kFileSystems;
}

bool CRecoverSession::ShowCopies(bool withCopies, iSearch* sink) {
  // The choice is stored before the check, so a later BuildLostFiles follows it even when this
  // call returns false.
  withCopies_ = withCopies;
  if (!HoldsLostFiles())
    return false;
  // The roots in their order, the carved one released: it is made anew below.
  std::vector<ResultRoot> roots;
  // Every child is detached. Carved roots and children that are not file-system nodes are freed;
  // the others are kept with their files and check marks.
  while (CFileNode* child = tree_->firstChild) {
    RemoveChild(tree_.get(), child);
    if (!child->IsFileSystemNode() || HoldsCarvedFiles(child)) {
      ReleaseTree(child);
      continue;
    }
    auto* root = static_cast<CFileSystemNode*>(child);
    const auto known =
        std::find_if(roots_.begin(), roots_.end(), [&](const ResultRoot& r) { return r.tree == root; });
    // The type comes from roots_ when the root is known there. After Load, roots_ is empty, so the
    // type falls back to the code of the root's first child, else 0.
    const std::uint32_t type = known != roots_.end() ? known->fileSystemType
                               : root->firstChild && root->firstChild->IsFileSystemNode()
                                   ? root->firstChild->GetFileSystemCode()
                                   : 0;
    roots.push_back({"", TreePtr(root), root, type});
  }
  std::vector<CFileSystemNode*> listing;
  for (const ResultRoot& r : roots)
    listing.push_back(r.tree);
  // Without the file-system roots nothing lists the files their carved copies repeat: the copies stay.
  const bool keepCopies = withCopies_ || *lostFilesFrom_ == ResultSource::kRaw;
  // The carved root is rebuilt against the kept roots, so the copies it leaves out are those
  // repeating files that the kept roots list; when nothing is carved, no carved root is added.
  if (TreePtr carved = BuildCarvedFiles(scan_->Machine(), listing, keepCopies, sink, &copiesLeftOut_)) {
    CFileSystemNode* node = carved.get();
    // The carved root goes in front of the file-system roots.
    roots.insert(roots.begin(), {"", std::move(carved), node, kFsRaw});
  }
  // Names are assigned only once the list is complete.
  NameResultRoots(roots, scan_->Machine());
  // Back under the device root in their order, with the totals and the checked files counted again.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it)
    AddChild(tree_.get(), it->root.release());
  // The statistics are reset so the new totals are not added to the old ones; the walk then sums
  // checked files and bytes from each file's own mark.
  tree_->statistics = {};
  ComputeTotals(tree_.get(), tree_.get());
  WalkTree(tree_.get(), [&](CFileNode* n) {
    if (n->IsFile() && n->GetCheckState() == kChecked) {
      tree_->statistics.checkedFiles += 1;
      tree_->statistics.checkedBytes += n->properties->GetSize();
    }
  });
  roots_ = std::move(roots);
  return true;
}

const CandidateList& CRecoverSession::ProbePartitions(iSearch* sink) {
  DropResults();
  // Without a target there are 0 sectors to scan.
  partitions_ = ProbeLostPartitions(scan_->Machine(), target_ ? target_->SectorsToScan() : 0, sink);
  return partitions_;
}

const CandidateList& CRecoverSession::ListLoadedPartitions(std::uint64_t driveSectors) {
  partitions_.clear();
  // Clones leave the machine's candidates with the machine; the raw entry goes last, as
  // ChoosePartitions expects.
  for (const auto& c : scan_->Machine().Candidates())
    partitions_.push_back(c->Clone());
  partitions_.push_back(RawPartition(driveSectors));
  return partitions_;
}

std::uint64_t CRecoverSession::BuildPartitions(const std::vector<std::size_t>& chosen, iSearch* sink) {
  DropTree();
  std::vector<ResultRoot> roots;
  for (const std::size_t i : chosen) {
    // Indexes past the end of the list are skipped rather than failing the build.
    if (i >= partitions_.size())
      continue;
    CSearchedPartitionInfo& partition = *partitions_[i];
    // A partition whose tree cannot be built is left out.
    if (TreePtr tree = BuildPartitionTree(scan_->Machine(), partition, sink)) {
      CFileSystemNode* node = tree.get();
      roots.push_back({partition.name, std::move(tree), node, partition.type});
    }
  }
  // When no tree was built, tree_ stays empty (DropTree ran) and 0 files are returned.
  if (roots.empty())
    return 0;
  tree_ = MakeDeviceRoot(target_ ? target_->description : "", roots);
  roots_ = std::move(roots);
  return CountFiles(tree_.get());
}

void CRecoverSession::HoldCarvedFiles() {
  DropTree();
  // roots_ stays empty and lostFilesFrom_ unset, so HoldsLostFiles is false for this tree and
  // ShowCopies refuses it.
  tree_ = scan_->BuildRawTree(nullptr);
}

void CRecoverSession::DropResults() {
  DropTree();
  partitions_.clear();
}

void CRecoverSession::DropTree() {
  roots_.clear();
  tree_.reset();
  lostFilesFrom_.reset();
}

std::uint32_t CRecoverSession::SaveState(const std::string& path, const std::string& targetPath,
                                         bool withTree, ICallback* progress) {
  // Without a target there is nothing to save, so kRSWriteFailed is returned.
  if (!target_)
    return kRSWriteFailed;
  // When withTree is false the state is saved without the tree; a session with no tree passes null
  // either way.
  return SaveScanState(path, *scan_, *target_, withTree ? tree_.get() : nullptr, targetPath, progress);
}

std::pair<std::uint32_t, std::uint64_t> CRecoverSession::ChooseFiles(const FileFilter& filter) {
  // Without a tree, nothing is chosen: {0, 0}.
  return tree_ ? CheckFilesByFilter(tree_.get(), filter) : std::pair<std::uint32_t, std::uint64_t>{0, 0};
}

// Begin is called even when files is 0, so the callback still sees the totals; that case and a
// cancel both return a default outcome with started false.
RecoverOutcome CRecoverSession::Recover(const std::string& folder, std::uint32_t files, std::uint64_t bytes,
                                        IFileRecoverCallback& progress, IMessagePump* pump) {
  // A cancel before the start (a stopped scan) saves nothing: the output folder is not even made.
  if (progress.Begin(files, bytes) != 0 || files == 0)
    return {};
  // Without a target, the device passed is null.
  RecoverOutcome outcome =
      RecoverCheckedFiles(tree_.get(), target_ ? target_->device : nullptr, folder, progress, pump);
  // started is set only here, after Begin went ahead with files chosen, even when the job itself
  // could not run.
  outcome.started = true;
  return outcome;
}

}  // namespace korvex
