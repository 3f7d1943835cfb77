// SPDX-License-Identifier: GPL-3.0-or-later
// The interrupt flag of korvex-cli, set by the signal handler and read by the progress sinks.
#include "cli/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace korvex::cli {

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

extern "C" void OnInterrupt(int) {
  if (interrupts.fetch_add(1) > 0)
    ::_exit(kInterruptedStatus);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
  return interrupts.load() > 0;
}

}  // namespace korvex::cli
