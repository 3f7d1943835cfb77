// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux file services of the recovered-file writer: names from the medium made safe, paths
// joined with "/", folders and files created without ever following a link or replacing a file,
// times and the read-only attribute restored, and the test that an output folder does not lie on
// the device being recovered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_time.h"
#include "platform/sysfs_drives.h"

namespace korvex {

// The longest file name most Linux file systems accept, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

// A name read from a medium, safe as one path component: "/" , "\\" and control bytes become "_",
// "", "." and ".." become "_", and a name longer than 255 bytes is cut, keeping its extension (the
// last dot and up to 16 bytes after it) and never splitting a UTF-8 character.
std::string SafeFileName(std::string_view name);

// "folder/name", with no doubled "/".
std::string JoinPath(std::string_view folder, std::string_view name);

// Recovered data may be someone else's: files are made 0600 and folders 0700. Every file and folder
// made here belongs to the user who ran us through sudo or pkexec (platform/invoking_user.h).
constexpr unsigned kNewFileMode = 0600;
constexpr unsigned kNewFolderMode = 0700;

// mkdir -p of `path`, opened as a folder: the descriptor, or -1. Folders that existed are taken as
// they are (the user chose the path); folders made here are opened without following a link, so a
// link planted in their place between the two steps is refused.
int OpenFolderPath(const std::string& path);
// The same, closing the folder: true when it exists as a folder afterwards.
bool MakeSureDirectoryPathExists(const std::string& path);

// Creates the folder `name` in the open folder `parent`; when it exists already, "%s_%03d" of it with
// 0, 1, 2, … until one is made or another error occurs (after 1000 names the call fails). The new
// folder opened without following a link, or -1; on success `name` is the name made.
int CreateUniqueDirectoryAt(int parent, std::string& name);
// The same for the path `path` (its parent folder must exist); on success `path` names the folder made.
bool CreateUniqueDirectory(std::string& path);

// Creates `name` in the open folder `folder` as a new file, never through a symbolic link (O_EXCL |
// O_NOFOLLOW), open for reading and writing: the descriptor, or minus the errno of the failure.
int CreateNewFileAt(int folder, const std::string& name);
// The same for `path`, closing the file: 0 on success, else the errno of the failure.
int CreateNewFile(const std::string& path);

// Gives the file `from` of the open folder `fromFolder` the name `to` in the open folder `toFolder` (on
// the same file system), never replacing what is there: 0, or the errno of the failure (EEXIST when
// `to` is taken). File systems that cannot rename without replacing get a look first.
int RenameNewAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// The folder part of a path ("." when it has none) and its last component.
std::string FolderOfPath(const std::string& path);
std::string NameOfPath(const std::string& path);

// Sets the last access and last write times (a time of 0 is left unchanged) of an open file. Linux
// has no settable creation time.
bool SetFileTimes(int fd, FileTime access, FileTime modification);

// Writes all `size` bytes, retrying short and interrupted writes; false when the file takes no more.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);
// The same at `offset`, leaving the file position alone.
bool WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::int64_t offset);

// The read-only attribute as a mode without write bits; other attributes have no equivalent. Applied
// after the times, so that it cannot keep them from being set.
bool ApplyReadOnly(int fd, bool readOnly);

// FILETIME (100-ns units since 1601) to seconds and nanoseconds since 1970; false before 1970.
bool FileTimeToUnix(FileTime time, std::int64_t& seconds, std::int64_t& nanoseconds);

// Whether `folder` lies on the block device `source` (the same device, its whole disk, one of that
// disk's partitions, or a file system spanning it): writing there could overwrite the data being
// recovered. A source that is not a block device (an image file) is never under a folder.
struct FolderPlacement {
  enum Kind {
    kElsewhere,
    kOnSource,
    kUnknown,  // the folder's devices could not be told; `reason` says why
  } kind = kUnknown;
  std::string reason;
};
FolderPlacement PlaceOfFolder(const std::string& folder, const std::string& source,
                              const platform::SysfsRoots& roots = platform::SysfsRoots{});

}  // namespace korvex
