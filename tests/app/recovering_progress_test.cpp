// SPDX-License-Identifier: GPL-3.0-or-later
// The recovering dialog's figures: the bar's scale, its clamping, the once-a-second refresh and the
// cancel answer.
#include "app/recovering_progress.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(RecoveringProgress, BarScaleAndPosition) {
  struct Case {
    std::uint64_t total;
    std::uint64_t written;
    std::uint64_t withdrawn;
    std::int64_t maximum;
    std::int64_t position;
  } cases[] = {
      {0, 0, 0, 1, 1},                          // only empty files: the bar is full
      {1073741823, 1000, 0, 1073741823, 1000},  // below 1 GiB the bar counts bytes
      {1073741824, 3u << 20, 0, 1024, 3},       // from 1 GiB on it counts whole MiB
      {1000, 512, 600, 1000, 0},                // withdrawn padding never makes it negative
      {1000, 5000, 0, 1000, 1000},              // a file longer than its checked size stops at full
  };
  for (const Case& c : cases) {
    CRecoveringProgress p;
    p.Begin(3, c.total, 0);
    p.AddBytes(c.written);
    p.WithdrawBytes(c.withdrawn);
    EXPECT_EQ(p.BarMaximum(), c.maximum) << c.total;
    EXPECT_EQ(p.BarPosition(), c.position) << c.total << " " << c.written;
  }
}

TEST(RecoveringProgress, RefreshesAtMostOnceASecondAndCancelsForGood) {
  CRecoveringProgress p;
  p.Begin(1, 100, 5000);
  EXPECT_FALSE(p.RefreshDue(5500));
  EXPECT_FALSE(p.RefreshDue(6000));  // exactly one second is not more than one
  EXPECT_TRUE(p.RefreshDue(6001));
  EXPECT_FALSE(p.RefreshDue(6500));  // the clock restarted at the refresh
  EXPECT_TRUE(p.RefreshDue(7002));
  EXPECT_EQ(p.Answer(), 0);
  p.Cancel();
  EXPECT_EQ(p.Answer(), -1);
  p.AddFiles(1);
  EXPECT_EQ(p.Answer(), -1);
  p.Begin(1, 100, 0);  // a new job keeps the dialog's cancel: the page makes a fresh one per save
  EXPECT_TRUE(p.Cancelled());
}

}  // namespace
}  // namespace korvex
