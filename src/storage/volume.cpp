// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/volume.h"

#include <array>

namespace korvex {

namespace {
// Two names for one file-system code: the short one for device lists and the one used in display
// names.
struct FileSystemNames {
  const char* shortName;
  const char* name;
};
// The index is the FileSystemCode value, so rows must follow the enum's order. 17 is kFsLinuxRaid
// + 1. The HFS+ row has an empty long name, and code 0 has the long name "Unknown".
constexpr std::array<FileSystemNames, 17> kNames{{
    {"Unidentified", "Unknown"},
    {"FAT12", "FAT12"},
    {"FAT16", "FAT16"},
    {"FAT32", "FAT32"},
    {"NTFS", "NTFS"},
    {"EXT2", "EXT2"},
    {"EXT3", "EXT3"},
    {"HFS+", ""},
    {"Unidentified", "RAW"},
    {"exFAT", "exFAT"},
    {"EXT4", "EXT4"},
    {"Btrfs", "Btrfs"},
    {"XFS", "XFS"},
    {"swap", "swap"},
    {"LUKS", "LUKS"},
    {"LVM2", "LVM2"},
    {"Linux RAID", "Linux RAID"},
}};
}  // namespace

// Codes below 1, at or above 17, and RAW all give "Unidentified".
std::string FileSystemShortName(std::int32_t code) {
  return code >= kFsFat12 && code < static_cast<std::int32_t>(kNames.size()) && code != kFsRaw
             ? kNames[static_cast<std::size_t>(code)].shortName
             : "Unidentified";
}

// Any code from 0 to 16 gives its table name, so 0 gives "Unknown" and 8 gives "RAW". Codes
// outside that range give an empty string.
std::string FileSystemName(std::int32_t code) {
  return code >= 0 && code < static_cast<std::int32_t>(kNames.size())
             ? kNames[static_cast<std::size_t>(code)].name
             : "";
}

bool IsAnalysedFileSystem(std::int32_t code) {
  switch (code) {
    case kFsFat12:
    case kFsFat16:
    case kFsFat32:
    case kFsNtfs:
    case kFsExFat:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<IVolume> AnalyseVolume(const std::vector<VolumeAnalyserFactory>& analysers, IDevice* device,
                                       std::uint64_t lba) {
  for (const auto& make : analysers) {
    std::unique_ptr<IVolume> volume = make(device, lba);
    // An analyser may return null, or a volume that does not recognise the data. A rejected volume
    // is destroyed at the end of the loop body before the next analyser is tried.
    if (volume && volume->GetVolumeType() != kFsUnknown)
      return volume;
  }
  return nullptr;
}

}  // namespace korvex
