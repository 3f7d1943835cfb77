// SPDX-License-Identifier: GPL-3.0-or-later
// The ext controller in a scan of the fixture disks: each ext volume handed over once, at the start and
// with the size mkfs.ext4 gave it, from its primary or from its backups alone, on disks of 512- and of
// 4096-byte sectors; a copy of the primary inside the volume (as a journal keeps one) placing no second
// volume; the recorded superblocks kept across a save and load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "ext/ext_search_controller.h"
#include "fixtures.h"
#include "lost_ext.h"
#include "model/byte_stream.h"
#include "scan/progress_sink.h"
#include "scan/search_machine.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

class QuietProgress : public CSearchProgress {
 protected:
  void Show() override {}
};

struct Scanned {
  CandidateList candidates;
  std::vector<std::uint64_t> superblocks;
};

// One scan of `bytes` with the ext controller alone; its candidates by start.
Scanned Scan(std::vector<std::uint8_t> bytes, std::uint32_t sectorSize) {
  CMemoryDevice device(std::move(bytes), sectorSize);
  CExtSearchController ext;
  CSearchMachine machine;
  machine.AddController(&ext);
  machine.SetDevice(&device);
  QuietProgress progress;
  EXPECT_EQ(machine.Start(&progress, 0, 0, 0), 1);
  Scanned s;
  for (const auto& c : machine.Candidates())
    s.candidates.push_back(c->Clone());
  s.superblocks = ext.Superblocks();
  return s;
}

const CExtSearchedPartitionInfo* ExtAt(const CandidateList& list, std::uint64_t start) {
  for (const auto& c : list) {
    if (c->partitionStart == start && c->GetKind() == CSearchedPartitionInfo::kKindExt)
      return static_cast<const CExtSearchedPartitionInfo*>(c.get());
  }
  return nullptr;
}

TEST(ExtSearchController, EveryVolumeOnceAtItsPlaceWithItsSize) {
  struct Case {
    const char* image;
    std::uint32_t sectorSize;
    test::LostExtVolume volume;
    std::uint32_t flags;
    std::uint32_t backups;
    std::size_t volumesOnDisk;
  };
  using namespace ext_evidence;
  const Case cases[] = {
      {"ext/wiped_gpt.img", 512, test::kLostExt4, kPrimary | kBackup | kChecksummed, 1, 2},
      {"ext/wiped_gpt.img", 512, test::kLostExt3, kPrimary | kBackup, 2, 2},
      {"ext/wiped_gpt_backups.img", 512, test::kLostExt4, kBackup | kChecksummed, 1, 2},
      {"ext/wiped_gpt_backups.img", 512, test::kLostExt3, kBackup, 2, 2},
      // 8192 blocks of 1 KiB in groups of 2048: backups in groups 1 and 3.
      {"ext/disk4k.img", 4096, test::kLostExt4k, kPrimary | kBackup | kChecksummed, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.volume.label);
    const Scanned s = Scan(test::ReadFixture(c.image), c.sectorSize);
    EXPECT_EQ(s.candidates.size(), c.volumesOnDisk) << "one candidate per volume";
    const CExtSearchedPartitionInfo* e = ExtAt(s.candidates, c.volume.start);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<std::int32_t>(e->type), c.volume.type);
    EXPECT_EQ(e->totalSectors, c.volume.sectors);
    EXPECT_EQ(e->clusterBase, c.volume.start);
    EXPECT_EQ(e->blockSize, c.volume.blockSize);
    EXPECT_EQ(e->label, c.volume.label);
    EXPECT_EQ(e->flags, c.flags);
    EXPECT_EQ(e->backups, c.backups);
    EXPECT_EQ(e->group, (c.flags & kPrimary) ? 0u : 1u) << "the lowest group seen gives the fields";
  }
}

TEST(ExtSearchController, ACopyOfThePrimaryInsideTheVolumePlacesNoSecondOne) {
  // Block 0 of the ext4 volume (boot area and primary superblock) copied into one of its free blocks, as
  // the journal keeps the blocks it logs.
  std::vector<std::uint8_t> disk = test::ReadFixture("ext/wiped_gpt.img");
  const std::uint64_t volume = test::kLostExt4.start * 512;
  const std::uint64_t copy = volume + 5000 * 4096;
  std::memcpy(disk.data() + copy, disk.data() + volume, 4096);
  const Scanned s = Scan(std::move(disk), 512);
  EXPECT_EQ(std::count(s.superblocks.begin(), s.superblocks.end(), copy + 1024), 1)
      << "the copy is a superblock that passes";
  EXPECT_EQ(s.candidates.size(), 2u);
  EXPECT_NE(ExtAt(s.candidates, test::kLostExt4.start), nullptr);
  EXPECT_EQ(ExtAt(s.candidates, copy / 512), nullptr);
}

TEST(ExtSearchController, RecordedSuperblocksSurviveASaveAndLoad) {
  const std::vector<std::uint8_t> bytes = test::ReadFixture("ext/wiped_gpt_backups.img");
  const Scanned s = Scan(bytes, 512);
  CExtSearchController saved;
  CMemoryDevice device(bytes, 512);
  CSearchMachine machine;
  machine.AddController(&saved);
  machine.SetDevice(&device);
  QuietProgress progress;
  ASSERT_EQ(machine.Start(&progress, 0, 0, 0), 1);
  CMemoryByteStream stream;
  saved.Save(stream);

  CExtSearchController loaded;
  CMemoryByteStream in(stream.Bytes());
  loaded.Load(in);
  EXPECT_EQ(loaded.Superblocks(), s.superblocks);
  CandidateList candidates;
  loaded.CollectCandidates(candidates, &device);
  ASSERT_EQ(candidates.size(), s.candidates.size());
  for (const auto& c : candidates) {
    const CExtSearchedPartitionInfo* before = ExtAt(s.candidates, c->partitionStart);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(c->totalSectors, before->totalSectors);
  }
}

TEST(ExtSearchedPartitionInfo, SavedFormKeepsEveryField) {
  CExtSearchedPartitionInfo c;
  c.type = kFsExt3;
  c.sectorsPerCluster = 2;
  c.partitionStart = c.clusterBase = 120832;
  c.totalSectors = (std::uint64_t{1} << 33) + 5;  // beyond the 32 bits of the base record
  c.blockSize = 1024;
  c.flags = ext_evidence::kBackup;
  c.group = 3;
  c.backups = 2;
  c.superblockOffset = 3073 * 1024;
  c.uuid[0] = 0x4B;
  c.uuid[15] = 0x02;
  c.label = "sixteen-byte-lab";
  c.bootScore = 45;
  c.score = 0.75;
  CMemoryByteStream stream;
  WriteU32(stream, static_cast<std::uint32_t>(c.GetKind()));
  c.Save(stream);

  CMemoryByteStream in(stream.Bytes());
  const std::unique_ptr<CSearchedPartitionInfo> back =
      MakeCandidateOfKind(static_cast<std::int32_t>(ReadU32(in)));
  ASSERT_NE(back, nullptr);
  back->Load(in);
  EXPECT_EQ(in.Remaining(), 0u);
  const auto* e = dynamic_cast<const CExtSearchedPartitionInfo*>(back.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, c.type);
  EXPECT_EQ(e->partitionStart, c.partitionStart);
  EXPECT_EQ(e->totalSectors, c.totalSectors);
  EXPECT_EQ(e->blockSize, c.blockSize);
  EXPECT_EQ(e->flags, c.flags);
  EXPECT_EQ(e->group, c.group);
  EXPECT_EQ(e->backups, c.backups);
  EXPECT_EQ(e->superblockOffset, c.superblockOffset);
  EXPECT_EQ(e->uuid, c.uuid);
  EXPECT_EQ(e->label, c.label);
  EXPECT_EQ(e->score, c.score);
}

}  // namespace
}  // namespace korvex
