// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/image_sector_size.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/byte_reader.h"
#include "common/unique_fd.h"

namespace korvex {

namespace {

constexpr std::uint32_t kSizes[] = {512, 4096};

bool HasBootSignature(std::span<const std::uint8_t> sector) {
  return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// The bytes-per-sector field of a FAT or NTFS boot sector (a jump at its start), or exFAT's shift;
// 0 when the sector is no such boot sector or names another size.
std::uint32_t BootSectorSize(std::span<const std::uint8_t> sector) {
  if (!HasBootSignature(sector))
    return 0;
  if (std::memcmp(sector.data() + 3, "EXFAT   ", 8) == 0) {
    const std::uint32_t shift = sector[108];
    return shift == 9 ? 512 : shift == 12 ? 4096 : 0;
  }
  if (sector[0] != 0xEB && sector[0] != 0xE9)
    return 0;
  const std::uint32_t field = Le16(sector, 11);
  return field == 512 || field == 4096 ? field : 0;
}

}  // namespace

std::uint32_t DetectSectorSize(const ImageReader& read, std::uint64_t size) {
  std::array<std::uint8_t, 4096> sector{};
  const std::span<std::uint8_t> first(sector.data(), 512);
  if (size < 512 || !read(0, first))
    return 0;
  // A volume without a partition table says its own sector size.
  if (const std::uint32_t own = BootSectorSize(first))
    return own;
  // A GPT header sits in the second sector, whatever its size.
  for (const std::uint32_t s : kSizes) {
    std::array<std::uint8_t, 8> signature{};
    if (size >= 2 * std::uint64_t{s} && read(s, signature) &&
        std::memcmp(signature.data(), "EFI PART", 8) == 0)
      return s;
  }
  if (!HasBootSignature(first))
    return 0;
  // An MBR: the first partition whose start holds a boot sector in one of the sizes, else the size in
  // which every partition lies within the image when only one of them does.
  struct Entry {
    std::uint32_t start, length;
  };
  std::array<Entry, 4> entries{};
  std::size_t used = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t e = 446 + 16 * i;
    if (sector[e + 4] == 0 || Le32(first, e + 8) == 0)
      continue;
    entries[used++] = {Le32(first, e + 8), Le32(first, e + 12)};
  }
  if (used == 0)
    return 0;
  std::array<std::uint8_t, 512> boot{};
  for (std::size_t i = 0; i < used; ++i)
    for (const std::uint32_t s : kSizes) {
      const std::uint64_t at = std::uint64_t{entries[i].start} * s;
      if (at + 512 <= size && read(at, boot) && BootSectorSize(boot) == s)
        return s;
    }
  bool fits[2] = {true, true};
  for (std::size_t i = 0; i < used; ++i)
    for (std::size_t k = 0; k < 2; ++k)
      fits[k] = fits[k] && (std::uint64_t{entries[i].start} + entries[i].length) * kSizes[k] <= size;
  // Counted in 512-byte sectors a table made for 4096 ones covers an eighth of the image: only the
  // larger size makes the partitions reach near its end.
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < used; ++i)
    end = std::max(end, std::uint64_t{entries[i].start} + entries[i].length);
  if (fits[0] && !fits[1])
    return 512;
  if (fits[1] && end * 4096 > size / 2 && end * 512 <= size / 8)
    return 4096;
  return 0;
}

std::uint32_t DetectImageSectorSize(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return 0;
  const ImageReader read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    return ::pread(fd.Get(), out.data(), out.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(out.size());
  };
  return DetectSectorSize(read, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace korvex
