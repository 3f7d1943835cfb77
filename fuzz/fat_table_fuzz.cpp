// SPDX-License-Identifier: GPL-3.0-or-later
// Loading and validating allocation tables of every type over any bytes. The first byte picks
// the type and the sector size (512 or 4096), the rest is the copy (padded to the type's smallest
// accepted length).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fat/fat_table.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  if (size < 1)
    return 0;
  const std::int32_t type = data[0] % 3 + 1;
  const std::uint32_t sectorSize = (data[0] / 3) % 2 ? 4096 : 512;
  // The smallest lengths in 512-byte sectors, rounded up to whole sectors of the device.
  const std::uint32_t minBytes[] = {512, 12 * 512, 256 * 512};
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  const std::uint32_t sectors =
      std::max<std::uint32_t>((minBytes[type - 1] + sectorSize - 1) / sectorSize,
                              static_cast<std::uint32_t>((bytes.size() + sectorSize - 1) / sectorSize));
  bytes.resize(std::size_t{sectors} * sectorSize, 0);
  CMemoryDevice device(std::move(bytes), sectorSize);
  auto table = MakeDoubleFatTable(&device, type, 0, sectors, true, true, sectorSize);
  for (std::uint32_t c = 0; c < 4096; ++c)
    (void)table->GetEntry(c);
  return 0;
}
