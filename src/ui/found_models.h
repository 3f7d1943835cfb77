// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt models of the found-files page, over the found tree without copying it: a view's folder tree
// (CNodeTreeModel), the list of the files a view shows (CFileListModel, loaded in batches as it is
// scrolled, so that a folder of 100,000 files opens at once), the file icons looked up by name alone,
// and the list header with its check box. Check marks are read from the tree whenever a cell is drawn;
// after a check action the page only repaints.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QFileIconProvider>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QMimeDatabase>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <vector>

#include "app/found_views.h"

namespace korvex {

// Icons of files and folders by name and kind; no file need exist. The desktop theme's icon for the
// name's type when there is one, else a picture of the file's category, else the style's file icon.
class CFileIcons {
 public:
  QIcon For(const CFileNode* node);
  QIcon Folder();

 private:
  QFileIconProvider provider_;
  QMimeDatabase mimes_;
  QHash<QString, QIcon> byExtension_;
  QIcon folder_;
};

// A date and time in the desktop's short format (QLocale) to the minute, from seconds since 1970 read
// as a clock reading: the time is shown as the medium or the state keeps it, in one format everywhere.
QString DateText(std::int64_t seconds);

// Orders "Folder2" before "Folder10": digit runs by value, other characters without regard to case.
bool NaturalLess(const QString& a, const QString& b);

// One view's tree of folders, with the check box of each and, in a second column, how many files each
// holds. Built once per view from its items in pre-order; a folder's row and parent are known without
// walking the found tree.
class CNodeTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  struct Item {
    CFileNode* node;
    QString text;
    std::uint32_t depth;
    QString count = {};         // the second column: how many files the folder holds
    std::uint64_t damaged = 0;  // how many of them are damaged, drawn beside the count when not 0
    QString tip = {};           // what the folder holds, in a line
  };

  // The count column's role that gives the damaged files among the folder's.
  static constexpr int kDamagedRole = Qt::UserRole + 1;

  CNodeTreeModel(CFileIcons& icons, QObject* parent);
  ~CNodeTreeModel() override;
  // Shows the items (a parent before its children); `sortSiblings` orders each folder's children by
  // name. No items: an empty tree.
  void Reset(const std::vector<Item>& items, bool sortSiblings);
  // Takes each folder's count and tip anew from `fill` (after a save judged files again).
  void UpdateCounts(const std::function<void(Item&)>& fill);
  CFileNode* NodeAt(const QModelIndex& index) const;
  QModelIndex IndexOf(const CFileNode* node) const;
  // A click on a node's check box (the page runs the view's action and repaints).
  void SetCheckHandler(std::function<void(CFileNode*)> handler) { onCheck_ = std::move(handler); }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Entry;
  Entry* EntryOf(const QModelIndex& index) const;

  CFileIcons& icons_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<Entry*> top_;
  QHash<const CFileNode*, Entry*> byNode_;
  std::function<void(CFileNode*)> onCheck_;
};

// The pictures of the three conditions (a small disc each), and a thumbnail or large icon marked as
// damaged: a red frame and the damaged picture in its corner.
QIcon ConditionIcon(FileCondition condition);
QPixmap MarkedDamaged(const QPixmap& picture);

// The files of one view's list: the check column (the check box and the icon), "Name", "Size",
// "Type", "State", "Condition" (its picture, and the problems as the tip) and the two dates. In the
// thumbnail form the name column carries the check box and the thumbnail (or a large icon while there
// is none), marked when the file is damaged.
class CFileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kBatch = 2000;

  CFileListModel(CFileList& list, CFileIcons& icons, QObject* parent);
  // The list was filled, cleared or sorted: shows it from its top.
  void Reload();
  CFileNode* NodeAt(int row) const;
  int RowOf(const CFileNode* node) const;
  void SetThumbnailForm(bool on);
  bool ThumbnailForm() const { return thumbnails_; }
  // Keeps a thumbnail for a listed file (from the thumbnail worker, on this model's thread).
  void SetThumbnail(const CFileNode* node, const QPixmap& picture);
  int ThumbnailCount() const { return static_cast<int>(pictures_.size()); }
  void SetCheckHandler(std::function<void(CFileNode*)> handler) { onCheck_ = std::move(handler); }
  // Every check mark may have changed.
  void RedrawMarks();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  int CheckColumn() const;

  CFileList& list_;
  CFileIcons& icons_;
  int loaded_ = 0;
  bool thumbnails_ = false;
  QHash<const CFileNode*, int> rows_;
  QHash<const CFileNode*, QPixmap> pictures_;
  std::function<void(CFileNode*)> onCheck_;
};

// Draws a folder's count in the tree's second column: the number of files in grey and, when some are
// damaged, the damaged picture with their number in red before it.
class CTallyDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The list's header: section 0 draws the header check box (2 all listed files checked, 1 some, 0 none)
// and a click on it is reported apart from the sorting clicks of the other sections.
class CCheckHeader : public QHeaderView {
  Q_OBJECT

 public:
  CCheckHeader(std::function<std::uint8_t()> state, QWidget* parent);

 signals:
  void checkBoxClicked();

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  std::function<std::uint8_t()> state_;
};

}  // namespace korvex
