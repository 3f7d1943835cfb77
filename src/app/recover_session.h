// SPDX-License-Identifier: GPL-3.0-or-later
// One recover session for both front ends: the scan of a target (or a recovery state loaded instead),
// the result roots held under one device root, the state saved, the files chosen by a filter or by the
// user, and the save of the chosen files with a record of each. Progress and cancel go through the
// caller's sinks: iSearch for the scan and the builds, ICallback for states, IFileRecoverCallback for
// the save. The front ends do the asking, the opening of targets and the printing between the steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/found_files.h"
#include "app/lost_file_scan.h"
#include "app/recover_choice.h"
#include "app/result_building.h"
#include "app/scan_state.h"
#include "model/file_condition.h"
#include "output/file_recover_callback.h"

namespace korvex {

class CFileNode;
class CFileSystemNode;
class ICallback;
class IFileRecoverCallback;
class IMessagePump;
class iSearch;

// The device root of a found tree: a folder named `description` (the target or the state's device
// text) holding the trees of `roots` in their order, with the tree's totals computed. The trees move
// under it; the roots keep their names, types and tree pointers.
TreePtr MakeDeviceRoot(std::string_view description, std::vector<ResultRoot>& roots);

// The results a scan is asked for: the lost files of the roots `from` selects or, when `partitions` is
// given, the trees of the lost partitions it names ("N[,M...]", "all" or "raw", as ChoosePartitions
// reads it).
struct ResultChoice {
  std::string partitions;
  ResultSource from = ResultSource::kAll;
};

enum class ScanOutcome { kBuilt, kNotStarted, kNoSuchPartition };

// One file the save handled.
struct RecoveredFile {
  std::string path;  // relative to the output folder; empty when no file could be created
  std::string name;  // the last part of the path; the name as found when no file was made
  std::string type;  // the extension of the name, upper case, without its dot
  std::uint64_t size = 0;
  std::uint64_t startSector = 0;
  RecoverResult status = kFailed;
  ConditionReport condition;  // of a written file; unchecked otherwise
  int error = 0;              // the errno that failed a failed file, when one did
};

// "written", "incomplete" (the file being written when the save was cancelled; nothing of it stays) or
// "failed".
const char* StatusName(RecoverResult status);

// What a save did.
struct RecoverOutcome {
  bool started = false;       // files were chosen and the save was not cancelled before it began
  bool ran = false;           // the output folder was made and the walk ran
  std::string outputFolder;   // its full path when it ran
  std::uint32_t written = 0;  // files
  std::uint32_t failed = 0;
  std::uint32_t incomplete = 0;
  std::uint64_t writtenBytes = 0;
  std::uint64_t unreadableSectors = 0;  // read as zeros
  ConditionCounts conditions;           // of the written files
  bool diskFull = false;                // stopped because the output's file system was full
  std::vector<RecoveredFile> files;
};

// Saves the checked files below `root`, read from `device`, below "Recovered Files" in `folder` and
// tallies them. Waits through `pump` (blocking when null). `progress.Begin` is the caller's.
RecoverOutcome RecoverCheckedFiles(CFileNode* root, IDevice* device, const std::string& folder,
                                   IFileRecoverCallback& progress, IMessagePump* pump);

class CRecoverSession {
 public:
  explicit CRecoverSession(std::uint32_t bytesPerSector = 512);
  ~CRecoverSession();
  CRecoverSession(const CRecoverSession&) = delete;
  CRecoverSession& operator=(const CRecoverSession&) = delete;

  // A fresh scan of `target` (results dropped first). False when it could not be started.
  bool Scan(const ScanTarget& target, iSearch& sink, IMessagePump* pump = nullptr,
            RecoveryMode mode = kLostFileRecovery);
  // Goes on with the stopped scan of `target` from `resumeBlock`, keeping the finds made so far.
  bool Resume(const ScanTarget& target, std::uint64_t resumeBlock, iSearch& sink,
              IMessagePump* pump = nullptr, RecoveryMode mode = kLostFileRecovery);
  // A fresh scan of `target` in the mode `choice` asks for, then the results it chooses.
  ScanOutcome ScanForResults(const ScanTarget& target, const ResultChoice& choice, iSearch& sink,
                             IMessagePump* pump = nullptr);
  // Reads the recovery state at `path` into the session (the drives must be listed), with controllers in
  // the saved drive's sectors: its target, its candidates and carved files, and its found tree under a
  // device root named from the saved device text. The error code and geometry come back; the tree stays
  // in the session.
  LoadedScanState Load(const std::string& path, ICallback* progress = nullptr);

  // Lost-file results: the result roots, those `from` selects kept, under a device root named after
  // the target. After a build the roots are listed by Roots() (they belong to the tree). Carved copies
  // of listed files are left out unless SetWithCopies(true) or only the carved files are kept;
  // CopiesLeftOut() says how many were.
  void BuildLostFiles(iSearch* sink, ResultSource from = ResultSource::kAll);
  void SetWithCopies(bool withCopies) { withCopies_ = withCopies; }
  bool WithCopies() const { return withCopies_; }
  std::uint64_t CopiesLeftOut() const { return copiesLeftOut_; }
  // Whether the tree holds lost-file results with carved files (built here or loaded from a state),
  // whose copies of listed files ShowCopies can show or leave out.
  bool HoldsLostFiles() const;
  // Lays the carved files of the held lost-file results out again, with or without the carved copies,
  // by the rule BuildLostFiles follows: the file-system roots and their check marks stay, the carved
  // root is made anew, and every root keeps its number (NameResultRoots). False when the tree holds
  // no lost-file results (the choice is kept for the next build). A front end drops its views first.
  bool ShowCopies(bool withCopies, iSearch* sink = nullptr);
  // Lost-partition results: the candidates that pass the probe, then "Raw Partition" of the target's
  // sectors. The list is the session's (Partitions()).
  const CandidateList& ProbePartitions(iSearch* sink);
  // After Load of a state without a tree: its candidates, then "Raw Partition" of `driveSectors`.
  const CandidateList& ListLoadedPartitions(std::uint64_t driveSectors);
  // The trees of the chosen partitions (indexes into Partitions()) under a new device root (none when
  // no tree could be built). Returns the files found in them.
  std::uint64_t BuildPartitions(const std::vector<std::size_t>& chosen, iSearch* sink);
  // The carved files alone as the tree (a state saved without its tree still has them).
  void HoldCarvedFiles();
  // Drops the found tree and the partitions; the scan stays (a stopped one can go on).
  void DropResults();
  // Drops the found tree alone (the partitions stay to be chosen again).
  void DropTree();

  // Saves the scan (with the found tree when `withTree`) to `path`. 0 or the stream's error code.
  std::uint32_t SaveState(const std::string& path, const std::string& targetPath, bool withTree,
                          ICallback* progress = nullptr);

  // Checks the files that pass `filter` and unchecks the others. The files and bytes chosen.
  std::pair<std::uint32_t, std::uint64_t> ChooseFiles(const FileFilter& filter);
  // Saves the checked files into `folder`: `progress.Begin` with the chosen totals first; nothing is
  // written when none is chosen or Begin answers that the user cancelled.
  RecoverOutcome Recover(const std::string& folder, std::uint32_t files, std::uint64_t bytes,
                         IFileRecoverCallback& progress, IMessagePump* pump = nullptr);

  CLostFileScan& Scanner() { return *scan_; }
  // The scan's machine: where the last run stands.
  const CSearchMachine& Machine() const { return scan_->Machine(); }
  const std::optional<ScanTarget>& Target() const { return target_; }
  CFileSystemNode* Tree() const { return tree_.get(); }
  const std::vector<ResultRoot>& Roots() const { return roots_; }
  const CandidateList& Partitions() const { return partitions_; }

 private:
  std::unique_ptr<CLostFileScan> scan_;
  std::optional<ScanTarget> target_;
  TreePtr tree_;
  std::vector<ResultRoot> roots_;  // the roots whose trees tree_ holds
  CandidateList partitions_;
  bool withCopies_ = false;
  std::uint64_t copiesLeftOut_ = 0;
  // The roots BuildLostFiles kept, or kAll for a loaded tree; none for partition results.
  std::optional<ResultSource> lostFilesFrom_;
};

}  // namespace korvex
