// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/imaging_texts.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace korvex {

namespace {

// Turns a phase into the lower-case word the status line starts with; any phase not listed here
// reads "other".
const char* PhaseName(MapPhase phase) {
  switch (phase) {
    case MapPhase::kCopying:
      return "copying";
    case MapPhase::kTrimming:
      return "trimming";
    case MapPhase::kScraping:
      return "scraping";
    case MapPhase::kRetrying:
      return "retrying";
    case MapPhase::kFinished:
      return "finished";
    default:
      return "other";
  }
}

}  // namespace

// Divides by 1000 while the value is at least 1000 and a larger unit is left. For example, 1234567
// becomes 1234.567 and then 1.234567, which prints as "1.2 MB". A value under 1000 prints with no
// decimals ("512 B"). Past PB the division stops, so the number keeps growing ("1500.0 PB"). A
// negative count is never divided.
std::string DecimalBytes(std::int64_t bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

std::string ShortDuration(double seconds) {
  if (seconds < 0)
    return "n/a";
  // Rounds to whole seconds before splitting, so 59.6 s shows as "1m 00s". Seconds are dropped
  // once hours show: 3725 s gives "1h 02m".
  const auto s = static_cast<long long>(std::llround(seconds));
  char text[48];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lldh %02lldm", s / 3600, s / 60 % 60);
  else if (s >= 60)
    std::snprintf(text, sizeof text, "%lldm %02llds", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%llds", s);
  return text;
}

ImagingTexts ImagingFigures(const ImagingStatus& s) {
  const MapTotals& t = s.totals;
  ImagingTexts texts;
  texts.phase = std::string(PhaseName(s.phase)) + " pass " + std::to_string(s.pass);
  // A zero image size counts as fully rescued (100%) rather than dividing by zero.
  const double percent =
      s.size ? 100.0 * static_cast<double>(t.finished) / static_cast<double>(s.size) : 100.0;
  char text[96];
  std::snprintf(text, sizeof text, "%s (%.2f%%)", DecimalBytes(t.finished).c_str(), percent);
  texts.rescued = text;
  texts.badAreas =
      std::to_string(t.badAreas) + " (" + DecimalBytes(t.nonTrimmed + t.nonScraped + t.badSector) + ")";
  texts.readErrors = std::to_string(s.readErrors);
  texts.rate = DecimalBytes(static_cast<std::int64_t>(s.currentRate)) + "/s now, " +
               DecimalBytes(static_cast<std::int64_t>(s.averageRate)) + "/s average";
  texts.lastGoodRead = ShortDuration(s.sinceGoodRead) + " ago";
  texts.remaining = ShortDuration(s.remainingSeconds);
  texts.elapsed = ShortDuration(s.elapsedSeconds);
  return texts;
}

std::string ImagingStatusLine(const ImagingStatus& status) {
  // The elapsed time is left out of the terminal line.
  const ImagingTexts t = ImagingFigures(status);
  return t.phase + ": rescued " + t.rescued + ", bad areas " + t.badAreas + ", read errors " + t.readErrors +
         ", rate " + t.rate + ", last good read " + t.lastGoodRead + ", remaining " + t.remaining;
}

}  // namespace korvex
