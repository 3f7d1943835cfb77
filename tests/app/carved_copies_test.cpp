// SPDX-License-Identifier: GPL-3.0-or-later
// Carved copies of listed files, on a FAT32 card made by mkfs.fat and mtools with MPEG, MP3, AVI, JPEG and
// DOCX files, two of them deleted: a carved find that starts where a listed file starts is left out of
// the carved files unless copies are asked for, and counted either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/recover_session.h"
#include "app/volume_probe.h"
#include "fixtures.h"
#include "platform/drive_table.h"
#include "scan/progress_sink.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"

namespace korvex {
namespace {

constexpr std::uint32_t kCarved = 8;

class CarvedCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& table = platform::DriveTable::Instance();
    table.Clear();
    table.AddImage(test::FixturePath("copies/copies_card.img"), 512);
    ListDrives();
    ListAllVolumes(VolumeAnalysers());
    CDevice* drive = ListedDrives::Instance().driveList.at(0).get();
    target_ = *ChooseTarget(TargetsOfDrive(*drive), std::nullopt, std::nullopt);
  }
  void TearDown() override {
    platform::DriveTable::Instance().Clear();
    ListDrives();
  }

  // The start sectors of the carved files and of the listed ones after a scan.
  struct Starts {
    std::set<std::uint64_t> carved;
    std::set<std::uint64_t> listed;
    std::uint64_t leftOut = 0;
  };
  Starts ScanWith(bool withCopies) {
    CRecoverSession session;
    session.SetWithCopies(withCopies);
    CSearchProgress sink;
    EXPECT_EQ(session.ScanForResults(target_, {"", ResultSource::kAll}, sink), ScanOutcome::kBuilt);
    return StartsOf(session);
  }
  static Starts StartsOf(const CRecoverSession& session) {
    Starts s;
    for (const ResultRoot& root : session.Roots()) {
      const auto starts = ListedFileStarts(root.tree);
      if (root.fileSystemType == kCarved) {
        s.carved.insert(starts.begin(), starts.end());
        EXPECT_EQ(CountFiles(root.tree), starts.size()) << "carved files start at sectors of their own";
      } else {
        s.listed.insert(starts.begin(), starts.end());
      }
    }
    s.leftOut = session.CopiesLeftOut();
    return s;
  }

  ScanTarget target_;
};

TEST_F(CarvedCopies, CopiesOfListedFilesAreLeftOutByDefaultAndComeBackWhenAsked) {
  const Starts plain = ScanWith(false);
  const Starts all = ScanWith(true);
  // Nine files, the two deleted ones among them: their entries still give their starts.
  EXPECT_GE(plain.listed.size(), 9u);
  EXPECT_EQ(plain.listed, all.listed);
  for (std::uint64_t s : plain.carved)
    EXPECT_FALSE(plain.listed.contains(s)) << "a carved copy of the listed file at sector " << s;
  EXPECT_GE(plain.leftOut, 9u) << "each listed file has a carved copy";
  EXPECT_EQ(all.leftOut, 0u);
  EXPECT_EQ(all.carved.size(), plain.carved.size() + plain.leftOut) << "the switch brings every copy back";
  for (std::uint64_t s : plain.listed)
    EXPECT_TRUE(all.carved.contains(s)) << "the copy of the file at sector " << s;
}

TEST_F(CarvedCopies, AStateKeepsTheCopiesForTheSwitchAfterLoading) {
  const Starts all = ScanWith(true);
  const std::string state = (std::filesystem::path(::testing::TempDir()) / "copies_card.rs").string();
  Starts plain;
  {
    CRecoverSession session;
    CSearchProgress sink;
    ASSERT_EQ(session.ScanForResults(target_, {"", ResultSource::kAll}, sink), ScanOutcome::kBuilt);
    plain = StartsOf(session);
    ASSERT_GT(plain.leftOut, 0u);
    ASSERT_EQ(session.SaveState(state, test::FixturePath("copies/copies_card.img"), true), 0u);
  }
  CRecoverSession loaded;
  ASSERT_EQ(loaded.Load(state).error, 0u);
  // The saved tree is the one the user saw, without the copies; the switch builds the results again
  // from the state's carved files, which keep them.
  ASSERT_NE(loaded.Tree(), nullptr);
  loaded.SetWithCopies(true);
  loaded.BuildLostFiles(nullptr);
  const Starts again = StartsOf(loaded);
  EXPECT_EQ(again.leftOut, 0u);
  EXPECT_EQ(again.carved, all.carved);
  EXPECT_EQ(again.listed, all.listed);
  loaded.SetWithCopies(false);
  loaded.BuildLostFiles(nullptr);
  const Starts without = StartsOf(loaded);
  EXPECT_EQ(without.carved, plain.carved);
  EXPECT_EQ(without.leftOut, plain.leftOut);
  std::filesystem::remove(state);
}

}  // namespace
}  // namespace korvex
