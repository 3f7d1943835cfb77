// SPDX-License-Identifier: GPL-3.0-or-later
// The text and hex pages of the file preview over files written in a temporary folder.
#include "app/file_preview.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder from mkdtemp, deleted with its files in TearDown; Write stores the
// given bytes in a new file there and returns its path.
class FilePreview : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/korvex-preview-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Write(const std::string& bytes) {
    // The counter names files f0, f1 and so on, so no write overwrites an earlier file.
    const fs::path path = folder_ / ("f" + std::to_string(files_++));
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  fs::path folder_;
  int files_ = 0;
};

TEST_F(FilePreview, TextLinesBreakAtLineFeedsAndAt160BytesNeverInsideACharacter) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint64_t> starts;
  };
  const std::string a159(159, 'a');
  // Lines break after 160 bytes, moved back to the start of a UTF-8 character. 159 bytes and a
  // two-byte character give starts 0 and 159, while 158 bytes and two more end exactly at 160 and
  // keep that break. Stray continuation bytes have no lead byte and are cut at 160.
  const Case cases[] = {
      {"empty", "", {}},
      {"one byte", "x", {0}},
      {"400 bytes without a line feed", std::string(400, 'x'), {0, 160, 320}},
      {"line feeds, the last one ending the file", "ab\ncd\n", {0, 3}},
      {"an empty line", "ab\n\ncd", {0, 3, 4}},
      {"a two-byte character on the break", a159 + "\xC3\xA9" + "bc", {0, 159}},
      {"a three-byte character across the break", std::string(158, 'a') + "\xE2\x82\xAC" + "bc", {0, 158}},
      {"a character that ends on the break", std::string(158, 'a') + "\xC3\xA9" + "bc", {0, 160}},
      {"stray continuation bytes are cut where they fall",
       std::string(156, 'a') + std::string(8, '\x80'),
       {0, 160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTextFilePreViewEdit text;
    ASSERT_TRUE(text.LoadFile(Write(c.bytes)));
    ASSERT_EQ(text.ViewLines(), c.starts.size());
    for (std::size_t line = 0; line < c.starts.size(); ++line) {
      EXPECT_EQ(text.OffsetOfLine(line), c.starts[line]) << line;
      EXPECT_EQ(text.LineOfOffset(c.starts[line]), line);
    }
  }
}

TEST_F(FilePreview, TextPagesShowCharactersBlankControlsAndDotOtherBytes) {
  CTextFilePreViewEdit text;
  ASSERT_TRUE(text.LoadFile(Write("caf\xC3\xA9\tend\r\nbad \xFF\xC3 byte\n\x01\x1B[31m red\n")));
  // Ten lines a page hold the whole file. Tab, carriage return and the controls 0x01 and ESC
  // become blanks, 0xFF and the unfinished 0xC3 become dots, and every shown line ends in a blank.
  text.Relayout(10);
  const PreviewPage page = text.PageText(0);
  EXPECT_EQ(page.firstLine, 0u);
  EXPECT_EQ(page.text, "caf\xC3\xA9 end  \nbad .. byte \n  [31m red \n");
}

TEST_F(FilePreview, TheLastPageIsFullAndAHugeFileIsNotShown) {
  std::string lines;
  for (int i = 0; i < 10; ++i)
    lines += "line " + std::to_string(i) + "\n";
  CTextFilePreViewEdit text;
  ASSERT_TRUE(text.LoadFile(Write(lines)));
  text.Relayout(4);
  const PreviewPage page = text.PageText(8);
  EXPECT_EQ(page.firstLine, 6u);
  EXPECT_EQ(page.text, "line 6 \nline 7 \nline 8 \nline 9 \n");
  text.Relayout(0);
  EXPECT_EQ(text.LinesPerPage(), 1u);

  const fs::path huge = folder_ / "huge";
  std::ofstream(huge).close();
  // One byte past kMaxFileSize is enough for the preview to refuse the file.
  fs::resize_file(huge, CFilePreViewEdit::kMaxFileSize + 1);
  CHexFilePreViewEdit hex;
  EXPECT_FALSE(hex.LoadFile(huge.string()));
  EXPECT_EQ(hex.ViewLines(), 0u);
  // A failed load also drops the ten-line file loaded before.
  EXPECT_FALSE(text.LoadFile((folder_ / "missing").string()));
  EXPECT_EQ(text.ViewLines(), 0u);
  EXPECT_EQ(text.PageText(0).text, "");
}

TEST_F(FilePreview, PagesFarIntoAFileLargerThanTheWindow) {
  std::string lines;
  for (int i = 0; i < 300'000; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%09d\n", i);  // ten bytes a line: 3 MB in all
    lines += line;
  }
  CTextFilePreViewEdit text;
  ASSERT_TRUE(text.LoadFile(Write(lines)));
  EXPECT_EQ(text.ViewLines(), 300'000u);
  text.Relayout(2);
  EXPECT_EQ(text.PageText(250'000).text, "000250000 \n000250001 \n");
  EXPECT_EQ(text.PageText(3).text, "000000003 \n000000004 \n");
}

TEST_F(FilePreview, HexPagesAndTheirLastLine) {
  std::string bytes;
  for (int i = 0; i < 20; ++i)
    bytes += static_cast<char>(i < 16 ? 'A' + i : i);
  CHexFilePreViewEdit hex;
  ASSERT_TRUE(hex.LoadFile(Write(bytes)));
  EXPECT_EQ(hex.ViewLines(), 2u);
  hex.Relayout(10);
  const std::string heading = "Offset  \t\t\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\tA\tB\tC\tD\tE\tF\n";
  std::string fillers;
  for (int i = 0; i < 12; ++i)
    fillers += " \t";
  // The short last line pads its twelve missing bytes with blank cells and shows bytes 16 to 19 as
  // dots. It also puts one more tab before its characters.
  EXPECT_EQ(hex.PageText(0).text, heading +
                                      "00000000\t\t41\t42\t43\t44\t45\t46\t47\t48\t49\t4A\t4B\t4C\t4D\t4E\t4F"
                                      "\t50\t\tABCDEFGHIJKLMNOP\t\n" +
                                      "00000010\t\t10\t11\t12\t13\t" + fillers + "\t\t....\t\n");

  // A file of 32 bytes shows its second line in the last line's form: 16 + 16 is not below 32.
  ASSERT_TRUE(hex.LoadFile(Write(std::string(32, 'z'))));
  const std::string page = hex.PageText(0).text;
  const std::size_t second = page.find("00000010");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(page.substr(second),
            "00000010\t\t7A\t7A\t7A\t7A\t7A\t7A\t7A\t7A\t7A\t7A\t7A\t7A\t7A\t7A\t7A\t7A"
            "\t\t\tzzzzzzzzzzzzzzzz\t\n");
  EXPECT_EQ(hex.LineOfOffset(32), 0u);
  EXPECT_EQ(hex.OffsetOfLine(2), 0u);
}

TEST_F(FilePreview, SwitchingViewsKeepsThePlace) {
  std::string lines;
  for (int i = 0; i < 9; ++i)
    lines += std::string(80, 'a') + "\n";
  lines += std::string(82, 'b') + "\n";  // line 10 starts at 812
  lines += std::string(500, 'c');
  CTextFilePreViewEdit text;
  CHexFilePreViewEdit hex;
  const std::string path = Write(lines);
  ASSERT_TRUE(text.LoadFile(path));
  ASSERT_TRUE(hex.LoadFile(path));
  EXPECT_EQ(text.OffsetOfLine(10), 812u);
  EXPECT_EQ(SwitchPreviewLine(text, 10, hex), 50u);
  EXPECT_EQ(SwitchPreviewLine(hex, 50, text), 9u) << "offset 800 lies in line 9";
}

}  // namespace
}  // namespace korvex
