// SPDX-License-Identifier: GPL-3.0-or-later
// Signature scripts from the command line: `scripts` lists what was read and why others were
// ignored (one line each on stderr and in JSON), and `recover --scripts` saves a format that only a
// script knows under its type's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "cli/run_cli.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// korvex-cli's exit status, standard output and standard error.
struct Outputs {
  int status = -1;
  std::string out, err;
};

// This differs from RunCli by sending standard error to stderr.txt in `folder`, so both streams
// are kept apart. Each call overwrites that file. When popen fails, the status stays -1 and both
// outputs stay empty.
Outputs RunWithErrors(const std::string& arguments, const fs::path& folder) {
  const fs::path err = folder / "stderr.txt";
  const std::string command = std::string(KORVEX_CLI) + " " + arguments + " 2>'" + err.string() + "'";
  Outputs o;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return o;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    o.out.append(buffer, n);
  const int status = pclose(pipe);
  // A run that does not exit normally, such as one ended by a signal, gives -1.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Standard error is read only after pclose, when the program has finished writing it.
  std::ifstream in(err);
  o.err.assign(std::istreambuf_iterator<char>(in), {});
  return o;
}

// Each test gets its own temporary root with an empty scripts folder, and TearDown removes the
// root while ignoring any error.
class ScriptsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex-cli-scripts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    scripts_ = root_ / "scripts";
    fs::create_directory(scripts_);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(root_, error);
  }
  // The script is written in binary so that "\r\n" line endings reach the file unchanged.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(scripts_ / name, std::ios::binary) << text;
  }
  fs::path root_, scripts_;
};

TEST_F(ScriptsCommandTest, ListsScriptsAndTheIgnoredOnesWithTheirReasons) {
  // This script uses CRLF line endings, a lower-case extension name and BYTE values. The JSON is
  // expected to show its type in upper case and its bytes as a quoted string.
  Write("kvxf.fhs", "FILEINFO: EXTNAME=\"kvxf\"\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4B,0x56\r\n");
  // This script has a signature at 0x10 and no size field, only an end marker. Its size is listed
  // as running to that marker within a limit.
  Write("late.fhs",
        "FILEINFO: EXTNAME=\"LATE\"\nFILESIGN: OFFSET=0x10 TYPE=CHAR VALUE=\"x\"\nFILEEND: TYPE=CHAR "
        "VALUE=\"END\"\n");
  // OFFSET 0x200 is beyond the accepted 0x0 to 0x1F0, so this script is ignored with a reason tied
  // to its second line.
  Write("bad.fhs", "FILEINFO: EXTNAME=\"BAD\"\nFILESIGN: OFFSET=0x200 TYPE=CHAR VALUE=\"x\"\n");
  // A FIFO with the script extension is ignored as not being a regular file.
  ASSERT_EQ(mkfifo((scripts_ / "fifo.fhs").c_str(), 0600), 0);
  const std::string dir = scripts_.string();
  // The reasons are listed in file-name order, with bad.fhs before fifo.fhs.
  const std::vector<std::string> reasons = {
      dir + "/bad.fhs:2: OFFSET is out of range (found '0x200', expected 0x0 to 0x1F0); script ignored",
      dir + "/fifo.fhs:1: not a regular file (found 'a FIFO', expected a regular file); script ignored",
  };

  const Outputs json = RunWithErrors("scripts --json --scripts '" + dir + "'", root_);
  ASSERT_EQ(json.status, 0) << json.err;
  const auto out = nlohmann::json::parse(json.out);
  ASSERT_EQ(out["scripts"].size(), 2u);
  EXPECT_EQ(out["scripts"][0]["type"], "KVXF");
  EXPECT_EQ(out["scripts"][0]["signatures"][0]["value"], "\"KV\"");
  EXPECT_EQ(out["scripts"][1]["type"], "LATE");
  EXPECT_EQ(out["scripts"][1]["size"], "to the end marker \"END\" within 0xA00000");
  EXPECT_EQ(out["scripts"][1]["typeId"].get<int>(), out["scripts"][0]["typeId"].get<int>() + 1)
      << "ids in the order of the file names";
  EXPECT_EQ(out["ignored"], reasons);
  // Standard error carries exactly the ignored reasons, one line each, matching the JSON's
  // "ignored" list.
  EXPECT_EQ(json.err, reasons[0] + "\n" + reasons[1] + "\n");

  const Outputs text = RunWithErrors("scripts --scripts '" + dir + "'", root_);
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("2 scripts read, 2 ignored"), std::string::npos) << text.out;
  EXPECT_EQ(text.err, json.err);

  // A scripts folder that does not exist makes the command fail with status 1.
  EXPECT_EQ(RunWithErrors("scripts --scripts '" + (root_ / "none").string() + "'", root_).status, 1);
}

// A format no analyser knows ("KVXF" and its length at 4) on an image: recover finds every file at its
// sector with its size and saves it under the type's folder.
TEST_F(ScriptsCommandTest, RecoverSavesScriptFindsUnderTheirTypeFolder) {
  // The file size is read as a little-endian 32-bit value at offset 4 of each find.
  Write("kvxf.fhs",
        "REMARK: length at 4\nFILEINFO: EXTNAME=\"KVXF\"\nFILESIGN: OFFSET=0x0 TYPE=CHAR "
        "VALUE=\"KVXF\"\nFILESIZE: OFFSET=0x4 TYPE=LE32\n");
  std::mt19937 random(4);
  std::vector<char> image(512 * 300);
  // Each noise byte is odd, so none is zero.
  for (char& c : image)
    c = static_cast<char>(random() | 1);
  std::vector<std::vector<char>> files;
  for (const auto& [sector, length] : {std::pair<int, std::uint32_t>{7, 1500}, {100, 512}, {180, 30000}}) {
    // Each file's body is the noise already at its place. Only its first eight bytes, the tag and
    // the length, are replaced, and then the file is written back into the image.
    std::vector<char> file(image.begin() + sector * 512, image.begin() + sector * 512 + length);
    std::memcpy(file.data(), "KVXF", 4);
    std::memcpy(file.data() + 4, &length, 4);
    std::copy(file.begin(), file.end(), image.begin() + sector * 512);
    files.push_back(file);
  }
  const fs::path img = root_ / "kvxf.img";
  std::ofstream(img, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));

  const Outputs run = RunWithErrors("recover '" + img.string() + "' --out '" + (root_ / "out").string() +
                                        "' --json --scripts '" + scripts_.string() + "'",
                                    root_);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto out = nlohmann::json::parse(run.out);
  EXPECT_EQ(out["written"], 3);
  EXPECT_TRUE(out["ignoredScripts"].empty());
  const fs::path folder = root_ / "out" / "Recovered Files" / "Found Files(1)" / "All RAW Files" / "KVXF";
  for (std::size_t i = 0; i < files.size(); ++i) {
    char name[32];
    // The finds are expected to be numbered from 1 in sector order, so the 512-byte file at sector
    // 100 is File002.KVXF.
    std::snprintf(name, sizeof name, "File%03zu.KVXF", i + 1);
    std::ifstream in(folder / name, std::ios::binary);
    const std::vector<char> saved((std::istreambuf_iterator<char>(in)), {});
    // A match means the saved size came from the length field and the copy began at the file's
    // sector.
    EXPECT_EQ(saved, files[i]) << name;
  }
}

}  // namespace
}  // namespace korvex
