// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/pumped_work.h"

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "scan/search_sink.h"

namespace korvex {

void RunPumped(const std::function<void()>& work, IMessagePump* pump) {
  std::atomic<std::int32_t> done{0};
  std::thread worker;
  try {
    worker = std::thread([&] {
      work();
      done = 1;
      done.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread: the work runs here, skipping the wait, since nothing else would set done.
    work();
    return;
  }
  CBlockingPump blocking;
  (pump ? pump : &blocking)->WaitUntilDone(done);
  // The join keeps done, which the worker refers to, alive until the worker has returned.
  worker.join();
}

}  // namespace korvex
