// SPDX-License-Identifier: GPL-3.0-or-later
// The directory-sector classifier over any 512 bytes, and over any 4096 bytes as a sector of a
// device with 4096-byte sectors.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fat/directory_sector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  static std::uint8_t sector[4096];
  for (const std::size_t sectorSize : {std::size_t{512}, std::size_t{4096}}) {
    std::memset(sector, 0, sizeof sector);
    std::memcpy(sector, data, size < sectorSize ? size : sectorSize);
    const DirectorySectorInfo info = ClassifyDirectorySector(ByteSpan(sector, sectorSize));
    if (info.kind != DirectorySectorKind::kSubdirectoryHead &&
        info.dotCluster != DirectorySectorInfo::kNoCluster)
      __builtin_trap();
    if (info.entries > sectorSize / 32)
      __builtin_trap();
  }
  return 0;
}
