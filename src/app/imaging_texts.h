// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of a disk-imaging run as the terminal and the window show them, in the terms ddrescue uses
// (sizes in powers of 1000): what is rescued, the bad areas and read errors, the rates, the time since
// the last good read and the time left.
#pragma once

#include <string>

#include "app/disk_imaging.h"

namespace korvex {

struct ImagingTexts {
  std::string phase;         // "copying pass 1"
  std::string rescued;       // "1.2 GB (45.00%)"
  std::string badAreas;      // "3 (12.3 kB)"
  std::string readErrors;    // "17"
  std::string rate;          // "12.3 MB/s now, 10.1 MB/s average"
  std::string lastGoodRead;  // "2s ago"
  std::string remaining;     // "4m 05s", "n/a" when it cannot be told yet
  std::string elapsed;       // "1m 10s"
};

ImagingTexts ImagingFigures(const ImagingStatus& status);
// All of them on one line, as the terminal redraws it.
std::string ImagingStatusLine(const ImagingStatus& status);
// Bytes in powers of 1000, as ddrescue shows them ("1.2 GB", "512 B").
std::string DecimalBytes(std::int64_t bytes);
// Seconds as "1h 02m", "4m 05s" or "9s"; "n/a" for a negative value.
std::string ShortDuration(double seconds);

}  // namespace korvex
