// SPDX-License-Identifier: GPL-3.0-or-later
// The interface of the FAT, NTFS and RAW controllers, which see every block of a scan, and of the
// container that takes them.
#pragma once

#include <cstdint>
#include <utility>

#include "model/file_node.h"
#include "scan/partition_info.h"

namespace korvex {

class IDevice;
class iSearch;
class IByteStream;
class RawFileList;
struct FoundCounters;

// The two folders a file-system analysis yields ("Normal Files" and "Unnormal Files"), or nulls.
using TreeRoots = std::pair<TreePtr, TreePtr>;

// What a tree build is for. The values are those the analyses have always used.
enum class AnalysisMode : std::int32_t {
  kProbe = 0,      // a quick check of a lost-partition candidate: counts, builds no tree
  kAfterScan = 1,  // the trees of the candidates a lost-file scan qualified
  kChosen = 2,     // a partition the user chose, or one of a loaded recovery state
};

// How one tree build runs: its purpose, and where its progress lies on the scan's scale (it goes on
// from `progressBase`, the scan's block count, for at most `progressShare` units).
struct TreeBuildRequest {
  AnalysisMode mode = AnalysisMode::kChosen;
  std::uint64_t progressBase = 0;
  std::uint64_t progressShare = 0;
};

// What a probe-mode analysis of one candidate found.
struct ProbeOutcome {
  bool rootHasDirectories = false;  // the FAT probe met a directory in the root
  bool tried = false;               // a file's content was checked
  bool passed = false;              // and it looked like its type
  std::uint64_t fileCount = 0;      // file entries the probe counted
};

// What a tree build gives back: the two folders (empty in probe mode) and what a probe found.
struct TreeBuild {
  TreeRoots roots;
  ProbeOutcome probe;
};

enum ControllerKind : std::int32_t {
  kControllerNtfs = 0,
  kControllerFat = 1,
  kControllerRaw = 2,
  kControllerExFat = 3,
  kControllerExt = 4,
};

class IFileSystemSearchController {
 public:
  virtual ~IFileSystemSearchController() = default;
  virtual void Attach(IDevice* device) = 0;
  virtual void SetBlockSectors(std::uint32_t sectors) = 0;
  // Start of a run. A fresh scan forgets the traces of the last one; a resumed one (`resumed`) keeps
  // what was gathered (loaded from a recovery state) and goes on collecting.
  virtual void Begin(bool resumed) = 0;
  virtual void Finish(iSearch* sink) = 0;
  // Examines `count` sectors starting at `first`; the bytes are valid only during the call. What it
  // finds is counted in `found` when given.
  virtual int ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                           FoundCounters* found) = 0;
  virtual std::int32_t GetKind() = 0;
  virtual void CollectCandidates(CandidateList& candidates, IDevice* device) = 0;
  virtual void SetRawFileList(RawFileList* list) = 0;
  virtual void Save(IByteStream& stream) = 0;
  virtual void Load(IByteStream& stream) = 0;
  // Everything else a resumed scan needs of what was gathered before the stop, beyond Save's record
  // (whose layout other readers know); LoadTraces replaces what Load set. Nothing by default.
  virtual void SaveTraces(IByteStream& stream) { (void)stream; }
  virtual void LoadTraces(IByteStream& stream) { (void)stream; }
  // Builds the trees of one candidate or partition on `device` (the attached one when null).
  virtual TreeBuild BuildTree(CSearchedPartitionInfo* info, IDevice* device, iSearch* sink,
                              const TreeBuildRequest& request) = 0;
  virtual int Accepts(std::int32_t fileSystemType) = 0;
};

class IContainerofFileSystemSearchController {
 public:
  virtual ~IContainerofFileSystemSearchController() = default;
  virtual void AddController(IFileSystemSearchController* controller) = 0;
};

}  // namespace korvex
