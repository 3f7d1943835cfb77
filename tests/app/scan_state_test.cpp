// SPDX-License-Identifier: GPL-3.0-or-later
// A lost-file scan kept as a recovery state: a stopped scan saved, loaded into fresh objects and
// resumed ends with exactly the finds of an uninterrupted scan.
#include "app/scan_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "app/volume_probe.h"
#include "fixtures.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "scan/progress_sink.h"
#include "scan_stop.h"
#include "state/rs_data.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"

namespace korvex {
namespace {

using test::StoppingSink;

using Find = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>;
// Reduces each find to its start sector, size and type, in the list's InOrder order, so two scans
// compare equal only with the same finds in the same order.
std::vector<Find> FindsOf(const RawFileList& list) {
  std::vector<Find> finds;
  for (const CRawFileInfo& f : list.InOrder())
    finds.emplace_back(f.startSector, f.size, f.type);
  return finds;
}

class ScanState : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of pattern in place, which is why a writable buffer is passed. The
  // image is registered as the only drive before ListDrives, and volumes are listed after drives;
  // the first drive's target is then chosen with both preferences left empty.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-scan-state-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    image = folder + "/card.img";
    test::WriteSpreadCard(image);
    auto& table = platform::DriveTable::Instance();
    table.Clear();
    table.AddImage(image, 512);
    ListDrives();
    ListAllVolumes(VolumeAnalysers());
    drive = ListedDrives::Instance().driveList.at(0).get();
    target = *ChooseTarget(TargetsOfDrive(*drive), std::nullopt, std::nullopt);
  }
  // Clearing the table and listing again leaves no drive of this image for the next test.
  void TearDown() override {
    platform::DriveTable::Instance().Clear();
    ListDrives();
    std::filesystem::remove_all(folder);
  }

  std::string folder;
  std::string image;
  CDevice* drive = nullptr;
  ScanTarget target;
};

TEST_F(ScanState, AStoppedScanResumedFromItsStateFindsWhatAWholeScanFinds) {
  CLostFileScan whole;
  CSearchProgress plain;
  ASSERT_TRUE(whole.Run(target, plain));
  // The uninterrupted scan supplies the finds the resumed one must match.
  const auto expected = FindsOf(whole.Finds());
  ASSERT_GT(expected.size(), 5u);

  const std::string path = folder + "/ts1.rs";
  std::uint64_t stoppedAt = 0;
  std::size_t findsBefore = 0;
  {
    CLostFileScan stopped;
    // A sink built with 20 makes the scan stop; the position it leaves is checked below to be
    // block 21.
    StoppingSink sink(20);
    ASSERT_TRUE(stopped.Run(target, sink));
    ASSERT_TRUE(stopped.Machine().Interrupted());
    stoppedAt = stopped.Machine().ResumeBlock();
    findsBefore = stopped.Finds().Size();
    const TreePtr tree = stopped.BuildRawTree(nullptr);
    ASSERT_EQ(SaveScanState(path, stopped, target, tree.get(), image), 0u);
  }
  EXPECT_EQ(stoppedAt, 21u);
  ASSERT_GT(findsBefore, 0u);
  ASSERT_LT(findsBefore, expected.size()) << "finds on both sides of the stop";

  CLostFileScan resumed;
  LoadedScanState loaded = LoadScanState(path, resumed);
  ASSERT_EQ(loaded.error, 0u);
  EXPECT_EQ(loaded.geometry.interrupted, 1u);
  EXPECT_TRUE(resumed.Machine().Interrupted()) << "the machine takes up the saved position";
  EXPECT_EQ(resumed.Machine().ResumeBlock(), stoppedAt);
  EXPECT_EQ(loaded.geometry.resumeBlock, stoppedAt);
  EXPECT_EQ(loaded.target.device, target.device);
  EXPECT_EQ(loaded.target.volume, target.volume);
  ASSERT_NE(target.volume, nullptr);  // the card has one volume: a volume state
  EXPECT_EQ(resumed.Finds().Size(), findsBefore);
  CSearchProgress sink;
  // Resumes with the target and block read back from the file rather than the test's own values.
  ASSERT_TRUE(resumed.Resume(loaded.target, loaded.geometry.resumeBlock, sink));
  EXPECT_FALSE(resumed.Machine().Interrupted());
  EXPECT_EQ(FindsOf(resumed.Finds()), expected);
}

TEST_F(ScanState, AStopAskedAfterTheLastBlockLeavesTheScanFinished) {
  CLostFileScan scan;
  // The block count rounds up: a partial last block still counts as one.
  const std::uint64_t blocks =
      (target.SectorsToScan() + CSearchMachine::kBlockSectors - 1) / CSearchMachine::kBlockSectors;
  // Asking for the stop at the last block leaves nothing unscanned, so the scan ends as finished
  // with no resume position, and, saved without a tree, it loads back with none.
  StoppingSink sink(blocks - 1);
  ASSERT_TRUE(scan.Run(target, sink));
  EXPECT_FALSE(scan.Machine().Interrupted());
  EXPECT_EQ(scan.Machine().ResumeBlock(), 0u);
  const std::string path = folder + "/ts1.rs";
  ASSERT_EQ(SaveScanState(path, scan, target, nullptr, image), 0u);
  CLostFileScan loaded;
  LoadedScanState state = LoadScanState(path, loaded);
  ASSERT_EQ(state.error, 0u);
  EXPECT_EQ(state.geometry.interrupted, 0u);
  EXPECT_EQ(state.tree, nullptr);
}

}  // namespace
}  // namespace korvex
