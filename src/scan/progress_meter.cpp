// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/progress_meter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace korvex {

std::uint64_t ProgressDivisor(std::uint64_t low, std::uint64_t high) {
  // The difference is read as signed, so a range whose high end is below its low end counts as
  // short and gets divisor 1.
  const auto d = static_cast<std::int64_t>(high - low);
  if (d <= 1000)
    return 1;
  std::uint64_t divisor = 10;
  // Example: a range of 1,500,000 leaves 150,000, 15,000 and then 1,500 units at divisors 10, 100
  // and 1,000; it stops at 10,000, which gives 150 units.
  while (static_cast<std::uint64_t>(d) / divisor > 1000)
    divisor *= 10;
  return divisor;
}

std::string RemainingTimeText(std::int64_t estimateMs) {
  std::string text = "Remaining time: ";
  // An estimate of 0 means none has been made yet.
  if (estimateMs == 0)
    return text + " calculating...";
  const std::int64_t hours = estimateMs / 3'600'000;
  const std::int64_t minutes = (estimateMs / 60'000) % 60;
  // Hours are rounded down: 5,400,000 ms reads "more than 1 hour".
  if (hours >= 1)
    return text + "more than " + std::to_string(hours) + (hours == 1 ? " hour" : " hours");
  if (minutes >= 1)
    return text + "about  " + std::to_string(minutes) + "  minutes";
  return text + "  less than 1 minute";
}

std::string SectorsText(std::uint64_t position, std::uint64_t totalSectors) {
  const std::uint64_t done = position == 0 ? 0 : std::min(position * 999, totalSectors);
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu64 " / %" PRIu64, done, totalSectors);
  return text;
}

std::string PercentText(std::uint64_t position, std::uint64_t progressTotal) {
  if (progressTotal == 0)
    return "0%";
  // A position past the total (a resumed or rebuilt range) shows a full bar, never more.
  const float x =
      static_cast<float>(std::min(position, progressTotal)) / static_cast<float>(progressTotal) * 100.0f;
  // The percentage is truncated, not rounded: 2 of 3 shows 66%.
  return std::to_string(static_cast<std::int64_t>(x)) + "%";
}

void CProgressMeter::SetRange(std::uint64_t low, std::uint64_t high, std::uint64_t nowMs) {
  divisor_ = ProgressDivisor(low, high);
  const auto d = static_cast<std::int64_t>(high - low);
  // A reversed range leaves an empty bar.
  barMaximum_ = d < 0 ? 0 : d / static_cast<std::int64_t>(divisor_);
  barPosition_ = 0;
  startMs_ = nowMs;
}

bool CProgressMeter::Update(std::uint64_t position, bool force, std::uint64_t nowMs,
                            std::uint64_t totalSectors, std::uint64_t progressTotal) {
  // Only the meter's first Update restarts the clock; started_ is never reset, so later runs keep
  // the start set by SetRange.
  if (!started_) {
    started_ = true;
    startMs_ = nowMs;
  }
  // The very first update always passes the throttle.
  if (!force && updatedOnce_ && nowMs - lastUpdateMs_ < 1000)
    return false;
  updatedOnce_ = true;
  lastUpdateMs_ = nowMs;

  const auto g = std::min(static_cast<std::int64_t>(position / divisor_), barMaximum_);
  if (g >= 1) {
    const auto elapsed = static_cast<std::int64_t>(nowMs - startMs_);
    // Elapsed time is cut to hundreds of milliseconds, then scaled by the ratio of remaining to
    // done units. Example: 30,000 ms, maximum 150 and 50 units done give 300 × 100 / 50 × 100 =
    // 60,000 ms. While no unit is done, the previous estimate stays in place.
    estimateMs_ = (elapsed / 100) * (barMaximum_ - g) / g * 100;
  }
  remainingText_ = RemainingTimeText(estimateMs_);
  sectorsText_ = SectorsText(position, totalSectors);
  percentText_ = PercentText(position, progressTotal);
  barPosition_ = g;
  return true;
}

}  // namespace korvex
