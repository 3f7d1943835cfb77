// SPDX-License-Identifier: GPL-3.0-or-later
// ContentCheckWorker: the content checks of a scan's finds, run on a thread of their own beside the
// scan's, so that the check of one find overlaps the reading and sizing of the next. The bytes waiting
// for a check are bounded; past the bound the caller runs the check itself, so both threads work and
// memory stays within the bound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "model/file_condition.h"

namespace korvex {

class ContentCheckWorker {
 public:
  // Bytes of the finds handed over and not yet checked, at most (one find is taken whatever its size).
  static constexpr std::uint64_t kPendingBytes = std::uint64_t{16} << 20;

  explicit ContentCheckWorker(std::uint64_t pendingBytes = kPendingBytes) : limit_(pendingBytes) {}
  ~ContentCheckWorker();
  ContentCheckWorker(const ContentCheckWorker&) = delete;
  ContentCheckWorker& operator=(const ContentCheckWorker&) = delete;

  // The content check of `extension` over `bytes`, for the item `id`. Runs on the worker, or on the
  // calling thread when the bytes waiting would pass the bound or no thread can be started.
  void Submit(std::size_t id, std::string_view extension, std::vector<std::uint8_t> bytes);

  struct Result {
    std::size_t id;
    ConditionReport report;
  };
  // Runs the checks still queued beside the worker and waits until every check handed over is done;
  // their results, by id.
  std::vector<Result> Drain();

  // A buffer that a finished check gave back (empty when none), to read the next find into.
  std::vector<std::uint8_t> TakeBuffer();

  // Checks run on the worker and on the calling thread so far.
  std::uint64_t RunOnWorker() const { return onWorker_; }
  std::uint64_t RunByCaller() const { return byCaller_; }

 private:
  struct Job {
    std::size_t id;
    std::string_view extension;
    std::vector<std::uint8_t> bytes;
  };
  void Run();
  // Keeps `bytes` for TakeBuffer when few are kept; the lock is held.
  void Recycle(std::vector<std::uint8_t>&& bytes);

  const std::uint64_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job came, or the worker is to stop
  std::condition_variable done_;  // a job was done
  std::deque<Job> jobs_;
  std::vector<Result> results_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::uint64_t pending_ = 0;  // bytes of the queued jobs and of the one running
  std::size_t running_ = 0;    // jobs taken off the queue and not yet done
  bool stop_ = false;
  bool started_ = false;
  std::atomic<std::uint64_t> onWorker_{0};
  std::atomic<std::uint64_t> byCaller_{0};
  std::thread thread_;
};

}  // namespace korvex
