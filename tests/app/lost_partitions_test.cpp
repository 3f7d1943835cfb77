// SPDX-License-Identifier: GPL-3.0-or-later
// The scan of a whole drive through CLostFileScan with the FAT controller: the partitions of a drive
// whose partition table was wiped, found at their places and analysed; the lost folders of a
// quick-formatted card as a lost-file result.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/lost_file_scan.h"
#include "app/result_building.h"
#include "fixtures.h"
#include "model/file_node.h"
#include "scan/progress_sink.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

class QuietProgress : public CSearchProgress {
 protected:
  void Show() override {}
};

// The layout tests/fixtures/make_lost_partitions.sh gave sfdisk and mkfs.fat.
struct Layout {
  std::uint32_t type;
  std::uint64_t start;
  std::uint64_t sectors;
  std::uint8_t sectorsPerCluster;
};
constexpr Layout kFat16{2, 2048, 16384, 1};
constexpr Layout kFat32{3, 18432, 69632, 1};
constexpr Layout kFat12{1, 90112, 8192, 4};
constexpr std::uint64_t kPhotoSize = 1052;  // the JPEG ImageMagick made

// Each file's path below the partition root and its size.
std::map<std::string, std::uint64_t> Files(CFileSystemNode* root) {
  std::map<std::string, std::uint64_t> files;
  std::map<CFileNode*, std::string> paths;
  WalkTree(root, [&](CFileNode* n) {
    if (n == root)
      return;
    const std::string path =
        (paths.count(n->parent) ? paths[n->parent] + "/" : "") + n->properties->GetName();
    paths[n] = path;
    if (n->IsFile())
      files[path] = n->properties->GetSize();
  });
  return files;
}

class LostPartitions : public ::testing::Test {
 protected:
  // Scans `image` in the lost-partition mode and probes the candidates.
  CandidateList Probe(const std::string& image) {
    device = std::make_unique<CMemoryDevice>(test::ReadFixture(image), 512);
    ScanTarget target;
    target.device = device.get();
    EXPECT_TRUE(scan.Run(target, progress, nullptr, kLostPartitionRecovery));
    return ProbeLostPartitions(scan.Machine(), device->GetSectorCount(), &progress);
  }

  QuietProgress progress;
  CLostFileScan scan;
  std::unique_ptr<CMemoryDevice> device;
};

TEST_F(LostPartitions, AllThreeAreFoundWhereTheyWereAndGiveTheirFilesBack) {
  CandidateList partitions = Probe("lost/wiped.img");
  std::map<std::uint64_t, CSearchedPartitionInfo*> byStart;
  for (auto& p : partitions) {
    if (p->type != 8)
      byStart[p->partitionStart] = p.get();
  }
  ASSERT_EQ(byStart.size(), 3u);
  EXPECT_EQ(partitions.back()->name, "Raw Partition");
  for (const Layout& want : {kFat16, kFat32, kFat12}) {
    SCOPED_TRACE(want.start);
    ASSERT_TRUE(byStart.count(want.start));
    CSearchedPartitionInfo& p = *byStart[want.start];
    EXPECT_EQ(p.type, want.type);
    EXPECT_EQ(p.totalSectors, want.sectors);
    EXPECT_EQ(p.sectorsPerCluster, want.sectorsPerCluster);
    EXPECT_TRUE(p.name.starts_with("Partition"));

    const TreePtr tree = BuildPartitionTree(scan.Machine(), p, &progress);
    ASSERT_TRUE(tree);
    const auto files = Files(tree.get());
    // The deleted folder tree: its long names come back whole; the 8.3-only files lose their first
    // letter with the entry's first byte.
    const std::map<std::string, std::uint64_t> expected = {
        {"Normal Files/Read me.txt", 1000},
        {"Normal Files/Photos/Trip/BIG.BIN", 50000},
        {"Normal Files/Photos/Trip/IMG_0001.JPG", kPhotoSize},
        {"Normal Files/Old/Inner/_ONE.BIN", 3000},
        {"Normal Files/Old/_EEP.TXT", 1000},
    };
    EXPECT_EQ(files, expected);
  }
}

TEST_F(LostPartitions, Fat32FromItsBackupBootSectorAlone) {
  CandidateList partitions = Probe("lost/wiped_fat32_backup.img");
  bool found = false;
  for (auto& p : partitions) {
    if (p->partitionStart == kFat32.start && p->type == kFat32.type) {
      found = true;
      EXPECT_EQ(p->totalSectors, kFat32.sectors);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(LostPartitions, Fat16WithoutItsBootSectorStillGivesItsFolders) {
  CandidateList partitions = Probe("lost/wiped_fat16_noboot.img");
  bool others = false, fat16Files = false;
  for (auto& p : partitions) {
    if (p->partitionStart == kFat32.start || p->partitionStart == kFat12.start)
      others = true;
    // Derived from its subdirectory heads: the data area is where mkfs.fat put it.
    if (p->type != 8 && p->clusterBase > kFat16.start && p->clusterBase < kFat32.start) {
      if (const TreePtr tree = BuildPartitionTree(scan.Machine(), *p, &progress)) {
        for (const auto& [path, size] : Files(tree.get()))
          fat16Files |= path.ends_with("/Trip/BIG.BIN") && size == 50000;
      }
    }
  }
  EXPECT_TRUE(others);
  EXPECT_TRUE(fat16Files);
}

TEST(LostFiles, QuickFormattedCardGivesAFileSystemRootBesideTheCarvedFiles) {
  CMemoryDevice device(test::ReadFixture("card/sample_card.img"), 512);
  QuietProgress progress;
  CLostFileScan scan;
  ScanTarget target;
  target.device = &device;
  ASSERT_TRUE(scan.Run(target, progress));
  auto filesUnderFolder = [](const ResultRoot& root) {
    std::size_t files = 0;
    for (const auto& [path, size] : Files(root.root.get()))
      files += path.find("/100KORVX/") != std::string::npos ? 1 : 0;
    return files;
  };
  // Every carved picture is a copy of one the lost folder lists: by default only the folder's root stays.
  std::uint64_t leftOut = 0;
  std::vector<ResultRoot> roots = BuildLostFileResults(scan.Machine(), &progress, false, &leftOut);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].fileSystemType, 3u);
  EXPECT_EQ(filesUnderFolder(roots[0]), 11u) << "the ten pictures and the video";
  EXPECT_EQ(leftOut, 11u);
  // With the copies the carved root comes first.
  roots = BuildLostFileResults(scan.Machine(), &progress, true, &leftOut);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].fileSystemType, 8u);
  EXPECT_EQ(roots[1].name, "Found Files(2)");
  EXPECT_EQ(roots[1].fileSystemType, 3u);
  EXPECT_EQ(filesUnderFolder(roots[1]), 11u);
  EXPECT_EQ(leftOut, 0u);
}

}  // namespace
}  // namespace korvex
