// SPDX-License-Identifier: GPL-3.0-or-later
// A failing disk for the tests: a FUSE file system that serves one file, "disk", with the bytes of a
// backing file, except that reads of chosen byte ranges fail with EIO as a drive's bad sectors do, and
// every read may be slowed. Reads bypass the page cache (direct I/O), so each one the reader makes
// arrives here; a read that starts before a bad range comes back short, ending where the range begins.
//
//   faulty_disk BACKING MOUNTPOINT [--bad POS:SIZE]... [--delay-us N]
//
// It stays in the foreground until unmounted.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Range {
  std::int64_t pos;
  std::int64_t size;
};

int backing = -1;
std::int64_t backingSize = 0;
std::vector<Range> bad;
useconds_t delay = 0;
constexpr const char* kFile = "/disk";

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kFile) != 0)
    return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = backingSize;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0)
    return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, kFile + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, kFile) != 0)
    return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY)
    return -EROFS;
  fi->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  if (std::strcmp(path, kFile) != 0)
    return -ENOENT;
  if (delay)
    usleep(delay);
  if (offset >= backingSize)
    return 0;
  std::int64_t end = std::min<std::int64_t>(offset + static_cast<std::int64_t>(size), backingSize);
  for (const Range& r : bad) {
    if (r.pos < end && r.pos + r.size > offset) {
      if (r.pos <= offset)
        return -EIO;
      end = r.pos;
    }
  }
  const ssize_t n = pread(backing, buffer, static_cast<size_t>(end - offset), offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: faulty_disk BACKING MOUNTPOINT [--bad POS:SIZE]... [--delay-us N]\n");
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (backing < 0 || fstat(backing, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  backingSize = st.st_size;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--bad") {
      long long pos = 0, size = 0;
      if (std::sscanf(argv[i + 1], "%lld:%lld", &pos, &size) != 2)
        return 2;
      bad.push_back({pos, size});
    } else if (option == "--delay-us") {
      delay = static_cast<useconds_t>(std::stoul(argv[i + 1]));
    } else {
      return 2;
    }
  }
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.read = Read;
  char* fuseArgs[] = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
                      const_cast<char*>("ro,default_permissions,fsname=faulty_disk")};
  return fuse_main(5, fuseArgs, &operations, nullptr);
}
