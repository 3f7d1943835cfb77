// SPDX-License-Identifier: GPL-3.0-or-later
// Direct and error-aware positioned reads.
#include "platform/direct_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex::platform {

int OpenDirectLike(int fd, const std::string& path) {
  struct stat known {};
  if (::fstat(fd, &known) != 0)
    return -1;
  // Non-blocking for the open, as for the first descriptor, in case the path was replaced by a FIFO.
  const int direct = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECT);
  if (direct < 0)
    return -1;
  struct stat st {};
  const int flags = ::fcntl(direct, F_GETFL);
  if (::fstat(direct, &st) != 0 || st.st_dev != known.st_dev || st.st_ino != known.st_ino ||
      st.st_rdev != known.st_rdev || flags < 0 || ::fcntl(direct, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(direct);
    return -1;
  }
  return direct;
}

ReadResult ReadUntilError(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  ReadResult result;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (result.bytes < size) {
    const ssize_t n =
        ::pread(fd, bytes + result.bytes, size - result.bytes, static_cast<off_t>(offset + result.bytes));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      result.error = errno;
      break;
    }
    if (n == 0)
      break;
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace korvex::platform
