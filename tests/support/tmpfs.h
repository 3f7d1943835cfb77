// SPDX-License-Identifier: GPL-3.0-or-later
// A small tmpfs mounted on a folder for one test (a read-only one, or a full one), unmounted when the
// test ends. Mounting needs root and a system that allows it: Mounted() tells whether it worked, so a
// test can skip where it cannot.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvex::testing {

class ScopedTmpfs {
 public:
  // `options` as for mount -o ("size=3m", "ro,size=1m").
  ScopedTmpfs(std::string folder, const std::string& options, bool readOnly = false)
      : folder_(std::move(folder)) {
    mounted_ =
        ::mount("korvex-test", folder_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
    if (!mounted_)
      error_ = std::strerror(errno);
  }
  ~ScopedTmpfs() {
    if (mounted_)
      ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace korvex::testing
