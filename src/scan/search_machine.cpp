// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/search_machine.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "storage/volume.h"

namespace korvex {

int CSearchMachine::Start(iSearch* sink, std::int32_t rangeMode, std::uint64_t rangeStart,
                          std::uint64_t rangeLength) {
  if (!sink || !device_)
    return 0;
  sink_ = sink;
  rangeMode_ = rangeMode;
  rangeStart_ = rangeStart;
  rangeLength_ = rangeLength;
  unreadableSectors_ = 0;
  interrupted_ = false;
  done_ = 0;
  candidates_.clear();

  std::thread worker;
  try {
    worker = std::thread([this] { ScanThread(); });
  } catch (const std::system_error&) {
    return 0;
  }
  CBlockingPump blocking;
  (pump_ ? pump_ : &blocking)->WaitUntilDone(done_);
  worker.join();

  for (IFileSystemSearchController* controller : controllers_)
    controller->CollectCandidates(candidates_, device_);
  RankCandidates(candidates_);
  sink_->SetCandidates(candidates_);
  return 1;
}

CSearchMachine::ResultTree CSearchMachine::BuildResultTree(CSearchedPartitionInfo* info, iSearch* sink,
                                                           AnalysisMode mode, std::uint64_t progressShare) {
  sink_ = sink;
  TreePtr root(new CFileSystemNode);
  auto folder = CFATFileAttribute::MakeSyntheticFolder("", file_state::kFatSynthetic);
  folder->SetClusters(1, 1);
  root->properties = folder.release();

  const bool rawOnly =
      info && (info->type == kFsRaw || (mode == AnalysisMode::kChosen && info->type != kFsUnknown &&
                                        !IsAnalysedFileSystem(static_cast<std::int32_t>(info->type))));
  if (rawOnly) {
    const SectorRange range =
        info->type == kFsRaw ? SectorRange{} : SectorRange::Of(info->partitionStart, info->totalSectors);
    TreePtr raw = rawTreeBuilder_ && rawFileList_ ? rawTreeBuilder_(*rawFileList_, sink, range) : nullptr;
    if (raw && raw->firstChild)
      AddChild(root.get(), raw.release());
    return {std::move(root), {}};
  }

  auto accepts = [&](IFileSystemSearchController* c) {
    return info && c->Accepts(static_cast<std::int32_t>(info->type));
  };
  auto it = std::find_if(controllers_.begin(), controllers_.end(), accepts);
  if (it == controllers_.end())
    return {};
  TreeBuildRequest request;
  request.mode = mode;
  request.progressBase = totalBlocks_.load();
  request.progressShare = progressShare;
  TreeBuild build = (*it)->BuildTree(info, device_, sink, request);
  auto& [first, second] = build.roots;
  // Roots that bring nothing are released with the build; each used one becomes the root's first
  // child, so the second ends up in front of the first.
  const bool firstUsed = first && first->firstChild;
  const bool secondUsed = second && second->firstChild;
  if (!firstUsed && !secondUsed)
    return {nullptr, build.probe};
  if (firstUsed)
    AddChild(root.get(), first.release());
  if (secondUsed)
    AddChild(root.get(), second.release());
  return {std::move(root), build.probe};
}

void CSearchMachine::RestorePosition(std::uint64_t resumeBlock, std::uint64_t totalBlocks, bool interrupted) {
  interrupted_ = interrupted;
  resumeBlock_ = interrupted ? resumeBlock : 0;
  totalBlocks_ = totalBlocks;
  progressTotal_ = partitionSearch_ ? totalBlocks : totalBlocks + totalBlocks / 5;
  unreadableSectors_ = 0;
}

void CSearchMachine::ScanThread() {
  cache_.SetInner(device_);
  cache_.InitCache();
  for (auto* c : controllers_)
    c->Attach(&cache_);
  for (auto* c : controllers_)
    c->SetBlockSectors(kBlockSectors);
  for (auto* c : controllers_)
    c->Begin(resumeBlock_ != 0);

  const std::uint64_t sectors = cache_.GetSectorCount();
  const std::uint64_t span = rangeMode_ ? rangeLength_ : sectors;
  const std::uint64_t totalBlocks = span / kBlockSectors + (span % kBlockSectors != 0 ? 1 : 0);
  const std::uint64_t firstBlock = rangeMode_ ? (rangeStart_ + 1) / kBlockSectors : 0;
  totalBlocks_ = totalBlocks;
  progressTotal_ = partitionSearch_ ? totalBlocks : totalBlocks + totalBlocks / 5;
  sink_->SetRange(0, progressTotal_);
  sink_->SetStopRequested(0);

  FoundCounters* found = sink_->GetFoundCounters();
  bool stopped = false;
  for (std::uint64_t k = resumeBlock_; k < totalBlocks; ++k) {
    if (sink_->IsStopRequested()) {
      stopped = true;
      resumeBlock_ = k;
      break;
    }
    const std::uint64_t block = firstBlock + k;
    const std::uint64_t first = block * kBlockSectors;
    // A block at or past the device's end (a range reaching beyond it) has nothing to show.
    if (first < sectors && cache_.LoadBlock(block)) {
      if (const std::uint64_t unreadable = cache_.LastUnreadableSectors()) {
        unreadableSectors_ += unreadable;
        sink_->SetUnreadableSectors(unreadableSectors_);
      }
      const std::uint64_t count = std::min<std::uint64_t>(kBlockSectors, sectors - first);
      // The cache holds exactly this block: the controllers read it in place, without a copy.
      const std::uint8_t* bytes = cache_.GetCache();
      for (auto* c : controllers_) {
        try {
          c->ProcessBlock(bytes, first, count, found);
        } catch (...) {
          break;  // the other controllers miss this block; the scan goes on
        }
      }
    }
    sink_->Progress(k, 0);
  }

  for (auto* c : controllers_)
    c->Finish(sink_);
  // Only a stop that ended the loop early leaves a scan to resume: one asked after the last block
  // comes too late, and the scan is finished.
  interrupted_ = stopped;
  if (!stopped)
    resumeBlock_ = 0;
  done_ = 1;
  done_.notify_all();
}

}  // namespace korvex
