// SPDX-License-Identifier: GPL-3.0-or-later
// The target list of page 1 grouped by drive: each drive (or added image) becomes a header row that says
// which medium it is — model and serial of a drive, the file name of an image, then its size and bus —
// and the volumes, gaps or parts of that drive are listed under it, so that two look-alike cards or two
// images of the same card are told apart and a gap is never shown under a drive it does not belong to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/wizard_flow.h"

namespace korvex {

class CDevice;

struct SourceHeading {
  CDevice* drive = nullptr;
  std::string title;  // model and serial; an image's file name
  std::string size;   // the drive's size text
  std::string bus;    // the bus the drive hangs on ("Disk Image File" for an image)
  bool image = false;
  std::string path;  // the image file or device node
  // The target that stands for the whole drive (mode 1), when the list has one.
  std::optional<std::size_t> target;
  // Indexes into the target list of the drive's volumes, gaps or parts, in list order.
  std::vector<std::size_t> children;
};

// The header row of a drive: its title, size and bus.
SourceHeading HeadingOf(CDevice& drive);

// The targets grouped under their drives, drives in the order their first target comes. Targets
// without a drive (saved states) are not grouped: the result is empty for them.
std::vector<SourceHeading> GroupTargets(const std::vector<TargetItem>& targets);

}  // namespace korvex
