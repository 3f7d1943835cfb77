// SPDX-License-Identifier: GPL-3.0-or-later
// CExFatSearchController: the exFAT member of the scan's controllers. During the scan it records the
// sectors that are exFAT boot sectors and those that are directory sectors (entry sets that pass their
// checksums); after it, it turns the boot sectors into candidates checked against both boot regions,
// the FAT and the root's bitmap entry, and analyses a chosen one into "Normal Files" and "Unnormal Files".
// It works in the device's sectors, 512 or 4096 bytes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fat/fragment_layout.h"
#include "scan/search_controller.h"
#include "scan/search_sink.h"

namespace korvex {

class CExFatSearchController : public IFileSystemSearchController {
 public:
  static constexpr std::size_t kMaxDirectoryRecords = 1u << 23;
  static constexpr std::size_t kMaxBootRecords = 4096;

  void Attach(IDevice* device) override;
  void SetBlockSectors(std::uint32_t sectors) override { blockSectors_ = sectors; }
  void Begin(bool resumed) override;
  void Finish(iSearch*) override {}
  int ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                   FoundCounters* found) override;
  std::int32_t GetKind() override { return kControllerExFat; }
  // Reads the boot regions, FAT start and root of every recorded boot sector's volume (as a main and as
  // a backup boot sector) through `device`, and appends the volumes that a boot region confirms. Of two
  // readings 12 sectors apart the one with less evidence is dropped.
  void CollectCandidates(CandidateList& candidates, IDevice* device) override;
  void SetRawFileList(RawFileList*) override {}
  // The boot-sector LBAs (count u32, each u64), then the directory-sector LBAs likewise.
  void Save(IByteStream& stream) override;
  void Load(IByteStream& stream) override;
  // Analyses `info` on a worker thread while the pump waits: the pair of result folders or nulls, and
  // what a probe found.
  TreeBuild BuildTree(CSearchedPartitionInfo* info, IDevice* device, iSearch* sink,
                      const TreeBuildRequest& request) override;
  int Accepts(std::int32_t fileSystemType) override;

  void SetMessagePump(IMessagePump* pump) { pump_ = pump; }
  // The check that chooses between the layouts of deleted chained files (none: never checked whole).
  void SetContentCheck(FileContentCheck content) { content_ = std::move(content); }

  const std::vector<std::uint64_t>& BootSectors() const { return boots_; }
  const std::vector<std::uint64_t>& DirectorySectors() const { return directories_; }

 private:
  IDevice* device_ = nullptr;
  std::uint64_t deviceSectors_ = 0;
  std::uint32_t bytesPerSector_ = 512;
  std::uint32_t blockSectors_ = 0;
  IMessagePump* pump_ = nullptr;
  FileContentCheck content_;
  std::vector<std::uint64_t> boots_;        // sorted
  std::vector<std::uint64_t> directories_;  // sorted
};

}  // namespace korvex
