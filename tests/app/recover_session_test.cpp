// SPDX-License-Identifier: GPL-3.0-or-later
// The recover session on the sample card (real photos and a short video, the card formatted again):
// scan, results under one device root, a filter, the save with a record of every file, a recovery
// state taken up by a fresh session, and a save cancelled before it starts.
#include "app/recover_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/volume_probe.h"
#include "fixtures.h"
#include "model/extension_classification.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "scan/progress_sink.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Counts what the writer reports; with `cancel` every answer asks it to stop.
class CountingProgress : public IFileRecoverCallback {
 public:
  explicit CountingProgress(bool cancel = false) : answer_(cancel ? -1 : 0) {}
  int Begin(std::uint32_t files, std::uint64_t) override {
    begun = files;
    return answer_;
  }
  int FileDone(std::uint32_t n) override {
    done += n;
    return answer_;
  }
  int BytesWritten(std::uint64_t n) override {
    bytes += n;
    return answer_;
  }
  int BytesWithdrawn(std::uint32_t) override { return answer_; }
  int FileStarted(const char*) override { return answer_; }
  int Poll() override { return answer_; }

  std::uint32_t begun = 0;
  std::uint32_t done = 0;
  std::uint64_t bytes = 0;

 private:
  int answer_;
};

class RecoverSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvex-recover-session-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    auto& table = platform::DriveTable::Instance();
    table.Clear();
    table.AddImage(card_, 512);
    ListDrives();
    ListAllVolumes(VolumeAnalysers());
    CDevice* drive = ListedDrives::Instance().driveList.at(0).get();
    target_ = *ChooseTarget(TargetsOfDrive(*drive), std::nullopt, std::nullopt);
    for (const auto& entry : fs::directory_iterator(test::FixturePath("card/truth")))
      truth_[entry.path().filename().string()] = test::ReadFileBytes(entry.path());
  }
  void TearDown() override {
    platform::DriveTable::Instance().Clear();
    ListDrives();
    fs::remove_all(folder_);
  }

  // The carved files of a fresh scan of the card, chosen by `filter`.
  std::pair<std::uint32_t, std::uint64_t> ScanAndChoose(CRecoverSession& session, const FileFilter& filter) {
    CSearchProgress sink;
    EXPECT_EQ(session.ScanForResults(target_, {"", ResultSource::kRaw}, sink), ScanOutcome::kBuilt);
    return session.ChooseFiles(filter);
  }

  // Every record is written, named and typed after its path, and holds the bytes of a truth file.
  void ExpectTruthFiles(const RecoverOutcome& done, std::size_t expected) {
    ASSERT_TRUE(done.ran);
    EXPECT_EQ(fs::path(done.outputFolder), fs::path(folder_) / "out" / "Recovered Files");
    EXPECT_EQ(done.files.size(), expected);
    EXPECT_EQ(done.written, expected);
    EXPECT_EQ(done.failed + done.incomplete, 0u);
    std::set<Bytes> truth;
    for (const auto& [name, bytes] : truth_)
      truth.insert(bytes);
    std::uint64_t total = 0;
    for (const RecoveredFile& f : done.files) {
      EXPECT_EQ(f.status, kWritten) << f.path;
      EXPECT_EQ(fs::path(f.path).filename().string(), f.name);
      EXPECT_EQ("." + f.type, fs::path(f.name).extension().string()) << f.name;
      const Bytes bytes = test::ReadFileBytes(fs::path(done.outputFolder) / f.path);
      EXPECT_EQ(bytes.size(), f.size) << f.path;
      EXPECT_TRUE(truth.count(bytes)) << f.path << " is none of the card's files";
      total += f.size;
    }
    EXPECT_EQ(done.writtenBytes, total);
  }

  const std::string card_ = test::FixturePath("card/sample_card.img");
  std::string folder_;
  ScanTarget target_;
  std::map<std::string, Bytes> truth_;
};

TEST_F(RecoverSessionTest, EveryCarvedFileIsSavedAndRecordedUnderOneDeviceRoot) {
  CRecoverSession session;
  const auto [files, bytes] = ScanAndChoose(session, {});
  ASSERT_EQ(files, truth_.size()) << "ten pictures and a video";

  // One device root named after the target, holding the kept roots in their order.
  CFileSystemNode* tree = session.Tree();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(std::string(tree->properties->GetName()), target_.description);
  ASSERT_EQ(session.Roots().size(), 1u);
  EXPECT_EQ(tree->firstChild, session.Roots()[0].tree);
  EXPECT_EQ(std::string(tree->firstChild->properties->GetName()), "Found Files(1)");
  EXPECT_EQ(tree->statistics.totalFiles, files);

  CountingProgress progress;
  const RecoverOutcome done = session.Recover(folder_ + "/out", files, bytes, progress);
  EXPECT_TRUE(done.started);
  EXPECT_EQ(progress.begun, files);
  EXPECT_EQ(progress.done, files);
  ExpectTruthFiles(done, truth_.size());
}

TEST_F(RecoverSessionTest, TheFilterChoosesWhatIsSaved) {
  struct Case {
    FileFilter filter;
    std::set<std::string> types;  // of the records
    std::uint32_t files;
  };
  const Case cases[] = {
      {{{kTypePicture}, {}, false}, {"JPG", "GIF", "PNG"}, 10},
      {{{}, {"mp4"}, false}, {"MP4"}, 1},
      {{{kTypeMultimedia}, {".gif"}, false}, {}, 0},
      {{{}, {}, true}, {}, 0},  // nothing carved is marked deleted
  };
  for (const Case& c : cases) {
    CRecoverSession session;
    const auto [files, bytes] = ScanAndChoose(session, c.filter);
    EXPECT_EQ(files, c.files);
    fs::remove_all(folder_ + "/out");
    CountingProgress progress;
    const RecoverOutcome done = session.Recover(folder_ + "/out", files, bytes, progress);
    std::set<std::string> types;
    for (const RecoveredFile& f : done.files)
      types.insert(f.type);
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(done.written, c.files);
    // With nothing chosen nothing is started, and no folder is made.
    EXPECT_EQ(done.started, c.files != 0);
    EXPECT_EQ(fs::exists(folder_ + "/out"), c.files != 0);
  }
}

TEST_F(RecoverSessionTest, AFreshSessionSavesTheFilesOfASavedState) {
  const std::string state = folder_ + "/ts1.rs";
  std::uint32_t chosen = 0;
  {
    CRecoverSession session;
    chosen = ScanAndChoose(session, {}).first;
    ASSERT_EQ(session.SaveState(state, card_, true), 0u);
  }
  CRecoverSession loaded;
  const LoadedScanState opened = loaded.Load(state);
  ASSERT_EQ(opened.error, 0u);
  EXPECT_EQ(opened.tree, nullptr) << "the tree is the session's";
  ASSERT_NE(loaded.Tree(), nullptr);
  // The device root is named from the state's device text, which names the target.
  const std::string rootName = loaded.Tree()->properties->GetName();
  EXPECT_NE(rootName.find(target_.description), std::string::npos) << rootName;

  const auto [files, bytes] = loaded.ChooseFiles({});
  EXPECT_EQ(files, chosen);
  CountingProgress progress;
  ExpectTruthFiles(loaded.Recover(folder_ + "/out", files, bytes, progress), truth_.size());
}

TEST_F(RecoverSessionTest, ASaveCancelledBeforeItStartsMakesNothing) {
  CRecoverSession session;
  const auto [files, bytes] = ScanAndChoose(session, {});
  ASSERT_GT(files, 0u);
  CountingProgress cancelled(true);
  const RecoverOutcome done = session.Recover(folder_ + "/out", files, bytes, cancelled);
  EXPECT_FALSE(done.started);
  EXPECT_FALSE(done.ran);
  EXPECT_TRUE(done.files.empty());
  EXPECT_FALSE(fs::exists(folder_ + "/out"));
}

TEST_F(RecoverSessionTest, APartitionNotAmongThoseFoundIsRefused) {
  CRecoverSession session;
  CSearchProgress sink;
  EXPECT_EQ(session.ScanForResults(WholeDriveTarget(*target_.drive), {"9", ResultSource::kAll}, sink),
            ScanOutcome::kNoSuchPartition);
  EXPECT_EQ(session.Tree(), nullptr);
  ASSERT_FALSE(session.Partitions().empty());
  EXPECT_EQ(session.Partitions().back()->name, "Raw Partition");
}

TEST(RecoverChoice, AnAskedExtensionStandsForEveryNameOfItsKind) {
  const struct {
    std::vector<std::string> asked;
    std::vector<std::string> extensions;
  } cases[] = {
      {{"jpeg"}, {".JPEG", ".JPG", ".JPE", ".JFIF"}},
      {{".JPG"}, {".JPG", ".JPEG", ".JPE", ".JFIF"}},
      {{"Tiff", "htm"}, {".TIFF", ".TIF", ".HTM", ".HTML"}},
      {{"mpeg"}, {".MPEG", ".MPG", ".MPE"}},
      {{"png", "PNG"}, {".PNG"}},  // no other name, and asked twice
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtensionsOfFilter(c.asked), c.extensions) << c.asked.front();
}

}  // namespace
}  // namespace korvex
