// SPDX-License-Identifier: GPL-3.0-or-later
// korvex-cli recover on the sample card (real photos and a short video, two photos deleted, the card
// then formatted again): every file comes back byte for byte, filters choose what is saved, and the card is
// left unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "support/fixtures.h"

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
    // Every find is byte-exact: the pictures pass their decode, the video has no check.
    std::string path = file["path"];
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool checked = path.ends_with(".jpg") || path.ends_with(".png");
    EXPECT_EQ(file["condition"], checked ? "intact" : "unchecked") << path << " " << file["problems"];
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

}  // namespace
}  // namespace korvex
