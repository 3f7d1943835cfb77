// SPDX-License-Identifier: GPL-3.0-or-later
// CCreateImageDlg, the panel over the device page while "Create a disk image first…" copies a drive,
// volume or gap to an image file: what is rescued, the bad areas, read errors, rates and the time left,
// as the terminal shows them, and Stop (the map is saved, and the copy goes on from it next time). It is
// the copy's sink: the worker hands each status over under a lock and one named queued call shows it.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "app/disk_imaging.h"

namespace korvex {

class CCreateImageDlg : public QWidget, public IImagingSink {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Creating a disk image";

  explicit CCreateImageDlg(QWidget* parent);
  // A new copy of `source` into `destination`: figures cleared, Stop enabled.
  void Begin(const QString& source, const QString& destination);

  void Progress(const ImagingStatus& status) override;
  bool IsStopRequested() override { return stop_; }
  void RequestStop();

  QPushButton* StopButton() const { return stopButton_; }
  QProgressBar* Bar() const { return bar_; }
  // The text of figure `row` (0 rescued, 1 bad areas, 2 read errors, 3 rate, 4 last good read, 5 time
  // left, 6 elapsed).
  QString Figure(int row) const { return values_[row]->text(); }

 signals:
  // A status was shown (the screenshot tour waits for the first).
  void statusShown();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Q_INVOKABLE void ApplyPending();

  QLabel* title_;
  QLabel* route_;
  QLabel* phase_;
  QProgressBar* bar_;
  QLabel* values_[7];
  QPushButton* stopButton_;
  std::atomic<bool> stop_{false};
  std::mutex pendingMutex_;
  ImagingStatus pending_;
  bool posted_ = false;
};

}  // namespace korvex
