// SPDX-License-Identifier: GPL-3.0-or-later
// CRecoveringDlg, the panel that runs the save of the checked files: a bar (bytes, or MiB for large
// jobs), the files done and the file being written, and a cancel button that asks first. It is the
// writer's IFileRecoverCallback: the writer's thread counts and asks, the user-interface thread draws.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <mutex>
#include <string>

#include "app/recovering_progress.h"
#include "app/wizard_flow.h"
#include "output/file_recover_callback.h"

namespace korvex {

class CFileSystemNode;
class IDevice;
class IMessagePump;

class CRecoveringDlg : public QWidget, public IFileRecoverCallback {
  Q_OBJECT

 public:
  static constexpr const char* kQuitQuestion = "Quit Recovering?";
  static constexpr const char* kCancelling = "Cancelling...";

  CRecoveringDlg(IPrompts& prompts, QWidget* parent);

  // Saves the checked files of `root` from `device` below `folder`, waiting through `pump`; returns when
  // the job is over (the writer's result: 1 ran, 0 nothing checked or no folder). Nothing runs when
  // nothing is checked.
  std::uint32_t RunRecovery(CFileSystemNode* root, IDevice* device, const std::string& folder,
                            IMessagePump& pump);

  int Begin(std::uint32_t files, std::uint64_t bytes) override;
  int FileDone(std::uint32_t n) override;
  int BytesWritten(std::uint64_t n) override;
  int BytesWithdrawn(std::uint32_t n) override;
  int FileStarted(const char* name) override;
  int Poll() override;

  const CRecoveringProgress& Figures() const { return progress_; }
  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelButton() const { return cancel_; }
  QString Title() const { return title_->text(); }
  // Asks "Quit Recovering?"; Yes cancels the job.
  void AskCancel();

 signals:
  // The totals are shown and the job is about to start.
  void jobStarting();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The refresh rule: at most once a second, from whichever thread asks; the drawing is queued.
  void MaybeRefresh();
  Q_INVOKABLE void Refresh();
  static std::uint64_t NowMs();

  IPrompts& prompts_;
  CRecoveringProgress progress_;
  std::mutex nameMutex_;
  std::string currentFile_;
  QLabel* title_;
  QProgressBar* bar_;
  QLabel* files_;
  QLabel* file_;
  QPushButton* cancel_;
  QTimer timer_;
};

}  // namespace korvex
