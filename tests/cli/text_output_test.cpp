// SPDX-License-Identifier: GPL-3.0-or-later
// What korvex-cli prints of names read from a medium or given as paths: control characters and bytes
// that are not UTF-8 are escaped in text and replaced in JSON, never passed to the terminal raw or left
// to abort the program; and the texts that count things.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "common/text.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

TEST(EscapeControls, ControlsAndBrokenUtf8AreEscapedTheRestKept) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"KORVEX CARD", "KORVEX CARD"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},  // clear screen, set title, bell
      {"a\tb\nc\rd\x7f", "a\\x09b\\x0ac\\x0dd\\x7f"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},  // C1 CSI as UTF-8
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xb7"},  // kept
      {"\x9b"
       "31m",
       "\\x9b31m"},                                  // a lone C1 byte of an 8-bit code page
      {"\xc3", "\\xc3"},                             // cut sequence
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const Case& c : cases)
    EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}

TEST(CountOf, OneIsSingular) {
  EXPECT_EQ(CountOf(0, "volume"), "0 volumes");
  EXPECT_EQ(CountOf(1, "volume"), "1 volume");
  EXPECT_EQ(CountOf(2, "gap"), "2 gaps");
}

class TextOutputTest : public CliOutFolderTest {};

TEST_F(TextOutputTest, AVolumeLabelCannotDriveTheTerminal) {
  // The card's label, wherever the volume keeps it, replaced by an escape sequence of the same length.
  std::ifstream in(test::FixturePath("fat/card.img"), std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), {});
  const std::string label = "KORVEX CARD", hostile = "\x1b[31mEVIL!\x07";
  ASSERT_EQ(label.size(), hostile.size());
  std::size_t replaced = 0;
  for (std::size_t at = image.find(label); at != std::string::npos;
       at = image.find(label, at + 1), ++replaced)
    image.replace(at, label.size(), hostile);
  ASSERT_GT(replaced, 0u);
  const fs::path path = out_ / "hostile.img";
  std::ofstream(path, std::ios::binary) << image;

  const CliRun text = RunCli("info '" + path.string() + "'");
  ASSERT_EQ(text.status, 0);
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << "no raw ESC reaches the terminal";
  EXPECT_EQ(text.out.find('\x07'), std::string::npos);
  EXPECT_NE(text.out.find("\\x1b[31mEVIL!\\x07"), std::string::npos) << text.out;
  const CliRun json = RunCli("info --json '" + path.string() + "'");
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(nlohmann::json::parse(json.out)["volume"]["label"], hostile) << "JSON escapes on its own";
}

TEST_F(TextOutputTest, APathThatIsNotUtf8) {
  const fs::path path = out_ / "card\xff\x1b.img";
  fs::copy_file(test::FixturePath("fat/card.img"), path);
  const CliRun json = RunCli("info --json '" + path.string() + "'");
  ASSERT_EQ(json.status, 0) << "no abort on a path that is not UTF-8";
  const auto parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["path"], (out_ / "card\xef\xbf\xbd\x1b.img").string()) << "U+FFFD for the bad byte";
  EXPECT_EQ(parsed["volume"]["label"], "KORVEX CARD");
  const CliRun text = RunCli("info '" + path.string() + "'");
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("card\\xff\\x1b.img"), std::string::npos) << text.out;
}

TEST(CliTexts, CountsAndScanKeys) {
  const std::string card = test::FixturePath("fat/card.img");
  const CliRun missing = RunCliStderr("scan --volume 2 '" + card + "'");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.out.find("it has 1 volume and 0 gaps"), std::string::npos) << missing.out;

  // The summary counts sectors, not blocks of 1000 sectors.
  const auto sectors =
      nlohmann::json::parse(RunCli("info --json '" + card + "'").out)["sectors"].get<std::uint64_t>();
  const CliRun scanned = RunCliStderr("scan '" + card + "'");
  EXPECT_NE(scanned.out.find("Scanned " + std::to_string(sectors) + " sectors in "), std::string::npos)
      << scanned.out;

  const auto json = nlohmann::json::parse(
      RunCli("scan --json --with-copies " + test::FixturePath("card/sample_card.img")).out);
  bool carved = false, named = false;
  for (const auto& f : json["files"]) {
    EXPECT_EQ(f["extension"], f["type"]) << "the old key keeps the extension";
    if (f["source"] == "raw") {
      carved = true;
      EXPECT_EQ(f["typeName"], f["folder"]) << "a carved file's folder is its type";
    } else if (f["extension"] == "JPG") {
      named = true;
      EXPECT_FALSE(f["typeName"].get<std::string>().empty()) << f;
    }
  }
  EXPECT_TRUE(carved);
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace korvex
