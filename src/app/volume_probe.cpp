// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/volume_probe.h"

#include "fat/exfat_volume.h"
#include "fat/fat_volume.h"
#include "ntfs/ntfs_volume.h"
#include "platform/drive_table.h"

namespace korvex {

// The list is built once, on the first call, as a function-local static, and then shared by every
// caller. Each factory makes an analyser for the device at the given LBA: NTFS first, then FAT,
// then exFAT.
const std::vector<VolumeAnalyserFactory>& VolumeAnalysers() {
  static const std::vector<VolumeAnalyserFactory> analysers = {
      [](IDevice* device, std::uint64_t lba) -> std::unique_ptr<IVolume> {
        return std::make_unique<CNtfsVolumeAnalyze>(device, lba);
      },
      [](IDevice* device, std::uint64_t lba) -> std::unique_ptr<IVolume> {
        return std::make_unique<CFatVolumeAnalyze>(device, lba);
      },
      [](IDevice* device, std::uint64_t lba) -> std::unique_ptr<IVolume> {
        return std::make_unique<CExFatVolumeAnalyze>(device, lba);
      },
  };
  return analysers;
}

// Nothing is returned when no analyser recognises the sector.
std::optional<VolumeSummary> ProbeVolume(IDevice& device, std::uint64_t lba) {
  const std::unique_ptr<IVolume> volume = AnalyseVolume(VolumeAnalysers(), &device, lba);
  if (!volume)
    return std::nullopt;
  // The buffer starts zeroed, and its last byte is forced to 0 after the call. That way the
  // std::string built from it always stops inside the buffer, even if GetVolumeLabel fills it
  // completely.
  char label[IVolume::kLabelSize] = {};
  volume->GetVolumeLabel(label, sizeof label);
  label[sizeof label - 1] = 0;
  return VolumeSummary{volume->GetVolumeType(), volume->GetTotalSectors(), label};
}

// The image is added to the drive table before the open is tried. The entry is not taken out again
// when null is returned. A device that opens but reports zero sectors is treated as a failure.
std::unique_ptr<CDevice> OpenDrivePath(const std::string& path, std::uint32_t imageSectorSize) {
  const int index = platform::DriveTable::Instance().AddImage(path, imageSectorSize);
  auto device = std::make_unique<CDevice>(index);
  if (!device->Open() || device->GetSectorCount() == 0)
    return nullptr;
  return device;
}

}  // namespace korvex
