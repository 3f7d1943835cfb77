// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/content_check_worker.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "carving/content_checks.h"

namespace korvex {

namespace {

// A check that throws (out of memory) leaves the find unchecked.
ConditionReport RunCheck(std::string_view extension, const std::vector<std::uint8_t>& bytes) {
  try {
    return CheckFileContent(extension, bytes);
  } catch (...) {
    return {};
  }
}

// Buffers kept for reuse, and the largest kept.
constexpr std::size_t kSpareBuffers = 8;
// Recycle keeps at most 8 buffers of up to 4 MiB capacity each, so spare memory stays within 32
// MiB; a larger buffer is freed instead.
constexpr std::size_t kLargestSpare = std::size_t{4} << 20;

}  // namespace

ContentCheckWorker::~ContentCheckWorker() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the worker's wait predicate cannot miss it; the worker still checks
    // every queued job before it returns.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void ContentCheckWorker::Submit(std::size_t id, std::string_view extension, std::vector<std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  if (!started_) {
    // The thread starts on the first Submit; when it cannot be created, thread_ stays unjoinable
    // and every later check runs on the calling thread.
    started_ = true;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }
  // With a 16 MiB limit and 10 MiB pending, an 8 MiB find would make 18 MiB and runs here instead;
  // an empty queue takes a find of any size.
  const bool queue = thread_.joinable() && (pending_ == 0 || pending_ + bytes.size() <= limit_);
  if (queue) {
    pending_ += bytes.size();
    jobs_.push_back({id, extension, std::move(bytes)});
    lock.unlock();
    wake_.notify_one();
    return;
  }
  // The worker is behind: this thread checks the find itself rather than wait.
  lock.unlock();
  // Run without the lock so the worker goes on with its own job meanwhile.
  ConditionReport report = RunCheck(extension, bytes);
  lock.lock();
  results_.push_back({id, std::move(report)});
  ++byCaller_;
  Recycle(std::move(bytes));
}

void ContentCheckWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty())
      return;  // stopping, with nothing left to check
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    ConditionReport report = RunCheck(job.extension, job.bytes);
    lock.lock();
    --running_;
    // The job's bytes are released only now, so a running check still counts against the bound.
    pending_ -= job.bytes.size();
    results_.push_back({job.id, std::move(report)});
    ++onWorker_;
    Recycle(std::move(job.bytes));
    done_.notify_all();
  }
}

std::vector<ContentCheckWorker::Result> ContentCheckWorker::Drain() {
  std::unique_lock lock(mutex_);
  // The caller takes checks off the queue beside the worker rather than wait for it alone.
  while (!jobs_.empty()) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    ConditionReport report = RunCheck(job.extension, job.bytes);
    lock.lock();
    pending_ -= job.bytes.size();
    results_.push_back({job.id, std::move(report)});
    ++byCaller_;
    Recycle(std::move(job.bytes));
  }
  // An empty queue is not enough: running_ covers a job the worker has taken and not yet finished.
  done_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
  std::vector<Result> results = std::move(results_);
  results_.clear();
  lock.unlock();
  // Worker and caller finish in any order, so the results are put back in id order.
  std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.id < b.id; });
  return results;
}

std::vector<std::uint8_t> ContentCheckWorker::TakeBuffer() {
  std::lock_guard lock(mutex_);
  if (spare_.empty())
    return {};
  std::vector<std::uint8_t> bytes = std::move(spare_.back());
  spare_.pop_back();
  return bytes;
}

void ContentCheckWorker::Recycle(std::vector<std::uint8_t>&& bytes) {
  if (spare_.size() < kSpareBuffers && bytes.capacity() <= kLargestSpare)
    spare_.push_back(std::move(bytes));
}

}  // namespace korvex
