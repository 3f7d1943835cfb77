// SPDX-License-Identifier: GPL-3.0-or-later
// The scan dialog's pace: the share done, the rate, the time elapsed and the time left in words.
#include "app/scan_figures.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// Sizes below are given in MiB so the rates in the cases read as plain quotients.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Zero parts are dropped and a count of 1 takes the singular, so 3660 s is "1 hour 1 minute" and
// 7800 s "2 hours 10 minutes".
TEST(ScanFigures, DurationWords) {
  const struct {
    std::uint64_t seconds;
    const char* words;
  } cases[] = {
      {0, "0 seconds"},
      {1, "1 second"},
      {59, "59 seconds"},
      {60, "1 minute"},
      {65, "1 minute 5 seconds"},
      {3599, "59 minutes 59 seconds"},
      {3600, "1 hour"},
      {3660, "1 hour 1 minute"},
      {7800, "2 hours 10 minutes"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DurationWords(c.seconds), c.words) << c.seconds;
}

// Under a minute has its own words; below an hour the cases round to the nearest minute, 89 s to 1
// and 90 s to 2, so 3570 s (59.5 minutes) reaches 60 and reads as an hour. From an hour on they
// round to ten minutes: 4799 s to 1 hour 20, 7500 s (125 minutes) up to 2 hours 10, 7150 s (about
// 119 minutes) to 2 hours.
TEST(ScanFigures, RemainingWordsRoundAsAPersonWould) {
  const struct {
    std::uint64_t seconds;
    const char* words;
  } cases[] = {
      {0, "less than a minute left"},
      {59, "less than a minute left"},
      {60, "about 1 minute left"},
      {89, "about 1 minute left"},
      {90, "about 2 minutes left"},
      {130, "about 2 minutes left"},
      {3569, "about 59 minutes left"},
      {3570, "about 1 hour left"},  // not "about 60 minutes"
      {4800, "about 1 hour 20 minutes left"},
      {4799, "about 1 hour 20 minutes left"},
      {7500, "about 2 hours 10 minutes left"},
      {7150, "about 2 hours left"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemainingWords(c.seconds), c.words) << c.seconds;
}

// start is where this run began, so the rate is (done - start) over elapsed: 256 MiB in 4 s is
// 64.0 MiB/s, and the time left is what remains over that rate, 768 MiB / 64 = 12 s. The percent
// is truncated (50 of 1024 is 4.88%, shown as 4%), and done beyond total is held at 100% and
// "done".
TEST(ScanFigures, PaceFromTheBlocksReported) {
  const struct {
    const char* what;
    std::uint64_t start, done, total, elapsedMs;
    const char* percent;
    const char* rate;
    const char* elapsed;
    const char* remaining;
  } cases[] = {
      {"nothing read yet", 0, 0, 1024 * kMiB, 0, "0%", "", "0 seconds", "calculating time left\u2026"},
      {"too early to tell", 0, 50 * kMiB, 1024 * kMiB, 1500, "4%", "", "1 second",
       "calculating time left\u2026"},
      {"a quarter at 64 MiB/s", 0, 256 * kMiB, 1024 * kMiB, 4000, "25%", "64.0 MiB/s", "4 seconds",
       "less than a minute left"},
      {"half of 10 GiB in 100 s", 0, 5120 * kMiB, 10240 * kMiB, 100'000, "50%", "51.2 MiB/s",
       "1 minute 40 seconds", "about 2 minutes left"},
      // A continued scan: the rate counts only what this run read (1 GiB in 20 s), not the part before.
      {"continued at 80%", 8192 * kMiB, 9216 * kMiB, 10240 * kMiB, 20'000, "90%", "51.2 MiB/s", "20 seconds",
       "less than a minute left"},
      {"continued, nothing new yet", 8192 * kMiB, 8192 * kMiB, 10240 * kMiB, 5000, "80%", "", "5 seconds",
       "calculating time left\u2026"},
      {"done", 0, 1024 * kMiB, 1024 * kMiB, 8000, "100%", "128.0 MiB/s", "8 seconds", "done"},
      {"past the end (the builds after the pass)", 0, 2048 * kMiB, 1024 * kMiB, 8000, "100%", "128.0 MiB/s",
       "8 seconds", "done"},
      {"nothing to scan", 0, 0, 0, 3000, "0%", "", "3 seconds", "calculating time left\u2026"},
      {"slow: an hour and a half left", 0, 100 * kMiB, 1000 * kMiB, 600'000, "10%", "0.2 MiB/s", "10 minutes",
       "about 1 hour 30 minutes left"},
  };
  for (const auto& c : cases) {
    const ScanPace pace = ScanPaceAt(c.start, c.done, c.total, c.elapsedMs);
    EXPECT_EQ(pace.percent, c.percent) << c.what;
    EXPECT_EQ(pace.rate, c.rate) << c.what;
    EXPECT_EQ(pace.elapsed, c.elapsed) << c.what;
    EXPECT_EQ(pace.remaining, c.remaining) << c.what;
  }
}

}  // namespace
}  // namespace korvex
