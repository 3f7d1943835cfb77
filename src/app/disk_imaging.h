// SPDX-License-Identifier: GPL-3.0-or-later
// Copying a failing drive, volume, gap or image to an image file the way GNU ddrescue does, with a
// map of what could not be read: first the readable areas in large reads, skipping ahead past errors;
// then the areas skipped; then the edges of the bad areas, their inner sectors one by one and, if
// asked, the bad sectors again. The map is saved as the run goes, so that a stopped or crashed run
// goes on from it, and ddrescue can go on from ours as we from its.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/mapfile.h"

namespace korvex {

// The bytes to copy: a file or block device, from `offset` for `length` bytes (to its end when absent).
struct ImagingSource {
  std::string path;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;
  std::uint32_t sectorSize = 512;  // the unit of the reads over bad areas
};

struct ImagingOptions {
  int retries = 0;                       // passes over the bad sectors after scraping
  double mapIntervalSeconds = 30;        // the map is saved at least this often, and at the end
  std::size_t copyBytes = 1 << 20;       // the size of a read of the copying passes
  std::vector<std::string> mapComments;  // lines put at the head of the map (what made it)
};

// Where a run stands, as shown while it goes and at its end.
struct ImagingStatus {
  std::int64_t size = 0;  // bytes to copy
  MapTotals totals;       // bytes rescued, bad and still to try, and the bad areas
  std::uint64_t readErrors = 0;
  double elapsedSeconds = 0;
  double currentRate = 0;        // bytes rescued per second over the last second or so
  double averageRate = 0;        // bytes rescued per second since the run started
  double sinceGoodRead = 0;      // seconds since a read last succeeded
  double remainingSeconds = -1;  // -1 when it cannot be told yet
  MapPhase phase = MapPhase::kCopying;
  int pass = 1;
};

class IImagingSink {
 public:
  virtual ~IImagingSink() = default;
  // Called a few times a second while the run goes, and once at its end.
  virtual void Progress(const ImagingStatus& status) = 0;
  // Asked after every read: true stops the run with the map saved.
  virtual bool IsStopRequested() = 0;
};

struct ImagingOutcome {
  enum class Kind { kFinished, kStopped, kFailed } kind = Kind::kFailed;
  std::string error;  // why it failed; empty otherwise
  ImagingStatus status;
};

// Copies `source` into `destination` (created, or continued when `mapPath` holds a map of it) and keeps
// the map in `mapPath`. The source is only read. Refuses a destination or map on the source's disks, a
// map that does not fit the source, and an existing destination without a map.
ImagingOutcome CreateDiskImage(const ImagingSource& source, const std::string& destination,
                               const std::string& mapPath, const ImagingOptions& options, IImagingSink& sink);

}  // namespace korvex
