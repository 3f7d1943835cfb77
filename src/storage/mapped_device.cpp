// SPDX-License-Identifier: GPL-3.0-or-later
// Reads that fail over the sectors a rescue map marks as not copied.
#include "storage/mapped_device.h"

#include <algorithm>
#include <limits>

namespace korvex {

CMappedDevice::CMappedDevice(IDevice* inner, const Mapfile& map, std::uint64_t startSector)
    : inner_(inner), missing_(NotFinishedRanges(map)), startSector_(startSector) {
  // A range from the map's end to the int64 limit makes reads past the map fail; it joins a
  // trailing unfinished range, so missing_ stays sorted, disjoint and never empty.
  const std::int64_t end = map.Size();
  if (!missing_.empty() && missing_.back().end() == end)
    missing_.back() =
        Block(missing_.back().pos(), std::numeric_limits<std::int64_t>::max() - missing_.back().pos());
  else
    missing_.emplace_back(end, std::numeric_limits<std::int64_t>::max() - end);
}

int CMappedDevice::Read(void* buffer, std::uint64_t first, std::uint64_t count,
                        std::uint32_t bytesPerSector) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The map counts bytes from the start of the whole medium, the request counts sectors from
  // startSector_.
  const std::uint64_t sector = startSector_ + first;
  // Requests whose byte offset or length would pass the signed 64-bit range fail rather than wrap.
  if (bytesPerSector == 0 || sector > kMax / bytesPerSector ||
      count > (kMax - sector * bytesPerSector) / bytesPerSector)
    return 0;
  const Block asked(static_cast<std::int64_t>(sector * bytesPerSector),
                    static_cast<std::int64_t>(count * bytesPerSector));
  // The first missing range that ends after the request starts.
  const auto it = std::upper_bound(missing_.begin(), missing_.end(), asked.pos(),
                                   [](std::int64_t pos, const Block& b) { return pos < b.end(); });
  // The ranges are sorted and disjoint, so if the first one ending after the request's start
  // begins at or past the request's end, no later one can overlap it.
  if (it != missing_.end() && it->overlaps(asked))
    return 0;
  // The inner device is asked with the request's own sector numbers, not the medium-wide ones.
  return inner_->Read(buffer, first, count, bytesPerSector);
}

}  // namespace korvex
