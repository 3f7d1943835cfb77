// SPDX-License-Identifier: GPL-3.0-or-later
// CSearchDlg, the scan dialog: the scan's bar, sectors, percentage, remaining time, status and
// information lines and the found counts per category, with Pause and Continue. It is the scan's
// iSearch: the worker thread computes the figures (CSearchProgress) and posts them to the user-interface
// thread, which alone touches the widgets.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <mutex>
#include <string>

#include "app/wizard_flow.h"
#include "scan/progress_sink.h"

namespace korvex {

class CSearchDlg : public QWidget, public CSearchProgress {
  Q_OBJECT

 public:
  static constexpr const char* kPauseQuestion = "Do you want to pause the scan?";
  static constexpr const char* kCaption = "Searching";
  // The title and the strip's bar of a paused scan: "Paused at 42%".
  static constexpr const char* kPausedAt = "Paused at ";

  CSearchDlg(IPrompts& prompts, QWidget* parent);

  // Before a run: the target's size, Pause shown and enabled, Continue hidden, the counters shown.
  void PrepareRun(std::uint64_t totalSectors, std::uint32_t bytesPerSector = 512);
  // The strip over the results of a stopped scan: bar at the stopped position, Continue instead of
  // Pause, the counters hidden.
  void ShowStopped(std::uint64_t totalSectors, std::uint64_t resumeBlock);
  // Stops the run as a confirmed Pause does, without asking (the window is closing).
  void RequestStop();
  // Shows or hides the counters area (the strip has none).
  void ShowIdle(bool counters);

  // Lets queued updates and clicks run when called on the user-interface thread (the tree builds
  // after a scan); nothing on a worker.
  std::int32_t PumpMessages() override;
  // Keeps the block reached, from which the rate and the time left are told.
  void Progress(std::uint64_t position, std::int32_t force) override;
  // A new run clears the stop flag; a Pause confirmed before the run began is kept.
  void SetRange(std::uint64_t low, std::uint64_t high) override;
  void SetStopRequested(std::int32_t stop) override;
  // The current run has begun (its range is set).
  bool RunStarted() const { return runStarted_; }

  QPushButton* PauseButton() const { return pause_; }
  QPushButton* ContinueButton() const { return continue_; }
  QProgressBar* Bar() const { return bar_; }
  QString Title() const { return title_->text(); }
  QString SectorsLine() const { return sectors_->text(); }
  QString PercentLine() const { return percent_->text(); }
  QString RemainingLine() const { return remaining_->text(); }
  // "Elapsed: 1 minute 5 seconds · 85.3 MiB/s"
  QString PaceLine() const { return pace_->text(); }
  QString StatusLine() const { return status_->text(); }
  QString CountText(int category) const { return counts_[category]->text(); }

 signals:
  void continueRequested();
  // PrepareRun is done: the dialog is ready for a run.
  void runPrepared();

 protected:
  void Show() override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // What the worker hands over: plain copies, kept under pendingMutex_ until the user-interface thread
  // takes them (one queued call at a time; later figures replace earlier ones).
  struct Figures {
    std::int64_t barMaximum = 0;
    std::int64_t barPosition = 0;
    std::string sectors, percent, remaining, pace, status;
  };
  Q_INVOKABLE void ApplyPending();
  void Apply(const Figures& f);
  void UpdateCounts();
  void AskPause();

  IPrompts& prompts_;
  QLabel* title_;
  QProgressBar* bar_;
  QLabel* sectors_;
  QLabel* percent_;
  QLabel* remaining_;
  QLabel* pace_;
  QLabel* status_;
  QLabel* info_;
  QWidget* figuresRow_;
  QWidget* countsArea_;
  QLabel* counts_[5];
  QPushButton* pause_;
  QPushButton* continue_;
  std::mutex pendingMutex_;
  Figures pending_;
  bool posted_ = false;
  bool paused_ = false;
  std::atomic<bool> pauseRequested_{false};
  std::atomic<bool> runStarted_{false};
  // What the pace is told from: the sector size, the run's start and its first and latest blocks.
  std::atomic<std::uint32_t> bytesPerSector_{512};
  std::atomic<std::uint64_t> runStartMs_{0};
  std::atomic<std::uint64_t> firstBlock_{UINT64_MAX};
  std::atomic<std::uint64_t> lastBlock_{0};
};

}  // namespace korvex
