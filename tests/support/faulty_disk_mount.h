// SPDX-License-Identifier: GPL-3.0-or-later
// A failing disk for the tests: the faulty_disk FUSE server started on a backing file, whose reads of
// chosen byte ranges fail and whose every read can be slowed. Without FUSE (no /dev/fuse, no right to
// mount, or a build without libfuse3) Ready() is false and the test skips.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvex::test {

class FaultyDisk {
 public:
  struct Range {
    std::int64_t pos;
    std::int64_t size;
  };

  FaultyDisk(const std::filesystem::path& backing, const std::filesystem::path& folder,
             const std::vector<Range>& bad, unsigned delayMicroseconds = 0)
      : folder_(folder) {
#ifdef KORVEX_FAULTY_DISK
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
      return;
    std::filesystem::create_directories(folder);
    std::vector<std::string> words = {KORVEX_FAULTY_DISK, backing.string(), folder.string()};
    for (const Range& r : bad) {
      words.push_back("--bad");
      words.push_back(std::to_string(r.pos) + ":" + std::to_string(r.size));
    }
    if (delayMicroseconds) {
      words.push_back("--delay-us");
      words.push_back(std::to_string(delayMicroseconds));
    }
    server_ = ::fork();
    if (server_ == 0) {
      std::vector<char*> argv;
      for (std::string& w : words)
        argv.push_back(w.data());
      argv.push_back(nullptr);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const auto size = std::filesystem::file_size(backing);
    for (int i = 0; i < 500 && server_ > 0; ++i) {
      struct stat st {};
      if (::stat(Path().c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) == size) {
        ready_ = true;
        return;
      }
      int status = 0;
      if (::waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;  // the mount was refused
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#else
    (void)backing;
    (void)bad;
    (void)delayMicroseconds;
#endif
  }
  FaultyDisk(const FaultyDisk&) = delete;
  FaultyDisk& operator=(const FaultyDisk&) = delete;
  ~FaultyDisk() {
    if (server_ <= 0)
      return;
    // Unmounting ends the server; a lazy unmount when a reader still holds it.
    if (::umount2(folder_.c_str(), 0) != 0)
      ::umount2(folder_.c_str(), MNT_DETACH);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(server_, nullptr, WNOHANG) == server_)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
  }

  bool Ready() const {
    return ready_;
  }
  std::string Path() const {
    return (folder_ / "disk").string();
  }

 private:
  std::filesystem::path folder_;
  pid_t server_ = -1;
  bool ready_ = false;
};

}  // namespace korvex::test
