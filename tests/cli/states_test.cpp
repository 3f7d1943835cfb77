// SPDX-License-Identifier: GPL-3.0-or-later
// Recovery states from the command line: scan --save-state, states (listing and cleaning),
// recover --state giving the files of a direct recover (with the carved copies when asked), and scan
// --resume of a stopped scan.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/scan_state.h"
#include "app/volume_probe.h"
#include "cli/run_cli.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "scan/progress_sink.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"
#include "support/fixtures.h"
#include "support/scan_stop.h"

namespace korvex {
namespace {

using test::StoppingSink;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as raw bytes; a path that cannot be opened yields an empty vector, because
// the stream iterator then starts at its end.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Maps each regular file under folder, keyed by its path relative to folder, to its bytes. Two
// output trees compare equal only with the same names and contents, and std::map's sorted keys
// make that comparison independent of directory order.
std::map<std::string, Bytes> FilesBelow(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = ReadAll(entry.path());
  return files;
}

// Gives each test its own scratch folder with a home folder inside, exported as KORVEX_HOME, so
// states saved without a path land in home_ and no test sees another's states.
class StatesCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-cli-states-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern holds the created folder's name afterwards;
    // a failed ASSERT returns from SetUp and gtest skips the body.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    home_ = scratch_ / "home";
    fs::create_directories(home_);
    ::setenv("KORVEX_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KORVEX_HOME");
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code error;
    fs::remove_all(scratch_, error);
  }
  // Checks the exit status against the expected one and parses stdout only on status 0. Any other
  // status returns a null json, so calls that expect failure, such as Json("scan", 2), never parse
  // error text.
  nlohmann::json Json(const std::string& arguments, int status = 0) {
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.status, status) << arguments;
    return run.status == 0 ? nlohmann::json::parse(run.out) : nlohmann::json();
  }
  const std::string card_ = test::FixturePath("card/sample_card.img");
  fs::path scratch_;
  fs::path home_;
};

TEST_F(StatesCommandTest, EachScanSavesANewStateThatRecoverUsesWithoutScanning) {
  const nlohmann::json first = Json("scan '" + card_ + "' --json --save-state");
  const nlohmann::json second = Json("scan '" + card_ + "' --json --save-state");
  // Two saves of the same card give two numbered files in home_, the second not overwriting the
  // first.
  EXPECT_EQ(first["stateFile"], (home_ / "ts1.rs").string());
  EXPECT_EQ(second["stateFile"], (home_ / "ts2.rs").string());

  const nlohmann::json listed = Json("states --json");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["file"], (home_ / "ts1.rs").string());
  EXPECT_EQ(listed[0]["mode"], "Lost File Recovery");
  EXPECT_EQ(listed[0]["name"], "sample_card.img: (FAT32)KORVEX CARD");

  // The direct recover scans the card itself; its output tree is the reference that the recover
  // from the saved state must match byte for byte.
  const nlohmann::json direct =
      Json("recover '" + card_ + "' --json --out '" + (scratch_ / "direct").string() + "'");
  const nlohmann::json loaded = Json("recover --state '" + (home_ / "ts1.rs").string() + "' --json --out '" +
                                     (scratch_ / "loaded").string() + "'");
  // Every file of the card comes back once, by name from its lost folder (its carved copy left out).
  const auto truth = std::distance(fs::directory_iterator(test::FixturePath("card/truth")), {});
  EXPECT_EQ(loaded["written"], truth);
  EXPECT_EQ(loaded["target"], fs::absolute(card_).string());
  const auto directFiles = FilesBelow(scratch_ / "direct");
  EXPECT_EQ(static_cast<std::ptrdiff_t>(directFiles.size()), truth);
  EXPECT_EQ(FilesBelow(scratch_ / "loaded"), directFiles);

  // Cleaning asks first: no answer deletes nothing; --yes deletes them all.
  EXPECT_EQ(RunCli("states --clean < /dev/null").status, 0);
  EXPECT_EQ(Json("states --json").size(), 2u);
  EXPECT_EQ(Json("states --clean --yes --json")["deleted"], 2);
  EXPECT_TRUE(Json("states --json").empty());
}

TEST_F(StatesCommandTest, WithCopiesALoadedStateGivesTheCarvedCopiesOfADirectRecover) {
  const nlohmann::json scanned = Json("scan '" + card_ + "' --json --save-state");
  ASSERT_GT(scanned["carvedCopiesLeftOut"].get<int>(), 0);
  const std::string state = (home_ / "ts1.rs").string();
  const nlohmann::json direct =
      Json("recover '" + card_ + "' --with-copies --json --out '" + (scratch_ / "direct").string() + "'");
  const nlohmann::json plain =
      Json("recover --state '" + state + "' --json --out '" + (scratch_ / "plain").string() + "'");
  const nlohmann::json copies = Json("recover --state '" + state + "' --with-copies --json --out '" +
                                     (scratch_ / "copies").string() + "'");
  // If the plain recover writes N files and the scan reported K carved copies left out, the
  // recover with copies must write N+K.
  EXPECT_EQ(copies["written"].get<int>(),
            plain["written"].get<int>() + scanned["carvedCopiesLeftOut"].get<int>());
  EXPECT_EQ(FilesBelow(scratch_ / "copies"), FilesBelow(scratch_ / "direct"));
}

TEST_F(StatesCommandTest, AStateThatCannotBeUsedFails) {
  const fs::path garbage = scratch_ / "garbage.rs";
  // A text file that is not a state makes recover fail with status 1.
  std::ofstream(garbage) << "not a state";
  Json("recover --state '" + garbage.string() + "' --out '" + scratch_.string() + "/out'", 1);
  // A state whose image is now another one (other contents under the same name) is refused.
  const fs::path copy = scratch_ / "sample_card.img";
  fs::copy_file(card_, copy);
  const fs::path state = scratch_ / "card.rs";
  // A path after --save-state saves the state there instead of in home_.
  Json("scan '" + copy.string() + "' --json --save-state '" + state.string() + "'");
  {
    // One byte at offset 3 changes while the name and size stay the same, so the refusal shows
    // that the state's check looks at contents, not only the path.
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f.put('X');
  }
  const CliRun run =
      RunCli("recover --state '" + state.string() + "' --out '" + scratch_.string() + "/out2'");
  EXPECT_EQ(run.status, 1);
  // The refusal comes before any output: the out folder is not even created.
  EXPECT_FALSE(fs::exists(scratch_ / "out2"));
  // A scan with no target is a usage error, status 2.
  Json("scan", 2);
}

TEST_F(StatesCommandTest, AResumedScanEndsWithTheFindsOfAWholeScan) {
  const fs::path image = scratch_ / "spread.img";
  test::WriteSpreadCard(image.string());
  const fs::path state = scratch_ / "stopped.rs";
  std::size_t findsBefore = 0;
  {
    // The image is registered in-process as a drive of 512-byte sectors, so the scan runs directly
    // under a StoppingSink and its partial result is written by SaveScanState.
    auto& table = platform::DriveTable::Instance();
    table.Clear();
    table.AddImage(image.string(), 512);
    ListDrives();
    ListAllVolumes(VolumeAnalysers());
    CDevice* drive = ListedDrives::Instance().driveList.at(0).get();
    const ScanTarget target = *ChooseTarget(TargetsOfDrive(*drive), std::nullopt, std::nullopt);
    CLostFileScan scan;
    StoppingSink sink(20);
    ASSERT_TRUE(scan.Run(target, sink));
    findsBefore = scan.Finds().Size();
    const TreePtr tree = scan.BuildRawTree(nullptr);
    // SaveScanState returns 0 when the state is written.
    ASSERT_EQ(SaveScanState(state.string(), scan, target, tree.get(), image.string()), 0u);
    // The in-process drive table is cleared and the list refreshed before the CLI runs, so nothing
    // of this setup stays listed.
    table.Clear();
    ListDrives();
  }
  const nlohmann::json whole = Json("scan '" + image.string() + "' --json");
  ASSERT_GT(findsBefore, 0u);
  // findsBefore strictly between zero and the whole scan's count proves the scan stopped partway
  // with some finds kept.
  ASSERT_LT(findsBefore, whole["files"].size());
  // Resuming with --save-state writes back into the state it resumed from, as stateFile shows.
  const nlohmann::json resumed = Json("scan --resume '" + state.string() + "' --json --save-state");
  EXPECT_EQ(resumed["files"], whole["files"]);
  EXPECT_EQ(resumed["stateFile"], state.string());
  // Saved back as finished: resuming again scans nothing and finds the same.
  const nlohmann::json again = Json("scan --resume '" + state.string() + "' --json");
  EXPECT_EQ(again["files"], whole["files"]);
}

// A scan stopped early keeps what the FAT, exFAT and NTFS analyses had gathered: resumed, it ends with
// the file systems' trees of an uninterrupted scan, not with the carved files alone.
TEST_F(StatesCommandTest, AResumedScanKeepsTheFileSystemsFoundBeforeTheStop) {
  const struct {
    const char* fixture;
    std::uint64_t stopAfter;  // the block after which the scan is stopped
  } cases[] = {
      {"fat/fat32.img", 3},
      {"exfat/exfat512.img", 3},
      {"ntfs/ntfs512_4k.img", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path image = scratch_ / fs::path(c.fixture).filename();
    fs::copy_file(test::FixturePath(c.fixture), image, fs::copy_options::overwrite_existing);
    const fs::path state = scratch_ / "stopped.rs";
    {
      auto& table = platform::DriveTable::Instance();
      table.Clear();
      table.AddImage(image.string(), 512);
      ListDrives();
      ListAllVolumes(VolumeAnalysers());
      CDevice* drive = ListedDrives::Instance().driveList.at(0).get();
      const ScanTarget target = *ChooseTarget(TargetsOfDrive(*drive), std::nullopt, std::nullopt);
      CLostFileScan scan;
      StoppingSink sink(c.stopAfter);
      ASSERT_TRUE(scan.Run(target, sink));
      // Interrupted confirms the saved state is of a partial scan, not a finished one.
      ASSERT_TRUE(scan.Machine().Interrupted());
      // No raw tree is passed, so the file-system trees that the resume yields must come from what
      // the analyses saved.
      ASSERT_EQ(SaveScanState(state.string(), scan, target, nullptr, image.string()), 0u);
      table.Clear();
      ListDrives();
    }
    const nlohmann::json whole = Json("scan '" + image.string() + "' --json");
    const nlohmann::json resumed = Json("scan --resume '" + state.string() + "' --json");
    std::size_t fromFileSystems = 0;
    // Files whose source is not "raw" come from a file system's analysis. At least one must exist,
    // so the equality below covers file-system trees and not only carved files.
    for (const auto& file : whole["files"])
      fromFileSystems += file["source"] != "raw" ? 1 : 0;
    EXPECT_GT(fromFileSystems, 0u);
    EXPECT_EQ(resumed["files"], whole["files"]);
    // The resumed scan reports itself finished, with the output schema at 1.
    EXPECT_EQ(resumed["interrupted"], false);
    EXPECT_EQ(resumed["schema"], 1);
  }
}

}  // namespace
}  // namespace korvex
