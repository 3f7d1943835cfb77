// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli recover on the sample card (real photos and a short video, two photos deleted, the card
// then formatted again): every file comes back byte for byte, filters choose what is saved, and the card is
// left unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "carving/content_checks.h"
#include "cli/recover_report.h"
#include "cli/run_cli.h"
#include "faulty_disk_mount.h"
#include "support/fixtures.h"
#include "support/tmpfs.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class RecoverCommandTest : public CliOutFolderTest {
 protected:
  nlohmann::json Recover(const std::string& extra = "") {
    const CliRun run = RunCli("recover '" + card_ + "' --out '" + out_.string() + "' --json " + extra);
    EXPECT_EQ(run.status, 0);
    return nlohmann::json::parse(run.out);
  }
  const std::string card_ = test::FixturePath("card/sample_card.img");
};

TEST_F(RecoverCommandTest, EveryFileOfTheFormattedCardComesBackByteForByte) {
  const Bytes before = test::ReadFileBytes(card_);
  struct stat st {};
  ASSERT_EQ(stat(card_.c_str(), &st), 0);
  const auto modified = st.st_mtim;

  const nlohmann::json result = Recover("--from raw");
  const fs::path folder = result["outputFolder"].get<std::string>();
  EXPECT_EQ(folder, out_ / "Recovered Files");
  std::set<Bytes> truth;
  for (const auto& entry : fs::directory_iterator(test::FixturePath("card/truth")))
    truth.insert(test::ReadFileBytes(entry.path()));
  ASSERT_EQ(truth.size(), 11u) << "ten pictures and a video";
  std::set<Bytes> recovered;
  for (const auto& file : result["files"]) {
    EXPECT_EQ(file["result"], "written") << file["path"];
    const Bytes bytes = test::ReadFileBytes(folder / file["path"].get<std::string>());
    EXPECT_EQ(bytes.size(), file["size"].get<std::size_t>());
    // Every find is byte-exact: each passes its format's check, where its format has one.
    const std::string path = file["path"];
    std::string extension = path.substr(path.rfind('.') + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(file["condition"], HasContentCheck(extension) ? "intact" : "unchecked")
        << path << " " << file["problems"];
    EXPECT_TRUE(file["problems"].empty()) << path;
    recovered.insert(bytes);
  }
  EXPECT_EQ(result["damaged"], 0);
  EXPECT_EQ(result["intact"].get<int>() + result["unchecked"].get<int>(), 11);
  EXPECT_EQ(recovered, truth);
  EXPECT_EQ(result["written"], 11);
  EXPECT_EQ(result["failed"], 0);

  // The source was only read.
  EXPECT_EQ(test::ReadFileBytes(card_), before);
  ASSERT_EQ(stat(card_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, modified.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, modified.tv_nsec);
}

// The card served by a failing disk: the files that hold an unreadable sector are damaged with their
// count, and no other file is.
TEST_F(RecoverCommandTest, OverUnreadableSectorsExactlyTheFilesHoldingOneAreDamaged) {
  const nlohmann::json clean = Recover("--from raw");
  std::vector<std::uint64_t> pictures;
  for (const auto& file : clean["files"])
    if (file["size"].get<std::uint64_t>() > 8 * 512)
      pictures.push_back(file["startSector"].get<std::uint64_t>());
  ASSERT_GE(pictures.size(), 2u);
  // One bad sector inside the first file, two inside the second.
  const std::map<std::uint64_t, std::string> expected = {{pictures[0], "unreadable sectors: 1"},
                                                         {pictures[1], "unreadable sectors: 2"}};
  fs::copy_file(card_, out_ / "backing");
  const auto at = [](std::uint64_t sector) { return static_cast<std::int64_t>(sector * 512); };
  test::FaultyDisk disk(out_ / "backing", out_ / "mnt",
                        {{at(pictures[0] + 3), 512}, {at(pictures[1] + 5), 1024}});
  if (!disk.Ready())
    GTEST_SKIP() << "FUSE is not available here";
  const CliRun run =
      RunCli("recover '" + disk.Path() + "' --out '" + (out_ / "failing").string() + "' --json --from raw");
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result["unreadableSectors"], 3);
  ExpectDamagedExactly(result, expected);
}

TEST_F(RecoverCommandTest, FiltersChooseTheFilesAndRunsGetTheirOwnFolder) {
  struct Case {
    std::string options;
    std::set<std::string> extensions;
  } cases[] = {
      {"--ext png", {"PNG"}},
      {"--type picture --ext GIF,.png", {"GIF", "PNG"}},
      {"--type video", {"MP4"}},
      {"--type document", {}},
  };
  for (const Case& c : cases) {
    const nlohmann::json result = Recover(c.options);
    std::set<std::string> extensions;
    for (const auto& file : result["files"]) {
      const std::string path = file["path"];
      extensions.insert(path.substr(path.rfind('.') + 1));
    }
    EXPECT_EQ(extensions, c.extensions) << c.options;
  }
  // Three runs wrote files, the last found nothing to save and made no folder.
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(out_))
    folders.insert(entry.path().filename().string());
  EXPECT_EQ(folders,
            (std::set<std::string>{"Recovered Files", "Recovered Files_000", "Recovered Files_001"}));
}

TEST_F(RecoverCommandTest, UsageErrors) {
  EXPECT_EQ(RunCli("recover '" + card_ + "'").status, 2);                             // no --out
  EXPECT_EQ(RunCli("recover '" + card_ + "' --out x --type pictures").status, 2);     // unknown type
  EXPECT_EQ(RunCli("recover '" + card_ + "' --out x --volume 1 --gap 1").status, 2);  // both
  EXPECT_EQ(RunCli("recover /no/such.img --out '" + out_.string() + "'").status, 1);  // cannot open
}

// An output folder that cannot be made or written is refused with the reason before the card is read.
TEST_F(RecoverCommandTest, AnUnwritableOutputFolderIsRefusedBeforeTheScanWithTheReason) {
  std::ofstream(out_ / "file") << "x";
  fs::create_directory(out_ / "ro");
  const testing::ScopedTmpfs readOnly((out_ / "ro").string(), "size=1m", true);
  struct Case {
    fs::path out;
    const char* reason;
    bool needsMount;
  } const cases[] = {
      {out_ / "file" / "saved", "Not a directory", false},
      {out_ / "file", "Not a directory", false},
      {out_ / "ro", "Read-only file system", true},
      {out_ / "ro" / "new" / "deeper", "Read-only file system", true},
  };
  for (const Case& c : cases) {
    if (c.needsMount && !readOnly.Mounted()) {
      std::printf("skipped %s: cannot mount a tmpfs (%s)\n", c.out.c_str(), readOnly.Error().c_str());
      continue;
    }
    const CliRun run = RunCliStderr("recover '" + card_ + "' --out '" + c.out.string() + "'");
    EXPECT_EQ(run.status, 1) << c.out;
    EXPECT_NE(run.out.find("cannot create the output folder in " + c.out.string() + ": " + c.reason),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Scanning"), std::string::npos) << run.out;  // the card was not read
  }
}

// The card's files do not fit in 256 KiB: refused with both figures unless --force, which writes what
// fits, removes the file that did not, and says so.
TEST_F(RecoverCommandTest, AFullOutputDiskIsRefusedOrLeavesOnlyWholeFiles) {
  fs::create_directory(out_ / "small");
  const testing::ScopedTmpfs small((out_ / "small").string(), "size=256k");
  if (!small.Mounted())
    GTEST_SKIP() << "cannot mount a tmpfs: " << small.Error();
  const std::string command = "recover '" + card_ + "' --out '" + (out_ / "small").string() + "'";
  const CliRun refused = RunCliStderr(command);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("the chosen files need "), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find(" but korvex-test has "), std::string::npos) << refused.out;
  EXPECT_FALSE(fs::exists(out_ / "small" / "Recovered Files"));

  const std::string toStderrFile = " 2>'" + (out_ / "stderr").string() + "'";
  const CliRun forced = RunCli(command + " --force --json", toStderrFile.c_str());
  EXPECT_EQ(forced.status, 3);
  std::ifstream errors(out_ / "stderr");
  const std::string stderrText((std::istreambuf_iterator<char>(errors)), {});
  const nlohmann::json out = nlohmann::json::parse(forced.out);
  const unsigned written = out["written"];
  EXPECT_GT(written, 0u);
  EXPECT_NE(stderrText.find("no space left on korvex-test: " + std::to_string(written) + " of "),
            std::string::npos)
      << stderrText;
  const nlohmann::json& last = out["files"].back();
  EXPECT_EQ(last["result"], "failed");
  EXPECT_EQ(last["error"], "No space left on device");
  // Every file left is whole: its size is the size found, and a written one is listed as such.
  for (const nlohmann::json& file : out["files"]) {
    if (file["result"] != "written")
      continue;
    const fs::path path = out_ / "small" / "Recovered Files" / file["path"].get<std::string>();
    EXPECT_EQ(fs::file_size(path), file["size"].get<std::uint64_t>()) << path;
  }
  std::size_t present = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out_ / "small" / "Recovered Files"))
    present += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(present, written);
}

// A carved photo gets the time its Exif says it was taken (read as local time); a carved file without
// one keeps the time of the run.
TEST_F(RecoverCommandTest, ACarvedPhotoKeepsWhenItWasTaken) {
  const std::time_t before = std::time(nullptr);
  const CliRun run = RunCli("recover '" + test::FixturePath("exif/photos.img") +
                            "' --from raw --json --out '" + out_.string() + "'");
  ASSERT_EQ(run.status, 0) << run.out;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  std::tm taken{};
  taken.tm_year = 2019 - 1900;
  taken.tm_mon = 6;
  taken.tm_mday = 14;
  taken.tm_hour = 9;
  taken.tm_min = 30;
  taken.tm_isdst = -1;
  const std::time_t takenAt = std::mktime(&taken);
  std::map<std::uint64_t, std::time_t> modified;  // by start sector
  for (const auto& file : result["files"]) {
    struct stat st {};
    const fs::path path =
        fs::path(result["outputFolder"].get<std::string>()) / file["path"].get<std::string>();
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    modified[file["startSector"].get<std::uint64_t>()] = st.st_mtim.tv_sec;
  }
  ASSERT_EQ(modified.size(), 2u);
  EXPECT_EQ(modified[16], takenAt);  // the photo with Exif
  EXPECT_GE(modified[128], before);  // the one without
}

// A deleted file copied from its first cluster on (its chain is gone) is intact only where the carved
// find at its start, of its very size, passed its content check over the same bytes; a deleted
// fragmented file rebuilt from the free clusters only where its own check passed over the layout. Every
// intact file is an original byte for byte; on the formatted sample card (nothing fragmented) every file
// is intact, and on the exFAT volumes the photo written around a live one and deleted (its chain cleared
// by the driver) is put together and intact.
TEST_F(RecoverCommandTest, AGuessedLayoutIsIntactOnlyWhenItsBytesPassTheirCheck) {
  const struct {
    const char* image;
    const char* options;
    const char* truth;
    bool allIntact;
    const char* rebuilt;  // a fragmented deleted file that must come back intact, or null
  } cases[] = {
      {"card/sample_card.img", "", "card/truth", true, nullptr},
      {"fragments/card.img", "", "fragments/card_truth", false, nullptr},
      {"fragments/fat32.img", "", "fragments/truth", false, nullptr},
      {"exfat_fragments/exfrag512.img", "", "exfat_fragments/truth", false, "BIG.JPG"},
      {"exfat_fragments/exfrag4096.img", " --sector-size 4096", "exfat_fragments/truth", false, "BIG.JPG"},
  };
  for (const auto& c : cases) {
    std::set<Bytes> originals;
    for (const auto& entry : fs::directory_iterator(test::FixturePath(c.truth)))
      originals.insert(test::ReadFileBytes(entry.path().string()));
    const CliRun run = RunCli("recover '" + test::FixturePath(c.image) + "'" + c.options +
                              " --from fs --json --out '" + (out_ / fs::path(c.image).stem()).string() + "'");
    ASSERT_EQ(run.status, 0) << c.image;
    const nlohmann::json result = nlohmann::json::parse(run.out);
    const fs::path folder = result["outputFolder"].get<std::string>();
    std::size_t intact = 0;
    bool rebuiltIntact = false;
    for (const auto& file : result["files"]) {
      if (file["condition"] != "intact")
        continue;
      ++intact;
      const fs::path path = file["path"].get<std::string>();
      EXPECT_TRUE(originals.contains(test::ReadFileBytes((folder / path).string())))
          << c.image << ": " << path << " is intact but no original";
      rebuiltIntact = rebuiltIntact || (c.rebuilt && path.filename() == c.rebuilt);
    }
    EXPECT_GT(intact, 0u) << c.image;
    if (c.allIntact) {
      EXPECT_EQ(intact, result["files"].size()) << c.image;
    }
    if (c.rebuilt) {
      EXPECT_TRUE(rebuiltIntact) << c.image << ": " << c.rebuilt;
    }
  }
}

// The raw image of twelve photos each split in two around other data, and a photo written whole between
// the pieces of one of them: every photo comes back byte for byte from the carved files alone, each
// joined one unchecked and said to be joined, and no file that is not an original is called intact.
TEST_F(RecoverCommandTest, SplitPhotosComeBackWholeFromTheirPieces) {
  std::map<Bytes, std::string> originals;
  for (const auto& entry : fs::directory_iterator(test::FixturePath("fragments/split_truth")))
    originals.emplace(test::ReadFileBytes(entry.path().string()), entry.path().filename().string());
  ASSERT_EQ(originals.size(), 13u);
  const CliRun run = RunCli("recover '" + test::FixturePath("fragments/split.img") +
                            "' --from raw --json --out '" + (out_ / "split").string() + "'");
  ASSERT_EQ(run.status, 0);
  const nlohmann::json result = nlohmann::json::parse(run.out);
  const fs::path folder = result["outputFolder"].get<std::string>();
  std::map<std::string, nlohmann::json> back;  // original's name, its recovered file
  for (const auto& file : result["files"]) {
    const auto original =
        originals.find(test::ReadFileBytes((folder / file["path"].get<std::string>()).string()));
    if (original != originals.end())
      back.emplace(original->second, file);
    else
      EXPECT_NE(file["condition"], "intact") << file["path"] << " is intact but no original";
  }
  for (const auto& [bytes, name] : originals) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(back.contains(name));
    if (name == "G04.JPG") {
      EXPECT_EQ(back[name]["condition"], "intact");
      continue;
    }
    EXPECT_EQ(back[name]["condition"], "unchecked");
    EXPECT_EQ(back[name]["problems"], nlohmann::json::array({"fragmented: joined from two pieces"}));
  }
}

// A file's "path" is the same in scan and recover (where it is saved below the output folder), and a root
// keeps its number whatever --from leaves out: on the formatted card every carved find is a copy of a file
// the lost folder lists, so the file-system root stays "Found Files(2)" and the carved one "Found Files(1)".
TEST_F(RecoverCommandTest, ScanAndRecoverNameEveryFileByTheSamePathWhateverFromKeeps) {
  const struct {
    const char* from;
    const char* root;
  } cases[] = {{"all", "Found Files(2)/"}, {"fs", "Found Files(2)/"}, {"raw", "Found Files(1)/"}};
  for (const auto& c : cases) {
    const std::string from = std::string(" --from ") + c.from;
    const CliRun scan = RunCli("scan '" + card_ + "' --json" + from);
    ASSERT_EQ(scan.status, 0) << c.from;
    const nlohmann::json found = nlohmann::json::parse(scan.out), written = Recover(from);
    std::multiset<std::string> scanned, saved;
    for (const auto& f : found["files"])
      scanned.insert(f["path"].get<std::string>());
    for (const auto& f : written["files"])
      saved.insert(f["path"].get<std::string>());
    EXPECT_EQ(scanned, saved) << c.from;
    ASSERT_FALSE(saved.empty()) << c.from;
    for (const std::string& path : saved)
      EXPECT_EQ(path.rfind(c.root, 0), 0u) << c.from << ": " << path;
  }
}

// Every failed file says why in the JSON: the system's reason when a call failed, else that its data
// could not be read from the source.
TEST(RecoverReportJson, EveryFailedFileHasItsError) {
  RecoverOutcome done;
  done.ran = true;
  const struct {
    RecoverResult status;
    int error;
    const char* expected;  // null: no error given
  } cases[] = {
      {kWritten, 0, nullptr},
      {kFailed, ENOSPC, "No space left on device"},
      {kFailed, 0, "its data could not be read from the source"},
      {kCancelled, 0, nullptr},
  };
  for (const auto& c : cases) {
    RecoveredFile file;
    file.status = c.status;
    file.error = c.error;
    done.files.push_back(file);
  }
  cli::RecoverReport report;
  report.json = true;
  ::testing::internal::CaptureStdout();
  cli::PrintOutcome(report, done);
  const nlohmann::json out = nlohmann::json::parse(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(out["schema"], 1);
  ASSERT_EQ(out["files"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const nlohmann::json& file = out["files"][i];
    if (cases[i].expected)
      EXPECT_EQ(file.value("error", ""), cases[i].expected) << i;
    else
      EXPECT_FALSE(file.contains("error")) << i;
  }
}

}  // namespace
}  // namespace korvex
