// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/volume_list.h"

#include <algorithm>
#include <cstring>

#include "storage/drive_list.h"

namespace korvex {

VolumeEntry MakeVolumeEntry(const PartitionRecord& record, const DeviceInfo& info, int driveNumber) {
  // Zero-initialized, so volumeDevice, the reserved fields, unused extent slots and unused name
  // units stay 0.
  VolumeEntry entry{};
  entry.fsType = record.fsType;
  entry.driveLetter = record.driveLetter;
  std::memcpy(entry.label, record.label, sizeof entry.label);
  // Forces a terminator even when the record's 100-byte label is full.
  entry.label[sizeof entry.label - 1] = 0;
  // At most 99 units are copied, so the last unit stays 0 as the terminator. Each unit is stored
  // low byte first (UTF-16LE), the form EntryGptName reads back.
  for (std::size_t k = 0; k + 1 < VolumeEntry::kNameUnits && record.name[k] != 0; ++k) {
    entry.name[2 * k] = static_cast<std::uint8_t>(record.name[k] & 0xFF);
    entry.name[2 * k + 1] = static_cast<std::uint8_t>(record.name[k] >> 8);
  }
  entry.isUsb = IsRemovableBus(info.busType) ? 1 : 0;
  // A record without a device leaves extent 0 unused (drive 0), so ExtentCount gives 0.
  if (record.volumeDevice) {
    entry.extents[0].startSector = record.volumeDevice->GetStartSector();
    entry.extents[0].sectorCount = record.volumeDevice->GetSectorCount();
    // Stored as number + 1, so drive 0 is stored as 1 and 0 still means an unused slot.
    entry.extents[0].drive = static_cast<std::uint32_t>(driveNumber + 1);
  }
  const std::string text = DriveText(info);
  // At most 49 bytes are copied into the zeroed 50-byte field, so the text stays NUL-terminated.
  std::memcpy(entry.driveText, text.data(), std::min(text.size(), sizeof entry.driveText - 1));
  return entry;
}

ListedDrives& ListedDrives::Instance() {
  // A function-local static: built on the first call and destroyed at program exit.
  static ListedDrives instance;
  return instance;
}

ListedDrives::~ListedDrives() {
  // The volumes' devices read through the drives: release them before the drives.
  volumeList.clear();
  // Cleared after volumeList, because the volumes' devices read through these drives.
  driveList.clear();
}

void ListAllVolumes(const std::vector<VolumeAnalyserFactory>& analysers) {
  ListedDrives& db = ListedDrives::Instance();
  // Dropping the old entries releases their partition devices before any new ones are made.
  db.volumeList.clear();
  for (const auto& drive : db.driveList) {
    std::vector<PartitionRecord> records;
    // Only the records are used. Whether the table was GPT is not needed here.
    ListPartitions(*drive, analysers, records);
    if (records.empty())
      continue;
    AssignDriveLetters(*drive, records);
    DeviceInfo info;
    GetDeviceInfo(*drive, info);
    for (PartitionRecord& record : records) {
      // Records without a device are not listed.
      if (!record.volumeDevice)
        continue;
      ListedVolume volume;
      // MakeVolumeEntry reads the extent from record.volumeDevice, so it must run before the
      // device is moved out on the next line.
      volume.entry = MakeVolumeEntry(record, info, drive->GetDriveNumber());
      volume.volumeDevice = std::move(record.volumeDevice);
      // A non-owning pointer. The drive stays owned by driveList.
      volume.drive = drive.get();
      volume.mountPoint = record.mountPoint;
      volume.partitionType = record.typeName;
      db.volumeList.push_back(std::move(volume));
    }
  }
}

// Matches on extent 0 holding driveNumber + 1. The pointers stay valid only until volumeList is
// next changed.
std::vector<const ListedVolume*> VolumesOfDrive(int driveNumber) {
  std::vector<const ListedVolume*> volumes;
  for (const ListedVolume& volume : ListedDrives::Instance().volumeList) {
    if (volume.entry.extents[0].drive == static_cast<std::uint32_t>(driveNumber + 1))
      volumes.push_back(&volume);
  }
  return volumes;
}

std::vector<UnallocatedGap> ListUnallocatedGaps(std::vector<VolumeExtent> volumes, std::uint64_t driveSectors,
                                                std::uint32_t bytesPerSector, int& counter) {
  // The extents are taken by value, so sorting by start does not disturb the caller's order.
  std::sort(volumes.begin(), volumes.end(),
            [](const VolumeExtent& a, const VolumeExtent& b) { return a.startSector < b.startSector; });
  std::vector<UnallocatedGap> gaps;
  auto add = [&](std::uint64_t start, std::uint64_t length) {
    // The counter is incremented before use, so a counter starting at 0 makes the first gap
    // "(Unallocated1)".
    gaps.push_back({"(Unallocated" + std::to_string(++counter) + ")", "UNKONWN",
                    SectorsSizeText(length, bytesPerSector), start, length});
  };
  // p is the end of the area covered by the volumes seen so far.
  std::uint64_t p = 0;
  bool first = true;
  for (const VolumeExtent& v : volumes) {
    const std::uint64_t s = v.startSector;
    // Volumes that overlap the previous one leave no gap (and must not make a negative one).
    if (s > p && s - p > kMinGapSectors) {
      // Before the first volume the gap leaves out sector 0, which holds the partition table, and
      // ends where the volume begins.
      if (first)
        add(1, s - 1);
      else
        add(p, s - p);
    }
    // Cleared after every volume, whether or not it left a gap, so only space before the
    // lowest-starting volume skips sector 0.
    first = false;
    // max keeps p from moving back when a volume lies inside an earlier one. For example, with
    // volumes (2048, 1000000) and (3000000, 500000) on 4000000 sectors: the 2048 sectors before
    // the first are too few, then the gaps are (1002048, 1997952) and (3500000, 500000).
    p = std::max(p, s + v.sectorCount);
  }
  // The tail of the drive after the last volume, under the same minimum length.
  if (driveSectors > p && driveSectors - p > kMinGapSectors)
    add(p, driveSectors - p);
  return gaps;
}

std::vector<DrivePart> ListDriveParts(std::uint64_t driveSectors, std::uint32_t bytesPerSector) {
  std::vector<DrivePart> parts;
  // With a zero sector size, no part length can be derived, so no parts are listed.
  if (bytesPerSector == 0)
    return parts;
  // The size in KiB, rounded down, without forming sectors × sector size (which could overflow).
  const std::uint64_t kib =
      (driveSectors / 1024) * bytesPerSector + (driveSectors % 1024) * bytesPerSector / 1024;
  // For example, 3000000000 sectors of 512 bytes give 1499999744 + 256 = 1500000000 KiB, which is
  // above the limit.
  if (kib <= kLargeDriveKiB)
    return parts;
  // For example, 1103806595072 / 512 = 2155872256 sectors per part.
  const std::uint64_t partSectors = kDrivePartBytes / bytesPerSector;
  for (std::uint64_t start = 0; start < driveSectors; start += partSectors) {
    // The last part takes what remains. Continuing the example: Part 1 is (0, 2155872256) and Part
    // 2 is (2155872256, 844127744).
    parts.push_back(
        {"Part " + std::to_string(parts.size() + 1), start, std::min(partSectors, driveSectors - start)});
  }
  return parts;
}

}  // namespace korvex
