// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/recovering_progress.h"

#include <algorithm>

namespace korvex {

void CRecoveringProgress::Begin(std::uint32_t files, std::uint64_t bytes, std::uint64_t nowMs) {
  totalFiles_ = files;
  totalBytes_ = bytes;
  filesDone_ = 0;
  bytesDone_ = 0;
  startMs_ = nowMs;
  // Starting the refresh clock here holds off the first refresh until more than kRefreshMs after
  // Begin.
  lastRefreshMs_ = nowMs;
}

bool CRecoveringProgress::RefreshDue(std::uint64_t nowMs) {
  // A failed exchange reloads `last` with the stored time, so the gap is checked again. `nowMs >
  // last` keeps a clock behind the stored one from wrapping the unsigned difference. With last
  // 1000, now 2001 refreshes and 2000 does not.
  std::uint64_t last = lastRefreshMs_;
  // Only the caller whose exchange wins refreshes, whichever thread asks.
  while (nowMs > last && nowMs - last > kRefreshMs)
    if (lastRefreshMs_.compare_exchange_weak(last, nowMs))
      return true;
  return false;
}

std::int64_t CRecoveringProgress::BarMaximum() const {
  const std::uint64_t total = Scale(totalBytes_);
  return total ? static_cast<std::int64_t>(std::min<std::uint64_t>(total, INT64_MAX)) : 1;
}

std::int64_t CRecoveringProgress::BarPosition() const {
  const std::int64_t maximum = BarMaximum();
  if (totalBytes_ == 0)
    return maximum;
  const std::int64_t done = bytesDone_;
  if (done <= 0)
    return 0;
  // From 1 GiB on, done is shifted like the total, so 3 GiB of 3 GiB gives 3072 of 3072.
  return std::min<std::int64_t>(static_cast<std::int64_t>(Scale(static_cast<std::uint64_t>(done))), maximum);
}

}  // namespace korvex
