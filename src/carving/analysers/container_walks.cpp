// SPDX-License-Identifier: GPL-3.0-or-later
// The ISO base media box walk and the RIFF chunk walk shared by the analysers of those families.
#include "carving/analysers/container_walks.h"

#include <algorithm>
#include <array>

#include "carving/analysers/window_reader.h"
#include "common/byte_reader.h"
#include "storage/device.h"

namespace korvex {

// Returns 0 when `startSector` is at or past the last sector, and caps the result at
// `WindowReader::kMaxOffset`. For example, 1000 sectors of 512 bytes from sector 990 give 10 × 512
// = 5120 bytes.
std::uint64_t BytesToDeviceEnd(IDevice& device, std::uint64_t startSector) {
  const std::uint64_t sectors = device.GetSectorCount();
  const std::uint64_t sectorSize = device.GetBytesPerSector();
  if (startSector >= sectors)
    return 0;
  std::uint64_t bytes = 0;
  // A product that overflows 64 bits is reported as the cap itself.
  if (__builtin_mul_overflow(sectors - startSector, sectorSize, &bytes))
    return WindowReader::kMaxOffset;
  return std::min(bytes, WindowReader::kMaxOffset);
}

IsoBoxWalk WalkIsoBoxes(WindowReader& reader, std::uint64_t deviceBytes, std::span<const std::uint32_t> known,
                        std::uint32_t maxBoxes) {
  IsoBoxWalk walk;
  std::uint64_t at = 0;
  while (walk.boxes < maxBoxes) {
    std::array<std::uint8_t, 16> head;
    if (!reader.Read(at, head.data(), 8))
      break;
    const std::uint32_t size32 = Be32(head, 0), type = Be32(head, 4);
    // A type not in `known` ends the walk, so `walk.end` stays after the previous whole box.
    if (std::find(known.begin(), known.end(), type) == known.end())
      break;
    std::uint64_t size = size32;
    if (size32 == 1) {
      if (!reader.Read(at + 8, head.data() + 8, 8))
        break;
      size = Be64(head, 8);
      // A 64-bit size below 16 cannot even cover its own 16-byte header.
      if (size < 16)
        break;
    } else if (size32 == 0) {
      // The box runs to the end of the file: all that the device holds from here.
      ++walk.boxes;
      walk.moov |= type == FourCc("moov");
      walk.moof |= type == FourCc("moof");
      walk.meta |= type == FourCc("meta");
      walk.end = deviceBytes;
      break;
    } else if (size32 < 8) {
      break;
    }
    std::uint64_t next = 0;
    // The box must fit inside the device. `walk.end` moves only once the whole box fits.
    if (__builtin_add_overflow(at, size, &next) || next > deviceBytes)
      break;
    ++walk.boxes;
    walk.moov |= type == FourCc("moov");
    walk.moof |= type == FourCc("moof");
    walk.meta |= type == FourCc("meta");
    at = next;
    walk.end = at;
  }
  return walk;
}

namespace {

// Each of the four id bytes must lie in 0x20..0x7E, the printable ASCII range.
bool PrintableId(const std::uint8_t* id) {
  return std::all_of(id, id + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

RiffChunkWalk WalkRiffChunks(WindowReader& reader, std::uint64_t first, std::uint64_t limit,
                             std::uint32_t maxChunks) {
  RiffChunkWalk walk;
  // A walk that accepts no chunk reports `first` as its end, not 0.
  walk.end = first;
  std::uint64_t at = first;
  while (walk.chunks < maxChunks) {
    std::array<std::uint8_t, 8> head;
    if (!reader.Read(at, head.data(), head.size()) || !PrintableId(head.data()))
      break;
    const std::uint32_t length = Le32(head, 4);
    if (length == 0xFFFFFFFF) {
      walk.openEnded = true;
      break;
    }
    // For example, a 5-byte chunk at 12 ends at 12 + 8 + 5 + 1 = 26, the pad byte included.
    const std::uint64_t next = at + 8 + length + (length & 1);  // at < 2^40: no overflow
    if (next > limit)
      break;
    ++walk.chunks;
    at = next;
    walk.end = at;
  }
  return walk;
}

}  // namespace korvex
