// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/message_pump.h"

#include <QEventLoop>
#include <QTimer>

namespace korvex {

void CQtMessagePump::WaitUntilDone(const std::atomic<std::int32_t>& done) {
  if (done.load() != 0)
    return;
  // The worker cannot wake the loop itself without touching Qt, so the loop looks at the flag often.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done.load() != 0)
      loop.quit();
  });
  poll.start(10);
  loop.exec();
}

void CQtMessagePump::Pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace korvex
