// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/found_models.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "app/found_list.h"
#include "app/preview_files.h"
#include "model/extension_classification.h"
#include "model/file_node.h"
#include "ui/style.h"

namespace korvex {

namespace {

// Adapts the found tree to Qt's model/view classes without copying it. CNodeTreeModel turns a
// pre-ordered list of folder items into a two-column tree of Entry records. CFileListModel exposes
// a CFileList in batches of kBatch rows. Both models read check marks from the nodes on every draw
// and pass check clicks to a handler the page sets. CFileIcons caches icons per extension for both
// models, CTallyDelegate draws the tree's count column from kDamagedRole, and CCheckHeader draws
// the header check box from a state callback.
Qt::CheckState QtCheck(std::uint8_t state) {
  return state == kChecked ? Qt::Checked : state == kPartlyChecked ? Qt::PartiallyChecked : Qt::Unchecked;
}

QString NameOf(const CFileNode* node) {
  return node && node->properties ? QString::fromUtf8(node->properties->GetName()) : QString();
}

}  // namespace

QString DateText(std::int64_t seconds) {
  // The locale's short format to the minute: seconds would only crowd the name out of the list.
  QString format = QLocale().dateTimeFormat(QLocale::ShortFormat);
  // Strips the seconds field, so a format "dd/MM/yyyy HH:mm:ss" becomes "dd/MM/yyyy HH:mm"; a
  // format without seconds is left as it is.
  format.remove(QRegularExpression(":ss?"));
  // The seconds are read in UTC and shown with no zone shift, so the stored clock reading appears
  // unchanged whatever the machine's time zone.
  return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), format);
}

// ----- icons -----

QIcon CFileIcons::Folder() {
  if (folder_.isNull())
    folder_ = provider_.icon(QAbstractFileIconProvider::Folder);
  return folder_;
}

QIcon CFileIcons::For(const CFileNode* node) {
  if (!node || !node->properties)
    return {};
  if (node->IsFolder())
    return Folder();
  const char* raw = node->properties->GetExtension();
  // The upper-cased extension is the cache key, so "jpg" and "JPG" share one lookup and one icon.
  const QString extension = QString::fromUtf8(raw ? raw : "").toUpper();
  const auto cached = byExtension_.constFind(extension);
  if (cached != byExtension_.constEnd())
    return *cached;
  // By the name alone: the type the extension stands for, never the content of a file of that name.
  const QMimeType mime = mimes_.mimeTypeForFile("x" + extension, QMimeDatabase::MatchExtension);
  // The theme is asked for the type's own icon first, then its generic icon, and only then for the
  // category art.
  QIcon icon = QIcon::fromTheme(mime.iconName());
  if (icon.isNull())
    icon = QIcon::fromTheme(mime.genericIconName());
  if (icon.isNull()) {
    switch (ClassifyExtension(raw ? raw : "")) {
      case kTypePicture:
        icon = style::Art(":/art/category_pictures.svg", 32);
        break;
      case kTypeArchive:
        icon = style::Art(":/art/category_archives.svg", 32);
        break;
      case kTypeMultimedia:
        icon = style::Art(":/art/category_video.svg", 32);
        break;
      case kTypeOffice:
        icon = style::Art(":/art/category_documents.svg", 32);
        break;
      default:
        icon = provider_.icon(QAbstractFileIconProvider::File);
        break;
    }
  }
  // Whatever the chain ended on, the plain file icon included, is cached, so each extension goes
  // through the fallbacks only once.
  byExtension_.insert(extension, icon);
  return icon;
}

// Walks both strings in step. Where both hold a digit, the whole digit runs are compared as
// numbers; otherwise single characters are compared case-folded. For example, "Folder2" and
// "Folder10" match through "Folder", then the runs "2" and "10" differ in length, so 1 < 2 returns
// true.
bool NaturalLess(const QString& a, const QString& b) {
  int i = 0;
  int j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      const int si = i;
      const int sj = j;
      while (i < a.size() && a[i].isDigit())
        ++i;
      while (j < b.size() && b[j].isDigit())
        ++j;
      // Longer runs (without leading zeros) are larger; equal lengths compare digit by digit.
      QStringView x = QStringView(a).mid(si, i - si);
      QStringView y = QStringView(b).mid(sj, j - sj);
      // Leading zeros are dropped but a lone "0" is kept, so "007" and "7" compare equal and the
      // walk goes on past them.
      while (x.size() > 1 && x[0] == '0')
        x = x.mid(1);
      while (y.size() > 1 && y[0] == '0')
        y = y.mid(1);
      if (x.size() != y.size())
        return x.size() < y.size();
      if (const int c = x.compare(y); c != 0)
        return c < 0;
      continue;
    }
    const QChar x = a[i].toCaseFolded();
    const QChar y = b[j].toCaseFolded();
    if (x != y)
      return x < y;
    ++i;
    ++j;
  }
  // One string ran out: the one with fewer characters left is less, so "abc" sorts before "abcd";
  // equal remainders such as "abc" and "ABC" give false both ways.
  return a.size() - i < b.size() - j;
}

QIcon ConditionIcon(FileCondition condition) {
  switch (condition) {
    case FileCondition::kIntact:
      return style::Art(":/art/condition_intact.svg", 16);
    case FileCondition::kDamaged:
      return style::Art(":/art/condition_damaged.svg", 16);
    case FileCondition::kUnchecked:
      return style::Art(":/art/condition_unchecked.svg", 16);
  }
  // A value outside the three conditions reaches here and gets a null icon.
  return {};
}

QPixmap MarkedDamaged(const QPixmap& picture) {
  if (picture.isNull())
    return picture;
  QPixmap marked = picture;
  QPainter painter(&marked);
  painter.setRenderHint(QPainter::Antialiasing);
  // deviceIndependentSize keeps the frame at the picture's logical size on high-density pixmaps.
  const QRectF all(QPointF(0, 0), marked.deviceIndependentSize());
  painter.setPen(QPen(QColor(0xc8, 0x37, 0x2d), 3));
  painter.setBrush(Qt::NoBrush);
  // The 3-pixel pen is centred on the path, so an inset of 1.5 keeps the whole stroke inside the
  // picture.
  painter.drawRect(all.adjusted(1.5, 1.5, -1.5, -1.5));
  // The badge is a quarter of the width but never under 16. A 128-wide picture gets a 32 badge at
  // x = 128 - 32 - 3 = 93; a 40-wide picture gets a 16 badge.
  const qreal side = std::max<qreal>(16, all.width() / 4);
  const QRectF badge(all.right() - side - 3, all.bottom() - side - 3, side, side);
  painter.drawPixmap(
      badge.toRect(),
      style::Art(":/art/condition_damaged.svg", static_cast<int>(side)).pixmap(static_cast<int>(side)));
  return marked;
}

// ----- the tree of a view -----

struct CNodeTreeModel::Entry {
  // parent is null for top rows. row must stay equal to the entry's position in its parent's
  // children (or in top_), because index() and parent() build indexes from it.
  CFileNode* node;
  QString text;
  QString count;
  std::uint64_t damaged;
  QString tip;
  Entry* parent;
  int row;
  std::vector<Entry*> children;
};

CNodeTreeModel::CNodeTreeModel(CFileIcons& icons, QObject* parent)
    : QAbstractItemModel(parent), icons_(icons) {}

CNodeTreeModel::~CNodeTreeModel() = default;

void CNodeTreeModel::Reset(const std::vector<Item>& items, bool sortSiblings) {
  // Everything is rebuilt inside one reset, so the views drop all old indexes before the Entry
  // objects they point to are freed by clearing entries_.
  beginResetModel();
  entries_.clear();
  top_.clear();
  byNode_.clear();
  // The nearest earlier item one level up is an item's parent.
  std::vector<Entry*> open;
  entries_.reserve(items.size());
  for (const Item& item : items) {
    // open holds the last item seen at each depth, and trimming it to the item's depth leaves the
    // item's ancestors. For depths 0,1,2,1, the fourth item trims open to [first] and becomes the
    // first item's second child.
    open.resize(std::min<std::size_t>(open.size(), item.depth));
    Entry* parent = open.empty() ? nullptr : open.back();
    // An item deeper than open reaches is dropped. Its own descendants then find open no longer
    // and are dropped with it.
    if (item.depth > open.size())
      continue;  // a gap in the depths: no parent to hang it on
    auto entry = std::make_unique<Entry>(
        Entry{item.node, item.text, item.count, item.damaged, item.tip, parent, 0, {}});
    std::vector<Entry*>& siblings = parent ? parent->children : top_;
    entry->row = static_cast<int>(siblings.size());
    siblings.push_back(entry.get());
    // A node listed twice keeps its last entry here, because insert replaces the value.
    byNode_.insert(item.node, entry.get());
    open.push_back(entry.get());
    entries_.push_back(std::move(entry));
  }
  // Sorting comes after all links are made. Each sibling's row is then rewritten to its new place.
  if (sortSiblings) {
    auto order = [](std::vector<Entry*>& siblings) {
      std::stable_sort(siblings.begin(), siblings.end(),
                       [](const Entry* x, const Entry* y) { return NaturalLess(x->text, y->text); });
      for (std::size_t i = 0; i < siblings.size(); ++i)
        siblings[i]->row = static_cast<int>(i);
    };
    order(top_);
    for (const auto& entry : entries_)
      order(entry->children);
  }
  endResetModel();
}

void CNodeTreeModel::UpdateCounts(const std::function<void(Item&)>& fill) {
  // Rows and parents stay the same, so a layout change rather than a reset lets the views repaint
  // while keeping expansion and selection.
  emit layoutAboutToBeChanged();
  for (const auto& entry : entries_) {
    // fill sees each entry's node and text with depth 0. Only the count, damaged number and tip it
    // writes back are kept.
    Item item{entry->node, entry->text, 0, entry->count, entry->damaged, entry->tip};
    fill(item);
    entry->count = item.count;
    entry->damaged = item.damaged;
    entry->tip = item.tip;
  }
  emit layoutChanged();
}

CNodeTreeModel::Entry* CNodeTreeModel::EntryOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Entry*>(index.internalPointer()) : nullptr;
}

CFileNode* CNodeTreeModel::NodeAt(const QModelIndex& index) const {
  const Entry* entry = EntryOf(index);
  return entry ? entry->node : nullptr;
}

QModelIndex CNodeTreeModel::IndexOf(const CFileNode* node) const {
  Entry* entry = byNode_.value(node, nullptr);
  return entry ? createIndex(entry->row, 0, entry) : QModelIndex();
}

QModelIndex CNodeTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // Every index, in either column, stores its Entry pointer, so a parent index leads straight to
  // its children.
  const std::vector<Entry*>& siblings = parent.isValid() ? EntryOf(parent)->children : top_;
  if (column < 0 || column > 1 || row < 0 || static_cast<std::size_t>(row) >= siblings.size())
    return {};
  return createIndex(row, column, siblings[static_cast<std::size_t>(row)]);
}

QModelIndex CNodeTreeModel::parent(const QModelIndex& child) const {
  const Entry* entry = EntryOf(child);
  if (!entry || !entry->parent)
    return {};
  return createIndex(entry->parent->row, 0, entry->parent);
}

int CNodeTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children.
  if (parent.column() > 0)
    return 0;
  return static_cast<int>(parent.isValid() ? EntryOf(parent)->children.size() : top_.size());
}

int CNodeTreeModel::columnCount(const QModelIndex&) const {
  return 2;
}

QVariant CNodeTreeModel::data(const QModelIndex& index, int role) const {
  const Entry* entry = EntryOf(index);
  if (!entry)
    return {};
  // Column 1 shows the count right-aligned in grey. It gives the damaged number through
  // kDamagedRole for CTallyDelegate, and no tip when the tip text is empty.
  if (index.column() == 1) {
    switch (role) {
      case Qt::DisplayRole:
        return entry->count;
      case kDamagedRole:
        return QVariant::fromValue<qulonglong>(entry->damaged);
      case Qt::ToolTipRole:
        return entry->tip.isEmpty() ? QVariant() : entry->tip;
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      case Qt::ForegroundRole:
        return QColor(0x5f, 0x67, 0x70);
    }
    return {};
  }
  switch (role) {
    case Qt::DisplayRole:
      return entry->text;
    case Qt::ToolTipRole:
      // The name's tip is the name, with the folder tip on the next line when there is one.
      return entry->tip.isEmpty() ? entry->text : entry->text + "\n" + entry->tip;
    case Qt::CheckStateRole:
      return QtCheck(entry->node->GetCheckState());
    case Qt::DecorationRole:
      return const_cast<CFileIcons&>(icons_).Folder();
  }
  return {};
}

bool CNodeTreeModel::setData(const QModelIndex& index, const QVariant&, int role) {
  Entry* entry = EntryOf(index);
  // The value passed in is ignored. A check click only calls onCheck_, which sets the marks in the
  // found tree, and data() then reads the new state on repaint.
  if (!entry || index.column() != 0 || role != Qt::CheckStateRole || !onCheck_)
    return false;
  // The view's action decides the new marks of the node and of everything it touches.
  onCheck_(entry->node);
  return true;
}

Qt::ItemFlags CNodeTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  if (index.column() != 0)
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// ----- the list of a view -----

CFileListModel::CFileListModel(CFileList& list, CFileIcons& icons, QObject* parent)
    : QAbstractTableModel(parent), list_(list), icons_(icons) {}

void CFileListModel::Reload() {
  beginResetModel();
  // Starts at the top with at most kBatch rows; 4,500 files show 2,000 now and the rest through
  // fetchMore. rows_ maps every listed file to its row, loaded or not.
  loaded_ = static_cast<int>(std::min<std::size_t>(list_.Files().size(), kBatch));
  rows_.clear();
  rows_.reserve(static_cast<qsizetype>(list_.Files().size()));
  for (std::size_t i = 0; i < list_.Files().size(); ++i)
    rows_.insert(list_.Files()[i], static_cast<int>(i));
  // Thumbnails of files no longer listed go.
  for (auto it = pictures_.begin(); it != pictures_.end();)
    it = rows_.contains(it.key()) ? std::next(it) : pictures_.erase(it);
  endResetModel();
}

CFileNode* CFileListModel::NodeAt(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < list_.Files().size() ? list_.Files()[row] : nullptr;
}

int CFileListModel::RowOf(const CFileNode* node) const {
  return rows_.value(node, -1);
}

int CFileListModel::CheckColumn() const {
  // The thumbnail grid shows only the name column, so in that form the check box moves into it.
  return static_cast<int>(thumbnails_ ? ListColumn::kName : ListColumn::kCheck);
}

void CFileListModel::SetThumbnailForm(bool on) {
  if (on == thumbnails_)
    return;
  thumbnails_ = on;
  RedrawMarks();
}

void CFileListModel::SetThumbnail(const CFileNode* node, const QPixmap& picture) {
  const int row = RowOf(node);
  // A file no longer listed is ignored, so a late picture for a replaced list is not kept.
  if (row < 0)
    return;
  const bool damaged =
      node->properties && node->properties->GetCondition().condition == FileCondition::kDamaged;
  // The damage mark is drawn once here rather than on every paint.
  pictures_.insert(node, damaged ? MarkedDamaged(picture) : picture);
  // A row not yet fetched is not announced; the kept picture shows once fetchMore brings its row
  // in.
  if (row < loaded_) {
    const QModelIndex at = index(row, static_cast<int>(ListColumn::kName));
    emit dataChanged(at, at, {Qt::DecorationRole});
  }
}

void CFileListModel::RedrawMarks() {
  // Covers every loaded row from column 0 through the name column, where check boxes and icons are
  // drawn in either form.
  if (loaded_ > 0)
    emit dataChanged(index(0, 0), index(loaded_ - 1, static_cast<int>(ListColumn::kName)),
                     {Qt::CheckStateRole, Qt::DecorationRole});
}

int CFileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : loaded_;
}

int CFileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(std::size(kListColumnTitles));
}

QVariant CFileListModel::data(const QModelIndex& index, int role) const {
  const CFileNode* node = NodeAt(index.row());
  // A row past loaded_, or a node without properties, gives no data.
  if (!node || !node->properties || index.row() >= loaded_)
    return {};
  const auto column = static_cast<ListColumn>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      // Dates in the desktop's format; the clock reading as the medium keeps it.
      if (column == ListColumn::kDateCreated || column == ListColumn::kDateModified) {
        const FileTime time = ListCellTime(*node->properties, column);
        // A zero time means none is known and leaves the cell empty.
        return time == 0 ? QString() : DateText(FileTimeSeconds(time));
      }
      return QString::fromStdString(ListCellText(*node->properties, column));
    case Qt::ToolTipRole: {
      const bool isFile = node->IsFile();
      const ConditionReport& report = node->properties->GetCondition();
      // Condition and origin tips are for files only; folders fall through to the name tip.
      if (column == ListColumn::kCondition && isFile)
        return QString::fromStdString(ConditionTip(report));
      if (column == ListColumn::kState && isFile)
        return QString::fromStdString(OriginTip(OriginOf(*node->properties)));
      // Both times, whichever date column is shown.
      if (column == ListColumn::kDateCreated || column == ListColumn::kDateModified) {
        QStringList times;
        if (const FileTime t = ListCellTime(*node->properties, ListColumn::kDateCreated))
          times << "Modified " + DateText(FileTimeSeconds(t));
        if (const FileTime t = ListCellTime(*node->properties, ListColumn::kDateModified))
          times << "Created " + DateText(FileTimeSeconds(t));
        if (!times.isEmpty())
          return times.join('\n');
      }
      // In the thumbnail form the name's tip tells why a marked picture is marked.
      if (thumbnails_ && isFile && report.condition == FileCondition::kDamaged)
        return NameOf(node) + "\n" + QString::fromStdString(ConditionTip(report));
      return NameOf(node);
    }
    case Qt::CheckStateRole:
      if (index.column() == CheckColumn())
        return QtCheck(node->GetCheckState());
      break;
    case Qt::DecorationRole:
      if (!thumbnails_ && column == ListColumn::kCheck)
        return const_cast<CFileIcons&>(icons_).For(node);
      if (column == ListColumn::kCondition && node->IsFile())
        return ConditionIcon(node->properties->GetCondition().condition);
      // A kept thumbnail wins. Until one arrives, the file's icon stands in, drawn with the damage
      // mark at half the thumbnail side when the file is damaged.
      if (thumbnails_ && column == ListColumn::kName) {
        const auto picture = pictures_.constFind(node);
        if (picture != pictures_.constEnd())
          return *picture;
        QIcon icon = const_cast<CFileIcons&>(icons_).For(node);
        if (node->IsFile() && node->properties->GetCondition().condition == FileCondition::kDamaged)
          return MarkedDamaged(icon.pixmap(static_cast<int>(CThumbnailWorker::kSide) / 2));
        return icon;
      }
      break;
    case Qt::TextAlignmentRole:
      if (column == ListColumn::kSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      break;
  }
  return {};
}

bool CFileListModel::setData(const QModelIndex& index, const QVariant&, int role) {
  CFileNode* node = NodeAt(index.row());
  // As in the tree, the value is ignored and the handler decides the new marks.
  if (!node || role != Qt::CheckStateRole || index.column() != CheckColumn() || !onCheck_)
    return false;
  onCheck_(node);
  return true;
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == CheckColumn())
    flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant CFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      static_cast<std::size_t>(section) >= std::size(kListColumnTitles))
    return {};
  return QString(kListColumnTitles[section]);
}

bool CFileListModel::canFetchMore(const QModelIndex& parent) const {
  // More rows can be fetched while loaded_ is short of the list's size, and only for the top
  // level.
  return !parent.isValid() && static_cast<std::size_t>(loaded_) < list_.Files().size();
}

void CFileListModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent))
    return;
  // Each fetch adds at most kBatch rows: 4,500 files load as 2,000, then 4,000, then 4,500.
  const int more = static_cast<int>(std::min<std::size_t>(list_.Files().size() - loaded_, kBatch));
  beginInsertRows({}, loaded_, loaded_ + more - 1);
  loaded_ += more;
  endInsertRows();
}

// ----- the count of a folder -----

namespace {

constexpr int kBadgeSide = 14;
constexpr int kTallyGap = 4;

}  // namespace

QSize CTallyDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  const qulonglong damaged = index.data(CNodeTreeModel::kDamagedRole).toULongLong();
  // The cell widens by the badge, a gap, the number's text and two more gaps; three damaged files
  // add 14 + 4 + the width of "3" + 8 pixels.
  if (damaged > 0)
    size.rwidth() += kBadgeSide + kTallyGap + option.fontMetrics.horizontalAdvance(QString::number(damaged)) +
                     2 * kTallyGap;
  return size;
}

void CTallyDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  QStyleOptionViewItem base = option;
  initStyleOption(&base, index);
  const QString count = base.text;
  // The style draws the background, selection and focus with the text cleared, so it does not also
  // draw the count left-aligned.
  base.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);
  const bool selected = option.state & QStyle::State_Selected;
  QRect room = option.rect.adjusted(kTallyGap, 0, -kTallyGap, 0);
  painter->save();
  painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : QColor(0x5f, 0x67, 0x70));
  painter->drawText(room, Qt::AlignRight | Qt::AlignVCenter, count);
  const qulonglong damaged = index.data(CNodeTreeModel::kDamagedRole).toULongLong();
  if (damaged > 0) {
    // The right edge moves left past the count and two gaps, so the red number ends before the
    // count.
    room.setRight(room.right() - option.fontMetrics.horizontalAdvance(count) - 2 * kTallyGap);
    const QString number = QString::number(damaged);
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : QColor(0xc8, 0x37, 0x2d));
    painter->drawText(room, Qt::AlignRight | Qt::AlignVCenter, number);
    // The badge goes left of the red number, one gap away, centred on the row.
    const int x = room.right() - option.fontMetrics.horizontalAdvance(number) - kTallyGap - kBadgeSide;
    ConditionIcon(FileCondition::kDamaged)
        .paint(painter, QRect(x, room.center().y() - kBadgeSide / 2, kBadgeSide, kBadgeSide));
  }
  painter->restore();
}

// ----- the header -----

CCheckHeader::CCheckHeader(std::function<std::uint8_t()> state, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), state_(std::move(state)) {
  setSectionsClickable(true);
  connect(this, &QHeaderView::sectionClicked, this, [this](int section) {
    // Only section 0 reports a check box click; clicks on other sections reach other
    // sectionClicked handlers.
    if (section == 0)
      emit checkBoxClicked();
  });
}

void CCheckHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  QHeaderView::paintSection(painter, rect, logicalIndex);
  painter->restore();
  if (logicalIndex != 0)
    return;
  QStyleOptionButton box;
  const int side = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
  // The box sits 6 pixels from the section's left edge, centred vertically and sized by the
  // style's indicator width.
  box.rect = QRect(rect.left() + 6, rect.center().y() - side / 2, side, side);
  // With no state callback the box shows unchecked; kPartlyChecked shows the mixed state.
  const std::uint8_t state = state_ ? state_() : std::uint8_t{kUnchecked};
  box.state = QStyle::State_Enabled | (state == kChecked         ? QStyle::State_On
                                       : state == kPartlyChecked ? QStyle::State_NoChange
                                                                 : QStyle::State_Off);
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, this);
}

}  // namespace korvex
