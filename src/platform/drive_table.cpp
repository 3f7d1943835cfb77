// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/drive_table.h"

#include <cstddef>

namespace korvex::platform {

// A function-local static, so the table is built on the first call and every caller after that
// shares the same one.
DriveTable& DriveTable::Instance() {
  static DriveTable table;
  return table;
}

void DriveTable::SetBlockDevices(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  // Only the device part is replaced. Images keep their order but are renumbered after the new
  // device count: with 3 devices, the first image is drive 3; after 2 devices are set, it becomes
  // drive 2.
  devices_.clear();
  for (const auto& p : paths)
    devices_.push_back({p, 512, false, std::nullopt});
}

void DriveTable::SetBlockDevices(const std::vector<BlockDeviceDescription>& devices) {
  std::lock_guard lock(mutex_);
  devices_.clear();
  for (const auto& d : devices)
    devices_.push_back({d.path, 512, false, d});
}

int DriveTable::BlockDeviceCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(devices_.size());
}

int DriveTable::AddImage(const std::string& path, std::uint32_t sectorSize) {
  std::lock_guard lock(mutex_);
  images_.push_back({path, sectorSize, true, std::nullopt});
  // The new image is the last entry, so its number is the count minus one. With 2 devices and no
  // images, the first image gets drive 2.
  return static_cast<int>(devices_.size() + images_.size() - 1);
}

bool DriveTable::RemoveImage(int driveIndex) {
  std::lock_guard lock(mutex_);
  // Numbers below the device count belong to block devices and are refused, so this never removes
  // a device.
  if (driveIndex < 0 || static_cast<std::size_t>(driveIndex) < devices_.size())
    return false;
  // Turns the drive number into an index among images. With 2 devices, drive 3 is images_[1].
  const std::size_t i = static_cast<std::size_t>(driveIndex) - devices_.size();
  if (i >= images_.size())
    return false;
  images_.erase(images_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

void DriveTable::Clear() {
  std::lock_guard lock(mutex_);
  devices_.clear();
  images_.clear();
}

std::optional<DrivePath> DriveTable::Lookup(int driveIndex) const {
  std::lock_guard lock(mutex_);
  if (driveIndex < 0)
    return std::nullopt;
  auto i = static_cast<std::size_t>(driveIndex);
  if (i < devices_.size())
    return devices_[i];
  i -= devices_.size();
  if (i < images_.size())
    return images_[i];
  return std::nullopt;
}

int DriveTable::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(devices_.size() + images_.size());
}

}  // namespace korvex::platform
