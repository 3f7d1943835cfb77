// SPDX-License-Identifier: GPL-3.0-or-later
// What a carved find's judgement reads: where it ends against the device, and its bytes for the check.
#include "carving/carved_file_check.h"

#include <algorithm>
#include <utility>

#include "carving/content_checks.h"
#include "carving/raw_file_info.h"
#include "model/file_type_catalogue.h"
#include "storage/device.h"

namespace korvex {

CarvedFindBytes ReadCarvedFind(const CRawFileInfo& info, IDevice& device, std::uint32_t sectorSize,
                               std::vector<std::uint8_t> bytes) {
  CarvedFindBytes read;
  if (sectorSize == 0 || info.size == 0)
    return read;
  const std::uint64_t sectors = info.size / sectorSize + (info.size % sectorSize != 0);
  const std::uint64_t deviceSectors = device.GetSectorCount();
  if (info.startSector >= deviceSectors || sectors > deviceSectors - info.startSector) {
    read.report.Damage("cut at the device's end");
    return read;
  }
  const std::string_view extension = FileTypeCatalogue::Instance().GetExtension(info.type);
  if (!HasContentCheck(extension) || info.size > kLargestCheckedFind)
    return read;
  bytes.resize(sectors * sectorSize);
  // Reads in pieces the device's reads take; an unreadable piece leaves the find unjudged (the
  // writer counts its unreadable sectors when it is saved).
  constexpr std::uint64_t kPiece = 1024;
  for (std::uint64_t done = 0; done < sectors; done += kPiece) {
    const std::uint64_t n = std::min(kPiece, sectors - done);
    if (device.Read(bytes.data() + done * sectorSize, info.startSector + done, n, sectorSize) == 0)
      return read;
  }
  bytes.resize(info.size);
  read.extension = extension;
  read.bytes = std::move(bytes);
  return read;
}

}  // namespace korvex
