// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/scan_figures.h"

#include <algorithm>
#include <cstdio>

namespace korvex {

namespace {

// Below this the rate and the time left are guesses from a few blocks: not shown yet.
constexpr std::uint64_t kSettleMs = 2000;

// Every unit but one takes an "s", so 0 gives "0 seconds".
std::string Count(std::uint64_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace

// Each level keeps only the next smaller unit: 3725 seconds gives "1 hour 2 minutes", and the 5
// seconds are dropped.
std::string DurationWords(std::uint64_t seconds) {
  if (seconds < 60)
    return Count(seconds, "second");
  if (seconds < 3600) {
    const std::uint64_t s = seconds % 60;
    return Count(seconds / 60, "minute") + (s ? " " + Count(s, "second") : "");
  }
  const std::uint64_t m = seconds / 60 % 60;
  return Count(seconds / 3600, "hour") + (m ? " " + Count(m, "minute") : "");
}

std::string RemainingWords(std::uint64_t seconds) {
  if (seconds < 60)
    return "less than a minute left";
  // This rounds to the nearest minute, so 3569 seconds is "about 59 minutes". From 3570 on, the
  // next branch gives "about 1 hour" rather than "about 60 minutes".
  if (seconds < 3600 - 30) {
    const std::uint64_t minutes = (seconds + 30) / 60;
    return "about " + Count(minutes, "minute") + " left";
  }
  // Above an hour, to the nearest 10 minutes.
  const std::uint64_t tens = (seconds + 300) / 600;
  const std::uint64_t hours = tens / 6;
  const std::uint64_t minutes = tens % 6 * 10;
  return "about " + Count(hours, "hour") + (minutes ? " " + Count(minutes, "minute") : "") + " left";
}

std::string RateText(double bytesPerSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  return text;
}

ScanPace ScanPaceAt(std::uint64_t startBytes, std::uint64_t doneBytes, std::uint64_t totalBytes,
                    std::uint64_t elapsedMs) {
  ScanPace pace;
  // Clamping done to the total and start to done keeps both differences below from going negative.
  const std::uint64_t done = std::min(doneBytes, totalBytes);
  const std::uint64_t start = std::min(startBytes, done);
  const int percent =
      totalBytes ? static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(totalBytes)) : 0;
  pace.percent = std::to_string(percent) + "%";
  pace.elapsed = DurationWords(elapsedMs / 1000);
  if (done == totalBytes && totalBytes != 0) {
    pace.remaining = "done";
    if (elapsedMs >= kSettleMs)
      pace.rate = RateText(static_cast<double>(done - start) * 1000.0 / static_cast<double>(elapsedMs));
    return pace;
  }
  // `done == start` would give a rate of 0 and a division by zero for the time left.
  if (elapsedMs < kSettleMs || done == start) {
    pace.remaining = "calculating time left\u2026";
    return pace;
  }
  // The rate counts only the bytes done since startBytes, over the whole elapsed time.
  const double rate = static_cast<double>(done - start) * 1000.0 / static_cast<double>(elapsedMs);
  pace.rate = RateText(rate);
  // For example, 100 MiB left at 10 MiB/s is 10 seconds, shown as "less than a minute left".
  const auto left = static_cast<std::uint64_t>(static_cast<double>(totalBytes - done) / rate);
  pace.remaining = RemainingWords(left);
  return pace;
}

}  // namespace korvex
