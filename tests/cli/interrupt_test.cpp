// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C in korvex-cli: a scan stops as a stopped scan does and the command prints its summary and exits
// 130; in the saving, the file being written stays as far as it came and is reported incomplete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/recover_progress.h"
#include "model/data_run_list.h"
#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/root_node_info.h"
#include "model/stored_run_list.h"
#include "output/recover_job.h"
#include "storage/memory_device.h"

namespace korvex::cli {
namespace {

namespace fs = std::filesystem;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs korvex-cli with `arguments`, sends SIGINT once `cue` has appeared on its standard error (after
// half a second when `cue` is empty), and collects both streams until it ends.
Finished RunAndInterrupt(const std::vector<std::string>& arguments, const std::string& cue) {
  int out[2], err[2];
  Finished done;
  if (pipe(out) != 0 || pipe(err) != 0)
    return done;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv{const_cast<char*>(KORVEX_CLI)};
    for (const std::string& a : arguments)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KORVEX_CLI, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  bool sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  // Without a cue (a JSON run prints nothing until it ends) the signal goes after half a second.
  const auto sendAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    const int ready = poll(fds, 2, 100);
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
        continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? done.out : done.err).append(buffer, static_cast<std::size_t>(n));
    }
    if (!sent && (cue.empty() ? std::chrono::steady_clock::now() >= sendAt
                              : done.err.find(cue) != std::string::npos)) {
      kill(child, SIGINT);
      sent = true;
    }
  }
  if (open > 0)
    kill(child, SIGKILL);  // hung: the status below tells
  int status = 0;
  waitpid(child, &status, 0);
  done.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return done;
}

// A sparse image of two terabytes: its scan takes far longer than the test waits.
class LargeImage {
 public:
  LargeImage() {
    char folder[] = "/tmp/korvex-cli-interrupt-XXXXXX";
    if (!mkdtemp(folder))
      return;
    dir_ = folder;
    image_ = dir_ / "large.img";
    const int fd = open(image_.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd >= 0 && ftruncate(fd, 2'000'000'000'000) == 0)
      close(fd);
  }
  ~LargeImage() {
    std::error_code error;
    fs::remove_all(dir_, error);
  }
  fs::path dir_;
  fs::path image_;
};

TEST(CliInterrupt, ScanStopsPrintsWhatItFoundAndExits130) {
  LargeImage large;
  ASSERT_TRUE(fs::exists(large.image_));
  const Finished scan = RunAndInterrupt({"scan", large.image_.string()}, "Scanning");
  EXPECT_EQ(scan.status, kInterruptedStatus) << scan.err;
  EXPECT_NE(scan.err.find("sectors in"), std::string::npos) << "the summary: " << scan.err;
  EXPECT_NE(scan.err.find("(stopped)"), std::string::npos) << scan.err;
  EXPECT_NE(scan.out.find("No files found."), std::string::npos) << scan.out;

  // Stopped scans say so in their JSON.
  for (const char* command : {"scan", "partitions"}) {
    const Finished json = RunAndInterrupt({command, large.image_.string(), "--json"}, "");
    EXPECT_EQ(json.status, kInterruptedStatus) << command << json.err;
    const nlohmann::json parsed = nlohmann::json::parse(json.out, nullptr, false);
    EXPECT_TRUE(parsed.value("interrupted", false)) << json.out;
    EXPECT_EQ(parsed.value("schema", 0), 1) << json.out;
  }

  const fs::path out = large.dir_ / "out";
  fs::create_directory(out);
  const Finished recover =
      RunAndInterrupt({"recover", large.image_.string(), "--out", out.string()}, "Scanning");
  EXPECT_EQ(recover.status, kInterruptedStatus) << recover.err;
  EXPECT_NE(recover.err.find("(stopped)"), std::string::npos) << recover.err;
  EXPECT_TRUE(fs::is_empty(out)) << "a stopped scan saves nothing";
}

// In a child process (the interrupt flag lasts for the process): the terminal sink of recover, given
// a SIGINT while the first of two files is being written, stops the job there and removes that file.
TEST(CliInterrupt, FileBeingWrittenIsRemovedAndReportedIncomplete) {
  char pattern[] = "/tmp/korvex-cli-interrupt-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  EXPECT_EXIT(
      {
        CatchInterrupts();
        CMemoryDevice device(std::vector<std::uint8_t>(256 * 512, 0x4B), 512);
        auto* root = new CFileSystemNode;
        root->properties = new root_node_info("Test device");
        auto* volume = new CFileSystemNode;
        volume->properties = CFATFileAttribute::MakeSyntheticFolder("FAT32", 0).release();
        volume->SetVolumeGeometry(0, 0, 1);
        AddChild(root, volume);
        for (const char* name : {"SECOND", "FIRST"}) {
          auto properties = std::make_unique<CFATFileAttribute>();
          properties->SetName(name);
          properties->SetSize(100 * 512);
          CFATDataRunList runs;  // two runs, so two writes
          runs.Push({10, 50});
          runs.Push({100, 50});
          properties->SetStoredRunList(std::make_unique<StoredRunList>(*ToStored(runs)));
          auto* node = new CFileNode;
          node->properties = properties.release();
          AddChild(volume, node);
        }
        WalkTree(root, [](CFileNode* n) { n->properties->SetCheckState(kChecked); });

        // The user presses Ctrl-C as the first bytes land.
        struct Interrupting : CTerminalRecoverProgress {
          using CTerminalRecoverProgress::CTerminalRecoverProgress;
          int BytesWritten(std::uint64_t n) override {
            std::raise(SIGINT);
            return CTerminalRecoverProgress::BytesWritten(n);
          }
        } progress(stderr, false);
        RecoverJob job(&progress, &device, root, dir.string());
        const bool ran = job.Run() == 1;
        const auto& records = job.Records();
        const bool one = records.size() == 1 && records[0].result == kCancelled;
        // Nothing is left of the file cut short, under its name or its partial one.
        const bool empty = fs::is_empty(fs::path(job.OutputFolder()) / "FAT32");
        ReleaseTree(root);
        std::exit(ran && job.Cancelled() && one && empty && Interrupted() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::error_code error;
  fs::remove_all(dir, error);
}

}  // namespace
}  // namespace korvex::cli
