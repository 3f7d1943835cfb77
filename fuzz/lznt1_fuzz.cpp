// SPDX-License-Identifier: GPL-3.0-or-later
// LZNT1 decoding of NTFS compressed files: the bytes as one compression unit and as one chunk's data.
// A chunk never yields more than 4,096 bytes, and a unit no more than its chunks can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "output/lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  const std::span<const std::uint8_t> bytes(data, size);
  // Every chunk takes at least its two header bytes and one more; a unit taken as stored is its bytes.
  const std::vector<std::uint8_t> unit = DecompressLznt1Unit(bytes);
  if (unit.size() > (size / 3 + 1) * kLznt1ChunkSize + size)
    std::abort();

  std::vector<std::uint8_t> chunk(7, 0xAA);  // the decoder appends to what is there
  DecompressLznt1Chunk(bytes, chunk);
  if (chunk.size() > 7 + kLznt1ChunkSize || chunk[0] != 0xAA)
    std::abort();
  return 0;
}
