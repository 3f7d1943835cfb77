// SPDX-License-Identifier: GPL-3.0-or-later
// CSaveResultDlg, the "Restore" panel shown while a saved recovery state is read: one bar that the
// load drives through ICallback from its worker thread; the window thread draws it.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <atomic>

#include "scan/search_sink.h"

namespace korvex {

class CSaveResultDlg : public QWidget, public ICallback {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Restore";

  explicit CSaveResultDlg(QWidget* parent);
  // Empties the bar for a new load.
  void Reset();

  std::int32_t BeginProgress(const std::string& text, std::int32_t maximum) override;
  std::int32_t StepProgress(std::int32_t n) override;
  std::int32_t SetProgress(std::int32_t position) override;
  std::int32_t CompleteProgress() override;

  QProgressBar* Bar() const { return bar_; }

 private:
  // Posts one redraw at a time; the figures are read when it runs.
  void Post();
  Q_INVOKABLE void Draw();

  QProgressBar* bar_;
  std::atomic<std::int32_t> maximum_{1};
  std::atomic<std::int32_t> position_{0};
  std::atomic<bool> posted_{false};
};

}  // namespace korvex
