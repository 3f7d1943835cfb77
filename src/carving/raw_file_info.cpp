// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/raw_file_info.h"

namespace korvex {

// Deque push_back keeps earlier elements in place, so indexed pointers stay valid; emplace ignores
// a start already indexed.
void RawFileList::Add(const CRawFileInfo& info) {
  inOrder_.push_back(info);
  byStart_.emplace(info.startSector, &inOrder_.back());
}

void RawFileList::Clear() {
  byStart_.clear();
  inOrder_.clear();
}

std::size_t RawFileList::MarkListedCopies(const std::unordered_set<std::uint64_t>& listedStarts) {
  std::size_t marked = 0;
  for (CRawFileInfo& info : inOrder_) {
    // Assigned, not just set: a find marked before is unmarked when its start is no longer listed.
    info.listedCopy = listedStarts.contains(info.startSector);
    marked += info.listedCopy ? 1 : 0;
  }
  return marked;
}

const CRawFileInfo* RawFileList::FindByStart(std::uint64_t sector) const {
  auto it = byStart_.find(sector);
  return it == byStart_.end() ? nullptr : it->second;
}

}  // namespace korvex
