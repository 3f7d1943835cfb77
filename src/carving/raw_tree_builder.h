// SPDX-License-Identifier: GPL-3.0-or-later
// RawTreeBuilder: the tree of carved files under "All RAW Files": one folder per type, named by its
// catalogue description, files File001.JPG, File002.JPG, …, and folders of more than 300 files split
// into groups of 300.
#pragma once

#include "carving/raw_file_info.h"
#include "model/file_node.h"
#include "storage/sector_range.h"

namespace korvex {

class iSearch;

class RawTreeBuilder {
 public:
  static constexpr std::uint32_t kGroupSize = 300;

  // The root of the tree of the finds of `list` (one progress step each when a sink is given), or
  // null when RAW results are switched off. Finds of size 0, of types not enabled, those marked as
  // carved copies of listed files and those that start outside `range` are left out.
  TreePtr Build(const RawFileList& list, iSearch* sink, SectorRange range = {});
};

}  // namespace korvex
