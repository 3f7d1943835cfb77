// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI's IMessagePump: while a worker runs, the user-interface thread keeps running the Qt event
// loop (queued updates from the worker, clicks, painting) until the worker sets its done flag.
#pragma once

#include "scan/search_sink.h"

namespace korvex {

class CQtMessagePump : public IMessagePump {
 public:
  void WaitUntilDone(const std::atomic<std::int32_t>& done) override;
  // Runs the event loop for `ms` milliseconds (the short pauses of the flow, as after a scan).
  static void Pause(int ms);
};

}  // namespace korvex
