// SPDX-License-Identifier: GPL-3.0-or-later
// CSaveSummaryDlg: what a save did, shown when it is over: the headline, where the files are, what
// failed and why, and "Open folder", which opens the output folder in the desktop's file manager.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <functional>

#include "app/save_summary.h"

namespace korvex {

class CSaveSummaryDlg : public QDialog {
  Q_OBJECT

 public:
  CSaveSummaryDlg(const SaveSummary& summary, QWidget* parent);

  // How "Open folder" opens a folder; the default asks the desktop (QDesktopServices::openUrl).
  void SetFolderOpener(std::function<bool(const QString&)> opener) { openFolder_ = std::move(opener); }

  QLabel* Headline() const { return headline_; }
  QListWidget* DetailList() const { return details_; }
  QPushButton* OpenFolderButton() const { return open_; }
  QPushButton* CloseButton() const { return close_; }

 private:
  QString folder_;
  QLabel* headline_;
  QListWidget* details_;
  QPushButton* open_;
  QPushButton* close_;
  std::function<bool(const QString&)> openFolder_;
};

}  // namespace korvex
