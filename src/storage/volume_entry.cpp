// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/volume_entry.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "storage/volume.h"

namespace korvex {

// Counts only up to the first unused slot (drive 0), so any used slot after a gap is not counted.
std::size_t ExtentCount(const VolumeEntry& entry) {
  std::size_t n = 0;
  while (n < VolumeEntry::kExtentSlots && entry.extents[n].drive != 0)
    ++n;
  return n;
}

std::string EntryGptName(const VolumeEntry& entry) {
  std::u16string units;
  for (std::size_t k = 0; k < VolumeEntry::kNameUnits; ++k) {
    // Two bytes, low byte first, make one UTF-16 unit. For example, 0x41 0x00 gives 'A'. At most
    // 100 units are read when no terminator is found.
    const auto unit = static_cast<char16_t>(entry.name[2 * k] | (entry.name[2 * k + 1] << 8));
    if (unit == 0)
      break;
    units += unit;
  }
  return Utf16ToUtf8(units);
}

std::string VolumeDisplayName(const VolumeEntry& entry) {
  std::string text;
  if (entry.fsType != kFsUnknown && entry.fsType != kFsRaw) {
    const std::string name = FileSystemName(entry.fsType);
    if (!name.empty())
      text += "(" + name + ")";
  }
  // strnlen stops at 100 bytes, so a label without a NUL does not run past the field.
  const std::string_view label(entry.label, strnlen(entry.label, sizeof entry.label));
  text += label.empty() ? EntryGptName(entry) : std::string(label);
  // There is no space between the parenthesis and the label. For example, NTFS, label "Data" and
  // letter 'E' give "(NTFS)Data (E:) ".
  if (entry.driveLetter != 0)
    text += std::string(" (") + entry.driveLetter + ":) ";
  return text.empty() ? "Partition" : text;
}

std::string SizeText(std::uint64_t n) {
  char text[64];
  const auto value = static_cast<double>(n);
  // The bounds are strictly greater-than. Exactly 2^30 bytes therefore falls to MB: 1073741824 /
  // 1024000 = 1048.576, shown as "1048.58 MB".
  if (n > (std::uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%.2f GB", value / 1048576000.0);
  else if (n > (std::uint64_t{1} << 20))
    std::snprintf(text, sizeof text, "%.2f MB", value / 1024000.0);
  else if (n > 1024)
    std::snprintf(text, sizeof text, "%.2f KB", value / 1000.0);
  else
    std::snprintf(text, sizeof text, "%.2f B", value);
  return text;
}

std::string SectorsSizeText(std::uint64_t sectors, std::uint32_t bytesPerSector) {
  // bytesPerSector is widened to 64 bits before the multiplication.
  return SizeText(sectors * bytesPerSector);
}

}  // namespace korvex
