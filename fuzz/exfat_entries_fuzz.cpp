// SPDX-License-Identifier: GPL-3.0-or-later
// exFAT entry sets: the parser of a directory's bytes (live and deleted sets, the volume's own entries)
// and the scan's directory-sector test at both sector sizes.
#include <cstddef>
#include <cstdint>

#include "fat/exfat_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  const ByteSpan bytes(data, size);
  ExFatVolumeEntries volume;
  ParseExFatEntries(bytes, true, &volume, [&](const ExFatFileEntry& e) {
    // A name is at most 255 UTF-16 units: four UTF-8 bytes for each pair at the very most.
    if (e.name.size() > 255 * 3 || e.offset >= size)
      __builtin_trap();
    return true;
  });
  if (volume.label.size() > 11 * 3)
    __builtin_trap();
  if (size >= 512)
    IsExFatDirectorySector(bytes.first(512));
  if (size >= 4096)
    IsExFatDirectorySector(bytes.first(4096));
  return 0;
}
