// SPDX-License-Identifier: GPL-3.0-or-later
// Reads for rescuing a failing medium: a second descriptor that bypasses the page cache (so that
// one bad sector costs one sector, not a whole page of read-ahead) and reads that tell how far they
// came before an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex::platform {

// Opens `path` again read-only with O_DIRECT, checking that it is the file `fd` has open; -1 when the
// file system does not offer direct reads or the path now names another file. Reads through it need
// buffers, offsets and sizes aligned to the logical sector size.
int OpenDirectLike(int fd, const std::string& path);

struct ReadResult {
  std::size_t bytes = 0;  // read before the error or the end of the file
  int error = 0;          // errno of the read that failed, 0 when none did
};
// Reads up to `size` bytes at `offset`, going on after short reads, until the size, the end of the
// file or the first error.
ReadResult ReadUntilError(int fd, void* buffer, std::size_t size, std::uint64_t offset);

}  // namespace korvex::platform
