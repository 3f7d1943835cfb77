// SPDX-License-Identifier: GPL-3.0-or-later
// CSearchingDeviceDlg, the device-analysis panel shown while the drives are listed: a bar that creeps
// forward on a timer and stops at 99 until the listing ends, then shows 100 for a moment.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

namespace korvex {

class CSearchingDeviceDlg : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kText = "Analysing the device information, please waitting...";

  explicit CSearchingDeviceDlg(QWidget* parent);
  // Shows the panel with the bar at 0 and starts creeping.
  void Begin();
  // The listing ended: the bar at 100 for 200 ms, then hidden.
  void Finish();
  QProgressBar* Bar() const { return bar_; }

 private:
  void Tick();

  QProgressBar* bar_;
  QLabel* text_;
  QTimer timer_;
  bool busy_ = false;
};

}  // namespace korvex
