// SPDX-License-Identifier: GPL-3.0-or-later
// Long work off the waiting thread: the work runs on a worker while the caller waits through its
// message pump, so that a user interface stays alive.
#pragma once

#include <functional>

namespace korvex {

class IMessagePump;

// Runs `work` on a worker thread and returns when it is done, waiting through `pump` (a blocking wait
// when null). When no thread can be made, `work` runs on the calling thread.
void RunPumped(const std::function<void()>& work, IMessagePump* pump);

}  // namespace korvex
