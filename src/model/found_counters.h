// SPDX-License-Identifier: GPL-3.0-or-later
// The found-file counters a scan's progress shows: raised on the scan's worker by the controllers as
// they find files, read by the progress display on another thread. The progress sink owns them.
#pragma once

#include <atomic>
#include <cstdint>

#include "model/file_type_catalogue.h"

namespace korvex {

struct FoundCounters {
  std::atomic<std::uint64_t> pictures{0};
  std::atomic<std::uint64_t> videos{0};
  std::atomic<std::uint64_t> documents{0};
  std::atomic<std::uint64_t> archives{0};
  std::atomic<std::uint64_t> total{0};

  // Counts one found file in the total and in the counter of `kind`.
  void Count(FoundCounter kind) {
    total.fetch_add(1, std::memory_order_relaxed);
    if (std::atomic<std::uint64_t>* counter = Of(kind))
      counter->fetch_add(1, std::memory_order_relaxed);
  }
  void Reset() {
    for (auto* counter : {&pictures, &videos, &documents, &archives, &total})
      counter->store(0, std::memory_order_relaxed);
  }
  std::atomic<std::uint64_t>* Of(FoundCounter kind) {
    switch (kind) {
      case FoundCounter::kPictures:
        return &pictures;
      case FoundCounter::kVideos:
        return &videos;
      case FoundCounter::kDocuments:
        return &documents;
      case FoundCounter::kArchives:
        return &archives;
      case FoundCounter::kNone:
        break;
    }
    return nullptr;
  }
};

}  // namespace korvex
