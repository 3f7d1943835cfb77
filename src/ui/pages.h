// SPDX-License-Identifier: GPL-3.0-or-later
// The first three pages of the wizard as widgets: page 0 the three modes, page 1 the target list, page 2
// the found partitions with their check boxes (page 3, the found files, is ui/found_page.h). Each page
// shows and reports; the container (Cpage) turns its reports into calls of the flow.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>
#include <string>
#include <vector>

#include "app/wizard_flow.h"

namespace korvex {

// Page 0.
class CScanModeSelectPage : public QWidget {
  Q_OBJECT

 public:
  explicit CScanModeSelectPage(QWidget* parent);
  QToolButton* ModeButton(int mode) const { return buttons_[mode]; }
  void SetButtonsEnabled(bool on);

 signals:
  void modeChosen(int mode);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* buttons_[3];
};

// Page 1.
class CDeviceListPage : public QWidget {
  Q_OBJECT

 public:
  explicit CDeviceListPage(QWidget* parent);
  // The list of `mode` with its column titles; `notice` says why drives may be missing (empty: none).
  void Fill(int mode, const std::vector<TargetItem>& targets, const QString& notice);
  // Row index of the selected item, or -1.
  int SelectedIndex() const;
  void Select(int index);
  QTreeWidget* List() const { return list_; }
  QPushButton* AddImageButton() const { return addImage_; }
  QLabel* Notice() const { return notice_; }

 signals:
  void addImageRequested();
  void itemActivated();

 private:
  QTreeWidget* list_;
  QLabel* notice_;
  QPushButton* addImage_;
};

// Page 2.
class CSelectPartitionPage : public QWidget {
  Q_OBJECT

 public:
  explicit CSelectPartitionPage(QWidget* parent);
  // The partitions found on `source` (named `sourcePath`); one whose files are not analysed says so,
  // with the command that mounts it, in its tooltip.
  void Fill(const CandidateList& partitions, std::uint32_t bytesPerSector, IDevice* source,
            const std::string& sourcePath);
  void Clear() { list_->clear(); }
  std::vector<std::size_t> Ticked() const;
  void Tick(int index, bool on);
  // Leaves room for the stopped scan's strip above the list.
  void SetTopMargin(int pixels);
  QTreeWidget* List() const { return list_; }
  QPushButton* NextButton() const { return next_; }
  QPushButton* BackButton() const { return back_; }

 private:
  QTreeWidget* list_;
  QPushButton* next_;
  QPushButton* back_;
};

}  // namespace korvex
