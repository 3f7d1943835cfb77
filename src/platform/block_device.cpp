// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvex::platform {

int OpenReadOnly(const std::string& path) {
  // Non-blocking so that a FIFO does not wait for a writer; cleared again for the reads.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    // When fstat itself fails, `st` stays zeroed, so S_ISDIR is false and the error reported is
    // ENODEV.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    ::close(fd);
    // errno is saved before close and set again after it, so the caller sees the reason for the
    // rejection, not whatever close left behind.
    errno = error;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // The descriptor is left blocking, so later reads wait for data instead of failing with EAGAIN.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int CheckReadOnlySource(int fd) {
  if (fd < 0)
    return EBADF;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0)
    return errno;
  // The access mode is tested before the file type, so a directory open for writing gives EPERM,
  // not EISDIR.
  if ((flags & O_ACCMODE) != O_RDONLY)
    return EPERM;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return errno;
  if (S_ISDIR(st.st_mode))
    return EISDIR;
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ? 0 : ENODEV;
}

int DuplicateDescriptor(int fd) {
  // The duplicate takes the lowest free descriptor number; the flag sets close-on-exec on the copy
  // alone.
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

SourceFacts InspectSource(const std::string& path, std::uint32_t imageSectorSize) {
  SourceFacts facts;
  // O_NONBLOCK is never cleared here: nothing is read, and QueryCapacity only uses fstat and
  // ioctl.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    facts.error = errno;
    return facts;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    facts.error = errno;
  } else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    facts.kind = S_ISREG(st.st_mode) ? SourceKind::kRegularFile : SourceKind::kBlockDevice;
    const DriveCapacityAnswers answers = QueryCapacity(fd, imageSectorSize);
    // Stays 0 when the device's length query failed.
    facts.bytes = answers.lengthBytes;
    facts.sectorSize = answers.bytesPerSector;
  } else {
    facts.kind = S_ISDIR(st.st_mode)    ? SourceKind::kDirectory
                 : S_ISCHR(st.st_mode)  ? SourceKind::kCharacterDevice
                 : S_ISFIFO(st.st_mode) ? SourceKind::kFifo
                                        : SourceKind::kOther;
  }
  ::close(fd);
  return facts;
}

void CloseDescriptor(int fd) {
  if (fd >= 0)
    ::close(fd);
}

DriveCapacityAnswers QueryCapacity(int fd, std::uint32_t imageSectorSize) {
  DriveCapacityAnswers answers;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0)
    return answers;

  std::uint64_t length = 0;
  std::uint32_t sectorSize = 0;
  if (S_ISBLK(st.st_mode)) {
    int logical = 0;
    // A block device whose logical sector size cannot be had gets no answers at all, not even a
    // length.
    if (::ioctl(fd, BLKSSZGET, &logical) != 0 || logical <= 0)
      return answers;
    sectorSize = static_cast<std::uint32_t>(logical);
    answers.lengthOk = ::ioctl(fd, BLKGETSIZE64, &length) == 0;
  } else if (S_ISREG(st.st_mode)) {
    // An image with no declared sector size (0) is taken as 512-byte sectors.
    sectorSize = imageSectorSize != 0 ? imageSectorSize : 512;
    length = static_cast<std::uint64_t>(st.st_size);
    answers.lengthOk = true;
  } else {
    return answers;
  }

  constexpr std::uint32_t kHeads = 255;
  constexpr std::uint32_t kSectorsPerTrack = 63;
  answers.geometryOk = true;
  answers.bytesPerSector = sectorSize;
  answers.tracksPerCylinder = kHeads;
  answers.sectorsPerTrack = kSectorsPerTrack;
  // Whole cylinders only, remainder dropped: with 512-byte sectors a cylinder is 255 × 63 × 512 =
  // 8,225,280 bytes, so a 1,000,000,000-byte image gives 121.
  answers.cylinders = length / (std::uint64_t{kHeads} * kSectorsPerTrack * sectorSize);
  answers.lengthBytes = answers.lengthOk ? length : 0;
  return answers;
}

std::int64_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Bytes already read in earlier passes are not reported once a later pread fails.
      return -1;
    }
    if (n == 0)
      break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace korvex::platform
