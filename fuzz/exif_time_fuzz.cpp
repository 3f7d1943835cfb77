// SPDX-License-Identifier: GPL-3.0-or-later
// The Exif date of a carved photo: any bytes, taken as the start of a JPEG. A date found lies after 1970.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "carving/exif_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  constexpr FileTime kUnixEpoch = 116444736000000000ULL;
  const std::optional<FileTime> taken = ExifDateTimeOriginal(ByteSpan(data, size));
  if (taken && *taken < kUnixEpoch)
    std::abort();
  return 0;
}
