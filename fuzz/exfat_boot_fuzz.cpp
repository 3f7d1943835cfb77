// SPDX-License-Identifier: GPL-3.0-or-later
// exFAT boot regions: the boot-sector parser, the region checksum at both sector sizes, and the volume
// analyser (geometry and label read through the root) over the bytes as a medium of either sector size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fat/exfat_volume.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  const ByteSpan bytes(data, size);
  if (const auto fields = ParseExFatBootSector(bytes)) {
    for (const std::uint32_t sector : {512u, 4096u}) {
      if (const auto g = ExFatGeometry::From(*fields, 0, sector); g && g->heapLba < g->start)
        __builtin_trap();
    }
  }
  IsExFatBootRegion(bytes, 512);
  IsExFatBootRegion(bytes, 4096);
  for (const std::uint32_t sector : {512u, 4096u}) {
    std::vector<std::uint8_t> medium(data, data + size);
    medium.resize((size + sector - 1) / sector * sector);
    CMemoryDevice device(std::move(medium), sector);
    CExFatVolumeAnalyze volume(&device, 0, sector);
    char label[IVolume::kLabelSize];
    volume.GetVolumeLabel(label, sizeof label);
  }
  return 0;
}
