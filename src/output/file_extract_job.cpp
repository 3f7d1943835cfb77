// SPDX-License-Identifier: GPL-3.0-or-later
// Single-file extraction with one lock per node.
#include "output/file_extract_job.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

#include "output/recovered_file_writer.h"
#include "scan/pumped_work.h"

namespace korvex {

namespace {

// The per-node locks: made when a node is first extracted, dropped when its last user leaves.
class NodeLocks {
 public:
  static NodeLocks& Instance() {
    static NodeLocks locks;
    return locks;
  }
  void Lock(const CFileNode* node) {
    std::unique_lock<std::mutex> guard(mutex_);
    Entry& entry = entries_[node];
    entry.users += 1;
    released_.wait(guard, [&] { return !entry.held; });
    entry.held = true;
  }
  void Unlock(const CFileNode* node) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry& entry = entries_[node];
    entry.held = false;
    if (--entry.users == 0)
      entries_.erase(node);
    released_.notify_all();
  }

 private:
  struct Entry {
    bool held = false;
    int users = 0;
  };
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<const CFileNode*, Entry> entries_;
};

// Holds the lock of one node for its lifetime, so that an exception cannot leave the node locked.
class NodeLockGuard {
 public:
  explicit NodeLockGuard(const CFileNode* node) : node_(node) { NodeLocks::Instance().Lock(node_); }
  ~NodeLockGuard() { NodeLocks::Instance().Unlock(node_); }
  NodeLockGuard(const NodeLockGuard&) = delete;
  NodeLockGuard& operator=(const NodeLockGuard&) = delete;

 private:
  const CFileNode* node_;
};

}  // namespace

void FileExtractJob::Run() {
  const NodeLockGuard lock(node_);
  result_ = kFailed;
  try {
    RecoveredFileWriter writer(nullptr, device_);
    result_ = writer.WriteFileData(node_, destination_);
  } catch (const std::exception&) {
    result_ = kFailed;  // an allocation that failed on a hostile size fails this file alone
  }
}

bool FileExtractJob::Start(bool onThread, IMessagePump* pump) {
  if (onThread)
    RunPumped([this] { Run(); }, pump);
  else
    Run();
  return result_ == kWritten;
}

}  // namespace korvex
