// SPDX-License-Identifier: GPL-3.0-or-later
// The search for a split picture's two pieces over a device that holds the input (zeros to a whole
// sector), from its first sector: whatever the bytes, the search ends, and the pieces it gives lie on
// the device, the first before the second.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "carving/jpeg_gap_carver.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  std::vector<std::uint8_t> bytes(data, data + size);
  bytes.resize((size + 511) / 512 * 512, 0);
  if (bytes.empty())
    return 0;
  CMemoryDevice device(bytes, 512);
  const auto pieces =
      FindJpegPieces(device, 0, 512, std::chrono::steady_clock::now() + std::chrono::milliseconds(10),
                     std::chrono::milliseconds(2));
  if (!pieces)
    return 0;
  const std::uint64_t rest = pieces->size - pieces->firstBytes;
  if (pieces->firstBytes == 0 || pieces->firstBytes % 512 != 0 || pieces->firstBytes >= pieces->size ||
      pieces->secondSector * 512 < pieces->firstBytes || pieces->secondSector * 512 + rest > bytes.size())
    std::abort();
  return 0;
}
