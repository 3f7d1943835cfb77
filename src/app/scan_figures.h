// SPDX-License-Identifier: GPL-3.0-or-later
// What the scan dialog says about the pace of a scan, from the blocks the scan reports and the time
// since its run began: the share done, the rate in MiB/s, the time elapsed and the time left in words
// ("about 2 minutes left").
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

struct ScanPace {
  std::string percent;    // "42%"
  std::string rate;       // "85.3 MiB/s"; empty until a rate can be told
  std::string elapsed;    // "1 minute 5 seconds"
  std::string remaining;  // "about 2 minutes left"; "calculating time left…" until it can be told
};

// `doneBytes` of `totalBytes` are scanned; this run began at `startBytes` (0, or where a continued scan
// had stopped) `elapsedMs` ago, so the rate counts only what this run read.
ScanPace ScanPaceAt(std::uint64_t startBytes, std::uint64_t doneBytes, std::uint64_t totalBytes,
                    std::uint64_t elapsedMs);

// A span of time in words, to the second below a minute, to the minute below an hour, else hours and
// minutes: "45 seconds", "1 minute 5 seconds", "2 hours 10 minutes".
std::string DurationWords(std::uint64_t seconds);
// The time left in words, rounded as a person would say it: "less than a minute left", "about 1 minute
// left", "about 12 minutes left", "about 1 hour 20 minutes left" (to 10 minutes above an hour).
std::string RemainingWords(std::uint64_t seconds);
// Bytes per second in MiB/s with one decimal ("85.3 MiB/s").
std::string RateText(double bytesPerSecond);

}  // namespace korvex
