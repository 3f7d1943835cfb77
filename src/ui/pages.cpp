// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/pages.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "app/partition_listing.h"
#include "scan/partition_info.h"
#include "storage/volume.h"
#include "storage/volume_entry.h"
#include "ui/found_models.h"
#include "ui/style.h"

namespace korvex {

namespace {

// These arrays are indexed by mode 0 to 2, the same order as the constructor's loop and buttons_.
// The three arrays must keep that order together.
constexpr const char* kModeTexts[3] = {"Lost File Recovery", "Lost Partition Recovery",
                                       "Load Recovery State"};
constexpr const char* kModeArt[3] = {":/art/mode_lost_file.svg", ":/art/mode_lost_partition.svg",
                                     ":/art/mode_state.svg"};
constexpr const char* kModeHints[3] = {
    "Deleted files, formatted cards and damaged volumes of USB drives and memory cards",
    "Partitions that vanished from a drive, found again from what remains of them",
    "Go back to a scan saved earlier without scanning again"};

// autoFillBackground must be on for the palette's Window colour to be painted. The widget it was
// given is returned so the call can be chained.
QWidget* Ground(QWidget* w) {
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, Qt::white);
  w->setPalette(pal);
  return w;
}

}  // namespace

CScanModeSelectPage::CScanModeSelectPage(QWidget* parent) : QWidget(parent) {
  Ground(this);
  auto* title = new QLabel("What would you like to recover?", this);
  title->setFont(style::TitleFont());
  title->setAlignment(Qt::AlignCenter);
  auto* row = new QHBoxLayout;
  row->setSpacing(24);
  // Each mode becomes a card button above a wrapped hint. Both are 220 pixels wide, so the hint
  // lines up under its card.
  for (int mode = 0; mode < 3; ++mode) {
    auto* column = new QVBoxLayout;
    auto* b = new QToolButton(this);
    b->setObjectName(QString("mode%1").arg(mode));
    b->setText(kModeTexts[mode]);
    b->setIcon(style::Art(kModeArt[mode], 96));
    b->setIconSize(QSize(96, 96));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setFixedSize(220, 170);
    b->setFont(style::HeadingFont());
    b->setCursor(Qt::PointingHandCursor);
    // Tab reaches the cards; Space (the button's own key) and Enter open one.
    b->setFocusPolicy(Qt::StrongFocus);
    // This filter lets eventFilter turn Return and Enter on a card into a click.
    b->installEventFilter(this);
    b->setStyleSheet(
        QString("QToolButton { border: 1px solid #d0d4da; border-radius: 8px; background: white; "
                "padding-top: 12px; }"
                "QToolButton:hover, QToolButton:focus { border: 2px solid %1; background: #f3f7fd; }"
                "QToolButton:disabled { color: #a0a0a0; }")
            .arg(style::kAccent.name()));
    // mode is captured by value, so each card emits its own index: 0, 1 or 2.
    connect(b, &QToolButton::clicked, this, [this, mode] { emit modeChosen(mode); });
    buttons_[mode] = b;
    auto* hint = new QLabel(kModeHints[mode], this);
    hint->setWordWrap(true);
    hint->setFixedWidth(220);
    hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    hint->setStyleSheet("color: #5f6770;");
    column->addWidget(b);
    column->addWidget(hint);
    row->addLayout(column);
  }
  auto* layout = new QVBoxLayout(this);
  // A stretch of 2 above and 3 below sets the title and cards a little above the vertical centre.
  layout->addStretch(2);
  layout->addWidget(title);
  layout->addSpacing(36);
  // Equal stretches on both sides centre the row of cards horizontally.
  auto* centre = new QHBoxLayout;
  centre->addStretch(1);
  centre->addLayout(row);
  centre->addStretch(1);
  layout->addLayout(centre);
  layout->addStretch(3);
}

// Only Return or Enter pressed on one of the three cards is handled. The event is consumed after
// click(), so it goes no further. Other keys and other objects go to the base handler.
bool CScanModeSelectPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    for (QToolButton* b : buttons_) {
      if (watched == b && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        b->click();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CScanModeSelectPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first card has the focus, so the keyboard can choose at once.
  if (!buttons_[0]->hasFocus() && !buttons_[1]->hasFocus() && !buttons_[2]->hasFocus())
    buttons_[0]->setFocus(Qt::OtherFocusReason);
}

// Disabled cards take the grey text of the style sheet.
void CScanModeSelectPage::SetButtonsEnabled(bool on) {
  for (QToolButton* b : buttons_)
    b->setEnabled(on);
}

void CScanModeSelectPage::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  // A 4-pixel accent band is drawn across the top edge. It comes after the base paint, so it lies
  // over the white ground.
  p.fillRect(0, 0, width(), 4, style::kAccent);
}

CDeviceListPage::CDeviceListPage(QWidget* parent) : QWidget(parent) {
  Ground(this);
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  // Volumes and gaps sit clearly right of their drive's name (which follows the drive's icon).
  list_->setIndentation(34);
  list_->setUniformRowHeights(true);
  list_->setAlternatingRowColors(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A right-click raises customContextMenuRequested, which ShowContextMenu handles in place of a
  // default menu.
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->header()->setStretchLastSection(true);
  // The signal carries no index. SelectedIndex gives it, and returns -1 for a header row that is
  // no target.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { emit itemActivated(); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &CDeviceListPage::SelectionChanged);
  connect(list_, &QTreeWidget::customContextMenuRequested, this, &CDeviceListPage::ShowContextMenu);
  notice_ = new QLabel(this);
  notice_->setWordWrap(true);
  notice_->setStyleSheet("QLabel { background: #fff6e0; border: 1px solid #e8c872; padding: 8px; }");
  notice_->hide();
  removeImage_ = new QPushButton(kRemoveImage, this);
  // The button starts disabled. SelectionChanged enables it only while the selection belongs to an
  // added image.
  removeImage_->setEnabled(false);
  // The image is looked up at click time, from the current selection. Nothing is emitted when that
  // selection is no image.
  connect(removeImage_, &QPushButton::clicked, this, [this] {
    if (const CDevice* image = SelectedImage())
      emit removeImageRequested(image);
  });
  createImage_ = new QPushButton(kCreateImage, this);
  createImage_->setToolTip(
      "Copy the selected drive, volume or gap to an image file first, readable areas first and bad ones "
      "last, then scan the copy: a failing medium is read as little as possible.");
  connect(createImage_, &QPushButton::clicked, this, &CDeviceListPage::createImageRequested);
  addImage_ = new QPushButton("Add disk image…", this);
  connect(addImage_, &QPushButton::clicked, this, &CDeviceListPage::addImageRequested);
  auto* row = new QHBoxLayout;
  row->addWidget(removeImage_);
  row->addStretch(1);
  row->addWidget(createImage_);
  row->addWidget(addImage_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 8);
  layout->addWidget(notice_);
  layout->addWidget(list_, 1);
  layout->addLayout(row);
}

// mode indexes kColumns, so it must be 0, 1 or 2. Each row stores its position in `targets` under
// Qt::UserRole of column 0, and SelectedIndex, ItemOf and Select all read that value.
void CDeviceListPage::Fill(int mode, const std::vector<TargetItem>& targets, const QString& notice) {
  // Rows with and without an icon alike have room for their text.
  constexpr int kRowHeight = 22;
  static const char* const kColumns[3][3] = {{" Name", " Size", "Details"},
                                             {" Name", " Size", " Type"},
                                             {" Name", " Recovery Mode", " Resume Time"}};
  list_->clear();
  list_->setHeaderLabels({kColumns[mode][0], kColumns[mode][1], kColumns[mode][2]});
  // The name takes the room of a wider window; the other two keep their widths.
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->setColumnWidth(1, 170);
  list_->setColumnWidth(2, 240);
  // index is the position in `targets`, not the row's place in the tree. In grouped modes the two
  // differ.
  auto row = [](QTreeWidgetItem* item, const TargetItem& t, std::size_t index) {
    item->setText(0, QString::fromStdString(t.name));
    item->setText(1, QString::fromStdString(t.column2));
    // A saved state's time in the desktop's format, as the found files' dates are.
    item->setText(2, t.savedAt != 0 ? DateText(t.savedAt) : QString::fromStdString(t.column3));
    item->setData(0, Qt::UserRole, static_cast<int>(index));
    item->setSizeHint(0, QSize(0, kRowHeight));
  };
  // headings_ is kept for SelectedImage, which maps top-level row positions to headings. In the
  // state-load mode it is empty, so no row counts as an image.
  headings_ = mode == kRecoveryStateLoad ? std::vector<SourceHeading>() : GroupTargets(targets);
  if (mode == kRecoveryStateLoad) {
    for (std::size_t i = 0; i < targets.size(); ++i)
      row(new QTreeWidgetItem(list_), targets[i], i);
  }
  QFont bold = list_->font();
  bold.setBold(true);
  for (const SourceHeading& h : headings_) {
    auto* head = new QTreeWidgetItem(list_);
    head->setText(0, QString::fromStdString(h.title));
    head->setText(1, QString::fromStdString(h.size));
    // Mode 1 keeps its type caption and says the bus beside it.
    const QString bus = QString::fromStdString(h.bus);
    // When the heading is a target itself, the target's column3 text comes first, then ", " and
    // the bus. A plain header shows the bus alone.
    head->setText(2, h.target ? QString::fromStdString(targets[*h.target].column3) + ", " + bus : bus);
    head->setToolTip(0, QString::fromStdString(h.path));
    head->setSizeHint(0, QSize(0, kRowHeight));
    for (int c = 0; c < 3; ++c)
      head->setFont(c, bold);
    head->setIcon(0, style()->standardIcon(h.image ? QStyle::SP_FileIcon : QStyle::SP_DriveHDIcon));
    if (h.target) {
      head->setData(0, Qt::UserRole, static_cast<int>(*h.target));
    } else {
      // Only a header: its volumes and gaps are what can be scanned.
      head->setData(0, Qt::UserRole, -1);
      // With only ItemIsEnabled set, the header cannot be selected. Its -1 is never looked up
      // through Select, because Select refuses negative indices.
      head->setFlags(Qt::ItemIsEnabled);
    }
    for (std::size_t i : h.children)
      row(new QTreeWidgetItem(head), targets[i], i);
  }
  // Users cannot expand items (setItemsExpandable is false), so the children must be shown here or
  // they would stay hidden.
  list_->expandAll();
  // Target 0 is selected wherever its row sits: a flat row, a child row, or a header that is a
  // target.
  if (!targets.empty())
    Select(0);
  notice_->setText(notice);
  notice_->setVisible(!notice.isEmpty());
  addImage_->setVisible(mode != kRecoveryStateLoad);
  removeImage_->setVisible(mode != kRecoveryStateLoad);
  createImage_->setVisible(mode != kRecoveryStateLoad);
  // Button states are set explicitly here, so they match the new list even when the selection
  // signal did not fire.
  SelectionChanged();
}

int CDeviceListPage::SelectedIndex() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  // SingleSelection allows at most one selected item, so the front of the list is the selection.
  return selected.isEmpty() ? -1 : selected.front()->data(0, Qt::UserRole).toInt();
}

// The search walks every item depth-first, children included, and returns the first row holding
// `index`. Its cost grows with the number of rows.
QTreeWidgetItem* CDeviceListPage::ItemOf(int index) const {
  for (QTreeWidgetItemIterator it(list_); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toInt() == index)
      return *it;
  return nullptr;
}

void CDeviceListPage::Select(int index) {
  if (QTreeWidgetItem* item = index >= 0 ? ItemOf(index) : nullptr)
    list_->setCurrentItem(item);
}

const CDevice* CDeviceListPage::SelectedImage() const {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty())
    return nullptr;
  // A volume's or gap's row belongs to the image of its top-level header, so the loop climbs to
  // that header.
  QTreeWidgetItem* head = selected.front();
  while (head->parent())
    head = head->parent();
  // Fill adds one top-level item per heading, in order, so the top-level position is also the
  // index into headings_. In the state-load mode headings_ is empty, so this returns null.
  const int at = list_->indexOfTopLevelItem(head);
  if (at < 0 || static_cast<std::size_t>(at) >= headings_.size() ||
      !headings_[static_cast<std::size_t>(at)].image)
    return nullptr;
  return headings_[static_cast<std::size_t>(at)].drive;
}

void CDeviceListPage::SelectionChanged() {
  removeImage_->setEnabled(SelectedImage() != nullptr);
  // Creating an image needs a row that is a target; a header that is no target gives -1.
  createImage_->setEnabled(SelectedIndex() >= 0);
}

void CDeviceListPage::ShowContextMenu(const QPoint& at) {
  QTreeWidgetItem* item = list_->itemAt(at);
  if (!item)
    return;
  // A header row cannot be selected in mode 0: the menu still belongs to its image.
  if (item->flags() & Qt::ItemIsSelectable)
    list_->setCurrentItem(item);
  else if (item->childCount() > 0)
    list_->setCurrentItem(item->child(0));
  // The image is read after the selection change above, so the menu acts on the row that was
  // clicked.
  const CDevice* image = SelectedImage();
  QMenu menu(this);
  QAction* create = menu.addAction(kCreateImage);
  create->setEnabled(SelectedIndex() >= 0);
  QAction* remove = menu.addAction(kRemoveImage);
  remove->setEnabled(image != nullptr);
  // exec runs its own loop until the menu closes. It returns null when the menu is dismissed,
  // which matches neither branch below.
  QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(at));
  if (chosen == remove && image)
    emit removeImageRequested(image);
  else if (chosen == create)
    emit createImageRequested();
}

CSelectPartitionPage::CSelectPartitionPage(QWidget* parent) : QWidget(parent) {
  Ground(this);
  auto* title = new QLabel("Tick the partitions whose files you want to see", this);
  title->setFont(style::HeadingFont());
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({" Name", " Size", " Type", " Start sector"});
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->setColumnWidth(1, 150);
  list_->setColumnWidth(2, 120);
  list_->setColumnWidth(3, 150);
  next_ = new QPushButton("Next", this);
  back_ = new QPushButton("Back", this);
  next_->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(back_);
  row->addWidget(next_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(title);
  layout->addWidget(list_, 1);
  layout->addLayout(row);
}

// Rows are added in the order of `partitions`, so each row's top-level position is that
// partition's index. Ticked and Tick depend on this.
void CSelectPartitionPage::Fill(const CandidateList& partitions, std::uint32_t bytesPerSector,
                                IDevice* source, const std::string& sourcePath) {
  list_->clear();
  for (const auto& p : partitions) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromStdString(p->name));
    item->setText(
        1, QString::fromStdString(SectorsSizeText(p->totalSectors, bytesPerSector ? bytesPerSector : 512)));
    item->setText(2, QString::fromStdString(PartitionTypeName(p->type)));
    // An entry of type kFsRaw shows an empty start sector.
    item->setText(3, p->type == kFsRaw ? QString() : QString::number(p->partitionStart));
    // The tooltip is built only when a source is given and the type is neither kFsRaw nor an
    // analysed file system. DescribePartition reads `source` to write it.
    if (source && p->type != kFsRaw && !IsAnalysedFileSystem(static_cast<std::int32_t>(p->type))) {
      const PartitionListing listing = DescribePartition(*source, *p, sourcePath);
      const QString tip =
          QString::fromStdString(listing.type + (listing.label.empty() ? "" : " '" + listing.label + "'") +
                                 ": its files are not analysed. Ticked, it gives the files found by "
                                 "their content inside it. Mount it read-only with\n" +
                                 listing.mountCommand);
      for (int column = 0; column < 4; ++column)
        item->setToolTip(column, tip);
    }
    // Every row gets a check box, and all boxes start unticked after a Fill.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }
}

// Positions come back in ascending order and equal indices into the list given to Fill.
std::vector<std::size_t> CSelectPartitionPage::Ticked() const {
  std::vector<std::size_t> ticked;
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->checkState(0) == Qt::Checked)
      ticked.push_back(static_cast<std::size_t>(i));
  return ticked;
}

void CSelectPartitionPage::Tick(int index, bool on) {
  // topLevelItem returns null for an index out of range, so such a call does nothing.
  if (QTreeWidgetItem* item = list_->topLevelItem(index))
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

void CSelectPartitionPage::SetTopMargin(int pixels) {
  // Each call sets the top margin to 12 plus `pixels`, replacing the last value rather than adding
  // to it. The other three 12-pixel margins stay.
  layout()->setContentsMargins(12, 12 + pixels, 12, 12);
}

}  // namespace korvex
