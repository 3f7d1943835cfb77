// SPDX-License-Identifier: GPL-3.0-or-later
// CExtSearchController: the ext2/3/4 member of the scan's controllers. During the scan it records where
// superblocks lie that pass their checks (the primary 1024 bytes into a volume, the backups at the
// starts of later block groups); after it, it reads each again whole, places its volume from the
// group the copy tells, and hands over one candidate per volume however many of its superblocks were
// seen. It analyses no files: a chosen ext volume gives the files found by their content in its range.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/search_controller.h"

namespace korvex {

class CExtSearchController : public IFileSystemSearchController {
 public:
  static constexpr std::size_t kMaxSuperblocks = 65536;

  void Attach(IDevice* device) override;
  void SetBlockSectors(std::uint32_t) override {}
  void Begin(bool resumed) override;
  void Finish(iSearch*) override {}
  int ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                   FoundCounters* found) override;
  std::int32_t GetKind() override { return kControllerExt; }
  // Reads every recorded superblock through `device` (the attached one when null) and appends one
  // candidate per volume, keyed by its start and UUID: the fields of its lowest-group superblock, the
  // evidence of all. Of two volumes with one UUID the one with fewer superblocks goes (a copy of the
  // primary in a journal places a shadow inside the real volume).
  void CollectCandidates(CandidateList& candidates, IDevice* device) override;
  void SetRawFileList(RawFileList*) override {}
  // The recorded byte positions: count u32, each u64.
  void Save(IByteStream& stream) override;
  void Load(IByteStream& stream) override;
  // No tree: the files of an ext volume are not analysed.
  TreeBuild BuildTree(CSearchedPartitionInfo*, IDevice*, iSearch*, const TreeBuildRequest&) override {
    return {};
  }
  // None: a chosen ext volume is left to the search machine, which gives the carved files of its range.
  int Accepts(std::int32_t) override { return 0; }

  // Byte positions on the device of the superblocks seen, ascending.
  const std::vector<std::uint64_t>& Superblocks() const { return superblocks_; }

 private:
  IDevice* device_ = nullptr;
  std::uint32_t bytesPerSector_ = 512;
  std::vector<std::uint64_t> superblocks_;  // sorted, unique
};

}  // namespace korvex
