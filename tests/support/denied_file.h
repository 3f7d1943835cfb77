// SPDX-License-Identifier: GPL-3.0-or-later
// A file this process may not open, as a drive node is for a user outside the "disk" group: its mode
// loses every permission bit and, when the tests run as root, the calling thread gives up the
// capabilities that let root open any file (threads it starts afterwards inherit that). Everything is
// put back when the object goes.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvex::testing {

class DeniedFile {
 public:
  explicit DeniedFile(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0)
      return;
    mode_ = st.st_mode & 07777;
    if (::chmod(path_.c_str(), 0) != 0)
      return;
    chmodded_ = true;
    if (::geteuid() == 0)
      lowered_ = SetOverrides(false);
  }
  ~DeniedFile() {
    if (lowered_)
      SetOverrides(true);
    if (chmodded_)
      ::chmod(path_.c_str(), mode_);
  }
  DeniedFile(const DeniedFile&) = delete;
  DeniedFile& operator=(const DeniedFile&) = delete;

  // The errno of opening the file read-only now: EACCES when the denial took.
  int OpenError() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return errno;
    ::close(fd);
    return 0;
  }

 private:
  // Lowers or raises CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in this thread's effective set (they
  // stay permitted, so they can come back).
  static bool SetOverrides(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
      return false;
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective = on ? data[0].effective | (bits & data[0].permitted) : data[0].effective & ~bits;
    return ::syscall(SYS_capset, &header, data) == 0;
  }

  std::string path_;
  mode_t mode_ = 0;
  bool chmodded_ = false;
  bool lowered_ = false;
};

}  // namespace korvex::testing
