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

#include "app/source_list.h"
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

// Page 1. In modes 0 and 1 each drive or image is a header row (title, size, bus) with its volumes, gaps
// or parts under it; in mode 1 the header row is the whole drive's own target.
class CDeviceListPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kRemoveImage = "Remove image";
  static constexpr const char* kCreateImage = "Create a disk image first\u2026";

  explicit CDeviceListPage(QWidget* parent);
  // The list of `mode` with its column titles; `notice` says why drives may be missing (empty: none).
  void Fill(int mode, const std::vector<TargetItem>& targets, const QString& notice);
  // Index into the target list of the selected row, or -1 (none, or a header row that is no target).
  int SelectedIndex() const;
  // Selects the row of target `index`.
  void Select(int index);
  // The added image the selected row belongs to (its header or one of its volumes), or null.
  const CDevice* SelectedImage() const;
  // The row of target `index`, or null.
  QTreeWidgetItem* ItemOf(int index) const;
  QTreeWidget* List() const { return list_; }
  QPushButton* AddImageButton() const { return addImage_; }
  QPushButton* RemoveImageButton() const { return removeImage_; }
  QPushButton* CreateImageButton() const { return createImage_; }
  QLabel* Notice() const { return notice_; }

 signals:
  void addImageRequested();
  void removeImageRequested(const CDevice* image);
  void createImageRequested();
  void itemActivated();

 private:
  void SelectionChanged();
  void ShowContextMenu(const QPoint& at);

  QTreeWidget* list_;
  QLabel* notice_;
  QPushButton* addImage_;
  QPushButton* removeImage_;
  QPushButton* createImage_;
  std::vector<SourceHeading> headings_;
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
