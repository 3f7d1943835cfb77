// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/source_list.h"

#include <algorithm>
#include <filesystem>

#include "platform/drive_table.h"
#include "storage/device.h"
#include "storage/drive_list.h"
#include "storage/volume_entry.h"

namespace korvex {

// An image is titled by its file name. A drive is titled by its cleaned vendor and model, and the
// vendor is dropped when it is empty or the model already starts with it. For example, "SanDisk"
// and "SanDisk Ultra" give "SanDisk Ultra", while "WD" and "Blue" give "WD Blue". A serial is
// added in parentheses. With no model, the title falls back to the node's file name, or to "Drive"
// when the drive is not in the table.
SourceHeading HeadingOf(CDevice& drive) {
  SourceHeading heading;
  heading.drive = &drive;
  DeviceInfo info{};
  GetDeviceInfo(drive, info);
  // A drive missing from the table keeps an empty path and counts as no image.
  const auto path = platform::DriveTable::Instance().Lookup(drive.GetDriveNumber());
  if (path)
    heading.path = path->path;
  heading.image = path && path->isImage;
  if (heading.image) {
    heading.title = std::filesystem::path(path->path).filename().string();
  } else {
    // The descriptor fields are fixed-size character arrays, passed with their whole array size.
    const std::string vendor = CleanDescriptorText({info.vendor, sizeof info.vendor});
    const std::string model = CleanDescriptorText({info.product, sizeof info.product});
    const std::string serial = CleanDescriptorText({info.serial, sizeof info.serial});
    heading.title = vendor.empty() || model.rfind(vendor, 0) == 0 ? model : vendor + " " + model;
    if (heading.title.empty())
      heading.title = path ? std::filesystem::path(path->path).filename().string() : "Drive";
    if (!serial.empty())
      heading.title += " (" + serial + ")";
  }
  heading.size = SectorsSizeText(drive.GetSectorCount(), drive.GetBytesPerSector());
  heading.bus = BusName(info.busType);
  return heading;
}

// Headings are found by a linear search on the drive pointer, so a drive's targets do not have to
// be next to each other. A drive target sets `target`, and a later one for the same drive would
// overwrite it. Every other kind is appended to `children`, and targets without a drive are
// skipped.
std::vector<SourceHeading> GroupTargets(const std::vector<TargetItem>& targets) {
  std::vector<SourceHeading> headings;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const TargetItem& t = targets[i];
    if (!t.drive)
      continue;
    auto heading = std::find_if(headings.begin(), headings.end(),
                                [&](const SourceHeading& h) { return h.drive == t.drive; });
    if (heading == headings.end()) {
      headings.push_back(HeadingOf(*t.drive));
      heading = headings.end() - 1;
    }
    if (t.kind == TargetItem::kDrive)
      heading->target = i;
    else
      heading->children.push_back(i);
  }
  return headings;
}

}  // namespace korvex
