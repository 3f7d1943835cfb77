// SPDX-License-Identifier: GPL-3.0-or-later
// CSearchMachine reads a device once, in blocks of 1000 sectors on a worker thread, shows every block
// to its controllers in order, honours stop requests between blocks so that a scan can be resumed,
// and afterwards collects and ranks the lost-partition candidates.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "scan/partition_info.h"
#include "scan/scan_options.h"
#include "scan/search_controller.h"
#include "scan/search_sink.h"
#include "storage/device.h"
#include "storage/sector_range.h"

namespace korvex {

// Where a run of the machine ended, for the summaries of the front ends.
struct ScanPosition {
  bool interrupted = false;       // stopped before its last block
  std::uint64_t resumeBlock = 0;  // the block it halted at
  std::uint64_t unreadableSectors = 0;
};

class CSearchMachine : public IContainerofFileSystemSearchController {
 public:
  static constexpr std::uint32_t kBlockSectors = CStorageDeviceWithCache::kBlockSectors;

  CSearchMachine() = default;
  CSearchMachine(const CSearchMachine&) = delete;
  CSearchMachine& operator=(const CSearchMachine&) = delete;

  // Appends a controller; the machine does not own it.
  void AddController(IFileSystemSearchController* controller) override { controllers_.push_back(controller); }
  void SetDevice(IDevice* device) { device_ = device; }
  IDevice* GetDevice() const { return device_; }
  void SetRawFileList(RawFileList* list) { rawFileList_ = list; }
  RawFileList* GetRawFileList() const { return rawFileList_; }
  // How the calling thread waits while the worker runs; the blocking pump when none is set.
  void SetMessagePump(IMessagePump* pump) { pump_ = pump; }

  // Where the next run starts: block `block` of the range (0 for a fresh scan). A resumed scan keeps
  // what its controllers had gathered, loaded from a recovery state.
  void SetResumeBlock(std::uint64_t block) { resumeBlock_ = block; }
  // A lost-partition search has no tree-building share after the scan on its progress scale.
  void SetPartitionSearch(bool partitionSearch) { partitionSearch_ = partitionSearch; }
  bool IsPartitionSearch() const { return partitionSearch_; }
  // Takes up the position of a run kept in a recovery state, as if that run had just ended here.
  void RestorePosition(std::uint64_t resumeBlock, std::uint64_t totalBlocks, bool interrupted);

  // One run over the device (or over [rangeStart, rangeStart + rangeLength) when rangeMode is
  // nonzero), from the resume block on. Waits through the pump, then collects and ranks the
  // candidates and hands them to the sink. 0 when the worker cannot be started.
  int Start(iSearch* sink, std::int32_t rangeMode, std::uint64_t rangeStart, std::uint64_t rangeLength);

  // Where the last run stands; written by the worker, readable from any thread.
  // The block a stopped run halted at (the resume block of the next run); 0 after a finished run.
  std::uint64_t ResumeBlock() const { return resumeBlock_.load(); }
  // Blocks of 1000 sectors in the scanned range.
  std::uint64_t TotalBlocks() const { return totalBlocks_.load(); }
  // The progress scale: the blocks, plus a fifth for the tree builds after a lost-file scan.
  std::uint64_t ProgressTotal() const { return progressTotal_.load(); }
  // Sectors of the run that could not be read (they were shown as zeros).
  std::uint64_t UnreadableSectors() const { return unreadableSectors_.load(); }
  // The run ended on a stop request before its last block.
  bool Interrupted() const { return interrupted_.load(); }
  ScanPosition Position() const { return {Interrupted(), ResumeBlock(), UnreadableSectors()}; }

  // Builds the tree of the carved files of the RAW list that start in a range (the carving layer
  // supplies it, as the machine sits below it).
  using RawTreeBuilderFunction = std::function<TreePtr(const RawFileList&, iSearch*, SectorRange)>;
  void SetRawTreeBuilder(RawTreeBuilderFunction builder) { rawTreeBuilder_ = std::move(builder); }

  // What BuildResultTree gives back: the tree of found files under a new synthetic root (null when
  // nothing was found), and what a probe found.
  struct ResultTree {
    TreePtr root;
    ProbeOutcome probe;
  };
  // The tree of found files of a candidate or partition: the carved files for type 8, else the two
  // folders that the first controller accepting the type builds, with `mode` and `progressShare`
  // units of progress after the scan's blocks. A chosen partition of a file system whose files are not
  // analysed (ext2/3/4) gives the carved files that start inside it.
  ResultTree BuildResultTree(CSearchedPartitionInfo* info, iSearch* sink, AnalysisMode mode,
                             std::uint64_t progressShare);

  const CandidateList& Candidates() const { return candidates_; }
  CandidateList& Candidates() { return candidates_; }
  const std::vector<IFileSystemSearchController*>& Controllers() const { return controllers_; }

 private:
  void ScanThread();

  std::vector<IFileSystemSearchController*> controllers_;
  IDevice* device_ = nullptr;
  RawFileList* rawFileList_ = nullptr;
  IMessagePump* pump_ = nullptr;
  CandidateList candidates_;
  iSearch* sink_ = nullptr;
  std::atomic<std::int32_t> done_{0};
  CStorageDeviceWithCache cache_;
  std::int32_t rangeMode_ = 0;
  std::uint64_t rangeStart_ = 0;
  std::uint64_t rangeLength_ = 0;
  RawTreeBuilderFunction rawTreeBuilder_;
  bool partitionSearch_ = false;
  std::atomic<std::uint64_t> resumeBlock_{0};
  std::atomic<std::uint64_t> totalBlocks_{0};
  std::atomic<std::uint64_t> progressTotal_{0};
  std::atomic<std::uint64_t> unreadableSectors_{0};
  std::atomic<bool> interrupted_{false};
};

}  // namespace korvex
