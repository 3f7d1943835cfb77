// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of the recovering dialog without its window: the job's totals, the files and bytes done,
// the bar's scale (bytes below 1 GiB, whole MiB from there), the once-a-second refresh rule and the
// cancel flag. The writer's thread counts and asks; the user-interface thread refreshes and cancels,
// so every field is atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvex {

class CRecoveringProgress {
 public:
  // From this many total bytes on, the bar counts whole MiB.
  static constexpr std::uint64_t kMiBScaleFrom = 1ull << 30;
  static constexpr std::uint64_t kRefreshMs = 1000;

  // A new job: totals set, counters zeroed, the refresh clock started at `nowMs`.
  void Begin(std::uint32_t files, std::uint64_t bytes, std::uint64_t nowMs);
  void AddFiles(std::uint32_t n) { filesDone_ += n; }
  void AddBytes(std::uint64_t n) { bytesDone_ += static_cast<std::int64_t>(n); }
  void WithdrawBytes(std::uint64_t n) { bytesDone_ -= static_cast<std::int64_t>(n); }

  // True, once per period, when more than a second has passed since the last refresh; the caller then
  // redraws the bar at BarPosition().
  bool RefreshDue(std::uint64_t nowMs);

  // The bar's range 0 … BarMaximum(): the scaled total, 1 when nothing is to be written.
  std::int64_t BarMaximum() const;
  // The scaled bytes done, kept within 0 … BarMaximum() (withdrawn padding cannot make it negative,
  // a file larger than its checked size cannot push it past the end); full when the total is 0.
  std::int64_t BarPosition() const;

  // The user confirmed the cancel; never cleared for this job.
  void Cancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }
  // What every callback answers: -1 once cancelled, else 0.
  int Answer() const { return cancelled_ ? -1 : 0; }

  std::uint32_t TotalFiles() const { return totalFiles_; }
  std::uint64_t TotalBytes() const { return totalBytes_; }
  std::uint32_t FilesDone() const { return filesDone_; }
  std::int64_t BytesDone() const { return bytesDone_; }
  std::uint64_t StartMs() const { return startMs_; }

 private:
  std::uint64_t Scale(std::uint64_t bytes) const {
    return totalBytes_ >= kMiBScaleFrom ? bytes >> 20 : bytes;
  }

  std::atomic<std::uint32_t> totalFiles_{0};
  std::atomic<std::uint64_t> totalBytes_{0};
  std::atomic<std::uint32_t> filesDone_{0};
  std::atomic<std::int64_t> bytesDone_{0};
  std::atomic<std::uint64_t> startMs_{0};
  std::atomic<std::uint64_t> lastRefreshMs_{0};
  std::atomic<bool> cancelled_{false};
};

}  // namespace korvex
