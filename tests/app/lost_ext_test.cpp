// SPDX-License-Identifier: GPL-3.0-or-later
// Lost ext volumes through the flows of both front ends: a GPT disk whose table was zeroed gives its
// FAT32 volume and its ext4 and ext3 volumes back where sfdisk put them (also from their backup
// superblocks alone); a chosen ext volume gives the files carved inside its range; a lost-file scan
// makes no root of it; a partition search kept as a recovery state lists the ext volumes again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/lost_file_scan.h"
#include "app/partition_listing.h"
#include "app/result_building.h"
#include "app/scan_state.h"
#include "app/volume_probe.h"
#include "fixtures.h"
#include "lost_ext.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "scan/progress_sink.h"
#include "storage/drive_list.h"
#include "storage/memory_device.h"
#include "storage/volume_list.h"

namespace korvex {
namespace {

// A progress sink whose Show does nothing, so the scans run here report to no display.
class QuietProgress : public CSearchProgress {
 protected:
  void Show() override {}
};

// The device, scan and progress outlive each Probe call, because DescribePartition reads the
// device and BuildPartitionTree reads the scan's machine after probing.
class LostExt : public ::testing::Test {
 protected:
  // Puts the fixture into a memory device with the given sector size, runs the scan in
  // lost-partition mode, then probes its candidates against the device's sector count. Each call
  // replaces the device the previous call made.
  CandidateList Probe(const std::string& image, std::uint32_t sectorSize = 512) {
    device = std::make_unique<CMemoryDevice>(test::ReadFixture(image), sectorSize);
    ScanTarget target;
    target.device = device.get();
    EXPECT_TRUE(scan.Run(target, progress, nullptr, kLostPartitionRecovery));
    return ProbeLostPartitions(scan.Machine(), device->GetSectorCount(), &progress);
  }
  // Keys the candidates by start sector and leaves out the kFsRaw entry, so only found volumes
  // remain. Two candidates at one start keep only the later one.
  static std::map<std::uint64_t, CSearchedPartitionInfo*> ByStart(CandidateList& list) {
    std::map<std::uint64_t, CSearchedPartitionInfo*> byStart;
    for (auto& p : list) {
      if (p->type != kFsRaw)
        byStart[p->partitionStart] = p.get();
    }
    return byStart;
  }

  QuietProgress progress;
  CLostFileScan scan;
  std::unique_ptr<CMemoryDevice> device;
};

TEST_F(LostExt, EveryVolumeIsListedWhereSfdiskPutItFromItsPrimaryOrItsBackups) {
  struct Case {
    const char* image;
    std::uint32_t sectorSize;
    std::vector<test::LostExtVolume> volumes;
  };
  const Case cases[] = {
      {"ext/wiped_gpt.img", 512, {test::kLostExtFat, test::kLostExt4, test::kLostExt3}},
      {"ext/wiped_gpt_backups.img", 512, {test::kLostExtFat, test::kLostExt4, test::kLostExt3}},
      {"ext/disk4k.img", 4096, {test::kLostExt4k}},
  };
  // The 4096-byte image has one ext4 volume; the two 512-byte images both hold FAT32, ext4 and
  // ext3, one with its primary superblocks and one with only the backups.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    CandidateList partitions = Probe(c.image, c.sectorSize);
    // The Raw Partition comes last in the probe's list.
    EXPECT_EQ(partitions.back()->name, "Raw Partition");
    const auto byStart = ByStart(partitions);
    // The map's size counts distinct start sectors, so it matches the volume count only if no
    // extra candidate stands at another start.
    EXPECT_EQ(byStart.size(), c.volumes.size()) << "one partition per volume, however many superblocks";
    for (const test::LostExtVolume& want : c.volumes) {
      SCOPED_TRACE(want.label);
      ASSERT_TRUE(byStart.count(want.start));
      const CSearchedPartitionInfo& p = *byStart.at(want.start);
      EXPECT_EQ(static_cast<std::int32_t>(p.type), want.type);
      EXPECT_EQ(p.totalSectors, want.sectors);
      EXPECT_TRUE(p.name.starts_with("Partition"));
      const PartitionListing listing = DescribePartition(*device, p, "disk.img");
      EXPECT_EQ(listing.label, want.label);
      // Only the FAT32 volume has its files analysed for the listing; an ext volume is listed
      // without.
      EXPECT_EQ(listing.filesAnalysed, want.type == kFsFat32);
    }
  }
}

TEST_F(LostExt, ListingNamesTheTypeAndTheMountCommand) {
  struct Case {
    const char* image;
    test::LostExtVolume volume;
    const char* source;
    const char* type;
    const char* mount;
  };
  // The offset is in bytes: 36700160 is sector 71680 and 61865984 is sector 120832, at 512 bytes
  // each. A source with a space and an apostrophe is put in single quotes, the apostrophe written
  // as '\''.
  const Case cases[] = {
      {"ext/wiped_gpt.img", test::kLostExt4, "disk.img", "ext4", "mount -o ro,offset=36700160 disk.img /mnt"},
      {"ext/wiped_gpt.img", test::kLostExt3, "/dev/sdb", "ext3", "mount -o ro,offset=61865984 /dev/sdb /mnt"},
      // Without the primary the kernel is told where a backup lies, in KiB: group 1 of 2048 4 KiB
      // blocks, and of 1024 1 KiB blocks after the boot block.
      {"ext/wiped_gpt_backups.img", test::kLostExt4, "my disk's.img", "ext4",
       "mount -o ro,offset=36700160,sb=8192 'my disk'\\''s.img' /mnt"},
      {"ext/wiped_gpt_backups.img", test::kLostExt3, "disk.img", "ext3",
       "mount -o ro,offset=61865984,sb=1025 disk.img /mnt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount);
    // Every image here is probed in 512-byte sectors, the default.
    CandidateList partitions = Probe(c.image);
    const auto byStart = ByStart(partitions);
    ASSERT_TRUE(byStart.count(c.volume.start));
    const PartitionListing listing = DescribePartition(*device, *byStart.at(c.volume.start), c.source);
    EXPECT_EQ(listing.type, c.type);
    EXPECT_FALSE(listing.filesAnalysed);
    // The listing's offset is the start sector times 512.
    EXPECT_EQ(listing.offsetBytes, c.volume.start * 512);
    EXPECT_EQ(listing.mountCommand, c.mount);
  }
}

TEST_F(LostExt, AChosenExtVolumeGivesTheFilesCarvedInsideItsRange) {
  CandidateList partitions = Probe("ext/wiped_gpt.img");
  const auto byStart = ByStart(partitions);
  std::uint64_t carvedInside = 0;
  for (const test::LostExtVolume& want : {test::kLostExt4, test::kLostExt3}) {
    SCOPED_TRACE(want.label);
    ASSERT_TRUE(byStart.count(want.start));
    // The tree is built from the scan's machine and the chosen candidate; a null tree means the
    // volume gave no carved files.
    const TreePtr tree = BuildPartitionTree(scan.Machine(), *byStart.at(want.start), &progress);
    ASSERT_NE(tree, nullptr) << "each volume holds a picture and text the content search finds";
    EXPECT_EQ(tree->properties->GetName(), byStart.at(want.start)->name);
    const auto starts = ListedFileStarts(tree.get());
    EXPECT_FALSE(starts.empty());
    // Each listed file must start within [start, start + sectors) of its volume.
    for (const std::uint64_t s : starts) {
      EXPECT_GE(s, want.start);
      EXPECT_LT(s, want.start + want.sectors);
    }
    carvedInside += CountFiles(tree.get());
  }
  // The Raw Partition has them all, and the FAT volume's file besides.
  const TreePtr raw = BuildPartitionTree(scan.Machine(), *partitions.back(), &progress);
  ASSERT_NE(raw, nullptr);
  // A strict comparison, since the FAT volume's file adds at least one to the raw count.
  EXPECT_GT(CountFiles(raw.get()), carvedInside);
}

// Runs the scan without the lost-partition mode, as a plain lost-file scan.
TEST_F(LostExt, ALostFileScanMakesNoRootOfAnExtVolume) {
  device = std::make_unique<CMemoryDevice>(test::ReadFixture("ext/wiped_gpt.img"), 512);
  ScanTarget target;
  target.device = device.get();
  ASSERT_TRUE(scan.Run(target, progress));
  // The roots come back in order: the carved files first, then each file system found.
  const std::vector<ResultRoot> roots = BuildLostFileResults(scan.Machine(), &progress);
  std::vector<std::uint32_t> types;
  for (const ResultRoot& r : roots)
    types.push_back(r.fileSystemType);
  // The carved files, then the FAT32 volume: the ext volumes' files are among the carved ones already.
  EXPECT_EQ(types, (std::vector<std::uint32_t>{kFsRaw, kFsFat32}));
}

TEST(LostExtState, APartitionSearchKeptAsAStateListsTheExtVolumesAgain) {
  // mkdtemp fills the XXXXXX in place, so the pattern must be a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "korvex-ext-state-XXXXXX").string();
  const std::string folder = ::mkdtemp(pattern.data());
  const std::string image = test::FixturePath("ext/wiped_gpt_backups.img");
  auto& table = platform::DriveTable::Instance();
  // Clearing the table first leaves the image as the only drive, which at(0) below relies on.
  table.Clear();
  table.AddImage(image, 512);
  ListDrives();
  ListAllVolumes(VolumeAnalysers());
  CDevice* drive = ListedDrives::Instance().driveList.at(0).get();
  const ScanTarget target = WholeDriveTarget(*drive);
  const std::string path = folder + "/ts1.rs";
  {
    CLostFileScan scan;
    QuietProgress progress;
    ASSERT_TRUE(scan.Run(target, progress, nullptr, kLostPartitionRecovery));
    // A result of 0 means the save succeeded; the same holds for state.error below.
    ASSERT_EQ(SaveScanState(path, scan, target, nullptr, image), 0u);
  }
  CLostFileScan loaded;
  const LoadedScanState state = LoadScanState(path, loaded);
  ASSERT_EQ(state.error, 0u);
  std::map<std::uint64_t, const CExtSearchedPartitionInfo*> ext;
  // Only ext candidates are kept, found by their kind, so the downcast matches the stored type.
  for (const auto& c : loaded.Machine().Candidates()) {
    if (c->GetKind() == CSearchedPartitionInfo::kKindExt)
      ext[c->partitionStart] = static_cast<const CExtSearchedPartitionInfo*>(c.get());
  }
  ASSERT_EQ(ext.size(), 2u);
  for (const test::LostExtVolume& want : {test::kLostExt4, test::kLostExt3}) {
    ASSERT_TRUE(ext.count(want.start));
    EXPECT_EQ(static_cast<std::int32_t>(ext[want.start]->type), want.type);
    EXPECT_EQ(ext[want.start]->totalSectors, want.sectors);
    EXPECT_EQ(ext[want.start]->label, want.label);
    // This image keeps only backup superblocks, so neither ext candidate may carry the primary
    // flag.
    EXPECT_EQ(ext[want.start]->flags & ext_evidence::kPrimary, 0u);
  }
  // Empties the shared drive table and lists again, so later tests start with no drives.
  table.Clear();
  ListDrives();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvex
