// SPDX-License-Identifier: GPL-3.0-or-later
// Read-only access to block devices and disk-image files: open, size queries and positioned reads.
// Nothing here ever opens a medium for writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex::platform {

// What the operating system can tell about a drive's size. Each answer is absent (ok = false or 0)
// when the query failed or does not exist on this platform.
struct DriveCapacityAnswers {
  bool geometryOk = false;
  std::uint64_t cylinders = 0;
  std::uint32_t tracksPerCylinder = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t bytesPerSector = 0;
  bool lengthOk = false;
  std::uint64_t lengthBytes = 0;
  // READ CAPACITY (10) answers from target ids 0 and 1: last LBA + 1, 0 when there is none.
  std::uint64_t scsiCapacity[2] = {0, 0};
};

// Opens `path` O_RDONLY | O_CLOEXEC; returns the descriptor or -1. Only a regular file or a block device
// is kept (a FIFO would block the read for ever, a directory or character device holds no sectors):
// anything else fails with errno EISDIR (a directory) or ENODEV.
int OpenReadOnly(const std::string& path);

// Checks a descriptor that another process opened for us (a privileged service): 0 when it is open
// read-only on a regular file or block device, else the reason as an errno value: EBADF for no open
// descriptor, EPERM when it is open for writing (a source is never held writable), ENODEV or EISDIR
// as OpenReadOnly gives them.
int CheckReadOnlySource(int fd);
// A new descriptor for the same open file (close-on-exec), or -1 with errno set.
int DuplicateDescriptor(int fd);

// What a path names, for telling a user why it cannot be read as a drive.
enum class SourceKind { kUnopened, kRegularFile, kBlockDevice, kDirectory, kCharacterDevice, kFifo, kOther };
struct SourceFacts {
  SourceKind kind = SourceKind::kUnopened;
  int error = 0;                 // errno of a failed open or stat
  std::uint64_t bytes = 0;       // length of a regular file or block device
  std::uint32_t sectorSize = 0;  // logical sector size of a block device, the image's declared one otherwise
};
// Looks at `path` without blocking on it (a FIFO is opened non-blocking and not read).
SourceFacts InspectSource(const std::string& path, std::uint32_t imageSectorSize);
void CloseDescriptor(int fd);

// Size answers for an open block device (BLKSSZGET, BLKGETSIZE64) or image file (its length, and
// `imageSectorSize` as its sector size). The geometry is the conventional 255 heads × 63 sectors
// over the length, as a disk driver reports it; Linux offers no SCSI pass-through answers here.
DriveCapacityAnswers QueryCapacity(int fd, std::uint32_t imageSectorSize);

// Reads up to `size` bytes at `offset`, retrying short reads; returns the bytes read, or -1 on error.
std::int64_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);

}  // namespace korvex::platform
