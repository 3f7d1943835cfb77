// SPDX-License-Identifier: GPL-3.0-or-later
// Carved copies of listed files, on a FAT32 card made by mkfs.fat and mtools with MPEG, MP3, AVI, JPEG and
// DOCX files, a camera video in an AVCHD folder tree, a broadcast recording and an AAC file, three of
// them deleted: a carved find that starts where a listed file starts is left out of
// the carved files unless copies are asked for, and counted either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/recover_session.h"
#include "app/volume_probe.h"
#include "fixtures.h"
#include "model/file_node.h"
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
  // Twelve files, the three deleted ones among them: their entries still give their starts.
  EXPECT_GE(plain.listed.size(), 12u);
  EXPECT_EQ(plain.listed, all.listed);
  for (std::uint64_t s : plain.carved)
    EXPECT_FALSE(plain.listed.contains(s)) << "a carved copy of the listed file at sector " << s;
  EXPECT_GE(plain.leftOut, 12u) << "each listed file has a carved copy";
  EXPECT_EQ(all.leftOut, 0u);
  EXPECT_EQ(all.carved.size(), plain.carved.size() + plain.leftOut) << "the switch brings every copy back";
  for (std::uint64_t s : plain.listed)
    EXPECT_TRUE(all.carved.contains(s)) << "the copy of the file at sector " << s;
}

// The names of the roots under the device root, in their order, with the files of each.
std::vector<std::pair<std::string, std::uint64_t>> RootsOf(CFileSystemNode* tree) {
  std::vector<std::pair<std::string, std::uint64_t>> roots;
  for (CFileNode* c = tree ? tree->firstChild : nullptr; c; c = c->nextSibling)
    roots.emplace_back(c->properties->GetName(), CountFiles(static_cast<CFileSystemNode*>(c)));
  return roots;
}

// The switch after the build (the wizard's box) lays the carved files out as a build with that choice
// does, keeps the file systems' check marks, and works on a tree loaded from a recovery state too.
TEST_F(CarvedCopies, ShowingCopiesAfterTheBuildEqualsBuildingWithThem) {
  CRecoverSession built;
  built.SetWithCopies(true);
  CSearchProgress sink;
  ASSERT_EQ(built.ScanForResults(target_, {"", ResultSource::kAll}, sink), ScanOutcome::kBuilt);
  const auto withCopies = RootsOf(built.Tree());
  TreeStatistics all;
  built.Tree()->GetStatistics(all);

  CRecoverSession session;
  ASSERT_EQ(session.ScanForResults(target_, {"", ResultSource::kAll}, sink), ScanOutcome::kBuilt);
  ASSERT_TRUE(session.HoldsLostFiles());
  const auto withoutCopies = RootsOf(session.Tree());
  const std::uint64_t leftOut = session.CopiesLeftOut();
  ASSERT_GT(leftOut, 0u);
  // Every find on this card is a copy: only the file system's root is left, keeping its number.
  ASSERT_EQ(withoutCopies.size(), 1u);
  EXPECT_EQ(withoutCopies[0].first, "Found Files(2)");
  ASSERT_EQ(withCopies.size(), 2u);
  EXPECT_EQ(withCopies[1].second, withoutCopies[0].second);

  // A file of the file system's root ticked before the switch stays ticked.
  CFileNode* ticked = nullptr;
  WalkTree(session.Tree(), [&](CFileNode* n) {
    if (!ticked && n->IsFile())
      ticked = n;
  });
  ASSERT_NE(ticked, nullptr);
  session.Tree()->ApplyState(ticked, kChecked);

  struct Step {
    bool show;
    std::vector<std::pair<std::string, std::uint64_t>> roots;
    std::uint64_t leftOut;
  };
  const Step steps[] = {{true, withCopies, 0}, {false, withoutCopies, leftOut}, {true, withCopies, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.show);
    ASSERT_TRUE(session.ShowCopies(step.show));
    EXPECT_EQ(RootsOf(session.Tree()), step.roots);
    EXPECT_EQ(session.CopiesLeftOut(), step.leftOut);
    EXPECT_EQ(session.Roots().size(), step.roots.size());
    TreeStatistics now;
    session.Tree()->GetStatistics(now);
    EXPECT_EQ(now.totalFiles, step.show ? all.totalFiles : withoutCopies[0].second);
    EXPECT_EQ(ticked->GetCheckState(), kChecked);
    EXPECT_EQ(now.checkedFiles, 1u);
    EXPECT_EQ(now.checkedBytes, ticked->properties->GetSize());
  }

  // The state keeps every carved find: the loaded tree follows the switch as well.
  const std::string state = ::testing::TempDir() + "/copies_state.rs";
  ASSERT_TRUE(session.ShowCopies(false));
  ASSERT_EQ(session.SaveState(state, test::FixturePath("copies/copies_card.img"), true), 0u);
  CRecoverSession loaded;
  ASSERT_EQ(loaded.Load(state).error, 0u);
  ASSERT_TRUE(loaded.HoldsLostFiles());
  EXPECT_EQ(RootsOf(loaded.Tree()), withoutCopies);
  ASSERT_TRUE(loaded.ShowCopies(true));
  EXPECT_EQ(RootsOf(loaded.Tree()), withCopies);
  ASSERT_TRUE(loaded.ShowCopies(false));
  EXPECT_EQ(RootsOf(loaded.Tree()), withoutCopies);
  EXPECT_EQ(loaded.CopiesLeftOut(), leftOut);
  std::remove(state.c_str());

  // Lost partitions are not lost-file results: the switch leaves them alone.
  CRecoverSession partitions;
  ASSERT_EQ(partitions.ScanForResults(target_, {"all", ResultSource::kAll}, sink), ScanOutcome::kBuilt);
  EXPECT_FALSE(partitions.HoldsLostFiles());
  const auto before = RootsOf(partitions.Tree());
  EXPECT_FALSE(partitions.ShowCopies(true));
  EXPECT_EQ(RootsOf(partitions.Tree()), before);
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
