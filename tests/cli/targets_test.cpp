// SPDX-License-Identifier: GPL-3.0-or-later
// What korvex-cli refuses to read as a target, and the exit status of recover when files fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/korvex-cli-targets-XXXXXX";
    if (mkdtemp(pattern))
      path_ = pattern;
  }
  ~TempFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

void WriteBytes(const fs::path& path, std::size_t n) {
  std::ofstream(path, std::ios::binary) << std::string(n, 'k');
}

TEST(CliTargets, NoDiskImageOrBlockDeviceIsRefusedWithTheReason) {
  TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  const fs::path out = temp.Path() / "out";
  fs::create_directory(out);
  WriteBytes(temp.Path() / "empty.img", 0);
  WriteBytes(temp.Path() / "short.img", 100);
  WriteBytes(temp.Path() / "one-sector.img", 1000);
  ASSERT_EQ(mkfifo((temp.Path() / "fifo").c_str(), 0600), 0);

  struct Case {
    std::string target;
    std::string options;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {temp.Path().string(), "", "it is a directory"},
      {"/dev/null", "", "it is a character device"},
      {(temp.Path() / "fifo").string(), "", "it is a pipe (FIFO)"},
      {(temp.Path() / "empty.img").string(), "", "it is empty"},
      {(temp.Path() / "short.img").string(), "", "less than one sector of 512 bytes"},
      {(temp.Path() / "one-sector.img").string(), "--sector-size 4096", "less than one sector of 4096 bytes"},
  };
  for (const Case& c : cases) {
    for (const std::string command : {"scan", "recover", "info"}) {
      SCOPED_TRACE(command + " " + c.target);
      std::string arguments = command + " " + c.options + " '" + c.target + "'";
      if (command == "recover")
        arguments += " --out '" + out.string() + "'";
      // A FIFO must be refused, not opened and waited on: the timeout turns a hang into status 124.
      const CliRun run = RunCliStderr(arguments, "timeout 30 ");
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
    }
  }
  EXPECT_TRUE(fs::is_empty(out)) << "nothing made for a refused target";
  // The same image of one whole 512-byte sector is a target.
  EXPECT_EQ(RunCli("info '" + (temp.Path() / "one-sector.img").string() + "'").status, 0);
}

TEST(CliTargets, DrivesAcceptOnlySectorSizesThatAreRead) {
  const std::string mbr = test::FixturePath("partitions/mbr.img");
  for (const char* size : {"1024", "2048", "1000"})
    EXPECT_EQ(RunCli("drives --images-only --image " + mbr + ":" + size).status, 2) << size;
  EXPECT_EQ(RunCli("drives --images-only --image " + mbr + ":512").status, 0);
}

TEST(CliTargets, RecoverExitsThreeWhenSomeFilesFail) {
  TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  // Files larger than the file-size limit of 64 KB fail to write (EFBIG, the signal ignored); the
  // card's smaller files are still saved.
  const std::string card = test::FixturePath("card/sample_card.img");
  const std::string command = "sh -c \"trap '' XFSZ; ulimit -f 128; exec " + std::string(KORVEX_CLI) +
                              " recover '" + card + "' --from raw --json --out '" + temp.Path().string() +
                              "'\" 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  const auto json = nlohmann::json::parse(out);
  ASSERT_GT(json["failed"].get<int>(), 0) << out;
  EXPECT_GT(json["written"].get<int>(), 0) << out;
  EXPECT_EQ(WEXITSTATUS(status), 3);

  // Every file saved: 0.
  EXPECT_EQ(RunCli("recover '" + card + "' --from raw --out '" + temp.Path().string() + "'").status, 0);
}

}  // namespace
}  // namespace korvex
