// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux file services of the recovered-file writer.
#include "output/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/unique_fd.h"
#include "platform/invoking_user.h"

namespace korvex {

namespace {

// Longest extension, dot excluded, that SafeFileName keeps whole when it shortens a name; a longer
// one is cut along with the stem.
constexpr std::size_t kMaxKeptExtension = 16;

}  // namespace

// Replaces '/', '\\' and the control bytes below 0x20 and 0x7F with '_', and shortens names above
// kMaxNameBytes while keeping a short extension.
std::string SafeFileName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    safe.push_back(c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c);
  }
  // Checked after the replacement; these three results would name nothing, the current folder or
  // the parent.
  if (safe.empty() || safe == "." || safe == "..")
    return "_";
  if (safe.size() <= kMaxNameBytes)
    return safe;
  const std::size_t dot = safe.rfind('.');
  std::string_view extension;
  // dot > 0 treats a name that only begins with a dot as all stem; otherwise a 300-byte name
  // ending in ".jpeg" keeps those 5 bytes and its stem is cut to kMaxNameBytes - 5 bytes at a
  // character boundary.
  if (dot != std::string::npos && dot > 0 && safe.size() - dot <= kMaxKeptExtension + 1)
    extension = std::string_view(safe).substr(dot);
  const std::string_view stem = std::string_view(safe).substr(0, extension.empty() ? safe.size() : dot);
  const std::size_t room = kMaxNameBytes - extension.size();
  std::string cut(stem.size() > room ? CutAtCharBoundary(stem, room) : stem);
  cut.append(extension);
  return cut;
}

// Adds one '/' unless the folder already ends in one; an empty folder gives "/name".
std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/')
    path.push_back('/');
  path.append(name);
  return path;
}

// No slash gives ".", a slash only at the start gives "/", so "/a" yields "/" and "a/b" yields
// "a".
std::string FolderOfPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOfPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Walks the path one component at a time from "/" or ".", creating each missing folder with
// mkdirat and opening it relative to the previous descriptor; the last folder's descriptor goes to
// the caller, and an empty path gives -1.
int OpenFolderPath(const std::string& path) {
  if (path.empty())
    return -1;
  UniqueFd folder(open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t at = 0;
  while (folder && at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    // Empty parts from doubled or trailing slashes and "." are skipped; ".." is handled like any
    // other name.
    if (part.empty() || part == ".")
      continue;
    const bool made = mkdirat(folder.Get(), part.c_str(), kNewFolderMode) == 0;
    if (!made && errno != EEXIST)
      return -1;
    folder.Reset(
        openat(folder.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (made ? O_NOFOLLOW : 0)));
    // Only folders made here are handed to the invoking user; existing ones keep their owner.
    if (made && folder)
      platform::GiveToInvokingUser(folder.Get());
  }
  return folder.Release();
}

// Opens the last folder and closes it again at once; only success is reported.
bool MakeSureDirectoryPathExists(const std::string& path) {
  return UniqueFd(OpenFolderPath(path)).Get() >= 0;
}

// Tries name, then name_000 up to name_999, and writes the name actually made back into name; an
// error other than EEXIST, or all 1000 taken, gives -1.
int CreateUniqueDirectoryAt(int parent, std::string& name) {
  const auto openMade = [&](const std::string& made) {
    const int fd = openat(parent, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
      platform::GiveToInvokingUser(fd);
    return fd;
  };
  if (mkdirat(parent, name.c_str(), kNewFolderMode) == 0)
    return openMade(name);
  if (errno != EEXIST)
    return -1;
  // "_%03d" for 0..999 needs at most 4 characters plus the terminator.
  char suffix[16];
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(suffix, sizeof suffix, "_%03d", i);
    const std::string candidate = name + suffix;
    if (mkdirat(parent, candidate.c_str(), kNewFolderMode) == 0) {
      name = candidate;
      return openMade(name);
    }
    if (errno != EEXIST)
      return -1;
  }
  return -1;
}

// On success rewrites path with the name actually made, so "out/rec" may become "out/rec_000".
bool CreateUniqueDirectory(std::string& path) {
  const UniqueFd parent(open(FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent)
    return false;
  std::string name = NameOfPath(path);
  const UniqueFd made(CreateUniqueDirectoryAt(parent.Get(), name));
  if (!made)
    return false;
  path = JoinPath(FolderOfPath(path), name);
  return true;
}

int CreateNewFileAt(int folder, const std::string& name) {
  // O_CREAT | O_EXCL fails on any existing name, so only a new file is opened; errors come back
  // negated, letting a caller tell a descriptor (>= 0) from an errno (< 0).
  const int fd =
      openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0)
    return -(errno ? errno : EIO);
  platform::GiveToInvokingUser(fd);
  return fd;
}

// Unlike CreateNewFileAt this answers 0 or a positive errno and leaves the new empty file closed.
int CreateNewFile(const std::string& path) {
  const UniqueFd folder(open(FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return errno ? errno : EIO;
  const int fd = CreateNewFileAt(folder.Get(), NameOfPath(path));
  if (fd < 0)
    return -fd;
  close(fd);
  return 0;
}

int RenameNewAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  // RENAME_NOREPLACE fails with EEXIST rather than replacing an existing target; the result is 0
  // or an errno.
  if (renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return errno;
  // No RENAME_NOREPLACE here (some FUSE file systems): the name is looked at first. The folders are
  // the job's own, made private, so nobody else can take the name in between.
  struct stat st {};
  if (fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return EEXIST;
  if (errno != ENOENT)
    return errno;
  return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

bool FileTimeToUnix(FileTime time, std::int64_t& seconds, std::int64_t& nanoseconds) {
  // 100-ns units between 1601-01-01 and 1970-01-01.
  constexpr FileTime kUnixEpoch = 116444736000000000ULL;
  // Times before 1970 are refused; 116444736012345678 gives 12345678 units since the epoch, so 1
  // second and 2345678 × 100 = 234567800 ns.
  if (time < kUnixEpoch)
    return false;
  const FileTime since = time - kUnixEpoch;
  seconds = static_cast<std::int64_t>(since / 10000000ULL);
  nanoseconds = static_cast<std::int64_t>(since % 10000000ULL) * 100;
  return true;
}

// A zero time, or one before 1970, gets UTIME_OMIT, so futimens leaves that timestamp unchanged
// rather than setting it to the epoch.
bool SetFileTimes(int fd, FileTime access, FileTime modification) {
  timespec times[2];
  const FileTime values[2] = {access, modification};
  for (int i = 0; i < 2; ++i) {
    std::int64_t s = 0;
    std::int64_t ns = 0;
    if (values[i] != 0 && FileTimeToUnix(values[i], s, ns)) {
      times[i].tv_sec = static_cast<time_t>(s);
      times[i].tv_nsec = static_cast<long>(ns);
    } else {
      times[i].tv_sec = 0;
      times[i].tv_nsec = UTIME_OMIT;
    }
  }
  return futimens(fd, times) == 0;
}

bool ApplyReadOnly(int fd, bool readOnly) {
  if (!readOnly)
    return true;
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return false;
  // 07555 keeps the setuid, setgid and sticky bits and read and execute for all, while write is
  // removed, so 0644 becomes 0444.
  return fchmod(fd, st.st_mode & 07555 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Answers kOnSource when the folder's device is the source block device or shares a whole disk
// with it; kElsewhere when the source is no block device, the folder has no block device or no
// disk is shared; kUnknown with a reason when either side cannot be resolved.
FolderPlacement PlaceOfFolder(const std::string& folder, const std::string& source,
                              const platform::SysfsRoots& roots) {
  struct stat sourceStat {};
  struct stat folderStat {};
  if (stat(source.c_str(), &sourceStat) != 0 || !S_ISBLK(sourceStat.st_mode))
    return {FolderPlacement::kElsewhere, {}};
  char resolved[PATH_MAX];
  if (stat(folder.c_str(), &folderStat) != 0 || !realpath(folder.c_str(), resolved))
    return {FolderPlacement::kUnknown, std::string("the folder cannot be examined: ") + std::strerror(errno)};
  if (folderStat.st_dev == sourceStat.st_rdev)
    return {FolderPlacement::kOnSource, {}};
  const platform::DeviceNumber sourceNumber{major(sourceStat.st_rdev), minor(sourceStat.st_rdev)};
  const platform::FileSystemDisks folderDisks =
      platform::DisksOfFileSystem({major(folderStat.st_dev), minor(folderStat.st_dev)}, resolved, roots);
  if (folderDisks.kind == platform::FileSystemDisks::kNoBlockDevice)
    return {FolderPlacement::kElsewhere, {}};
  if (folderDisks.kind == platform::FileSystemDisks::kUnresolved)
    return {FolderPlacement::kUnknown, folderDisks.reason};
  std::vector<platform::DeviceNumber> sourceDisks = platform::WholeDisksOfDevice(sourceNumber, roots);
  // A source with no whole disk found stands for itself, so a folder on that same device number
  // still matches.
  if (sourceDisks.empty())
    sourceDisks.push_back(sourceNumber);
  for (const platform::DeviceNumber disk : folderDisks.disks) {
    if (std::find(sourceDisks.begin(), sourceDisks.end(), disk) != sourceDisks.end())
      return {FolderPlacement::kOnSource, {}};
  }
  return {FolderPlacement::kElsewhere, {}};
}

namespace {

// Calls `writeSome(data, size, done)` until all `size` bytes are written, again after a short or
// interrupted write; false when the file takes no more.
template <typename WriteSome>
bool WriteRetrying(const std::uint8_t* data, std::size_t size, WriteSome writeSome) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = writeSome(data + done, size - done, done);
    if (n < 0 && errno == EINTR)
      continue;
    // n == 0 counts as no progress, so the write stops with false instead of looping forever.
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  return WriteRetrying(data, size,
                       [fd](const std::uint8_t* p, std::size_t n, std::size_t) { return write(fd, p, n); });
}

// Each retry writes at offset + done, so the descriptor's file position is neither used nor moved.
bool WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset) {
  return WriteRetrying(data, size, [fd, offset](const std::uint8_t* p, std::size_t n, std::size_t done) {
    return pwrite(fd, p, n, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
  });
}

}  // namespace korvex
