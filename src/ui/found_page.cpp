// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/found_page.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QThread>

#include "model/file_node.h"
#include "ui/found_models.h"
#include "ui/picture_decoder.h"
#include "ui/preview_dialog.h"
#include "ui/style.h"

namespace korvex {

namespace {

// Builds the found-files page. One CFileSelectCtrlContainer per view mode (folder, category,
// search) holds a folder tree beside a list that switches between a details table and a thumbnail
// grid, all stacked under a tab bar and a search row. CFileFoundPage owns the views, passes tree
// selections, check clicks, double clicks and searches to them, and then reloads or repaints the
// containers and emits new totals. A worker per container decodes thumbnails and hands them back
// through a locked inbox and one queued call, while a generation number drops pictures meant for a
// list that has since changed. Most actions return early until SetTree has given the page a root.
constexpr int kTopRow = 10;
constexpr int kEditWidth = 200;
constexpr int kEditHeight = 22;
constexpr int kListsTop = 40;
constexpr int kThumbnailCell = 128;
// The least width of the list's name column before a column gives way.
constexpr int kNameRoom = 130;

// The view folders of the category or search view in pre-order with their depths, for the tree.
std::vector<CNodeTreeModel::Item> ViewItems(CFileSystemNode* root, const QString& rootText) {
  std::vector<CNodeTreeModel::Item> items;
  // depth counts the nodes entered and not yet left, so the root is 0 and a folder directly under
  // it is 1, which Reset's parent rule needs. Only folders become items, and the root takes
  // rootText in place of its name.
  std::uint32_t depth = 0;
  WalkTree(
      root,
      [&](CFileNode* n) {
        if (n->IsFolder())
          items.push_back({n, n == root ? rootText : QString::fromUtf8(n->properties->GetName()), depth});
        ++depth;
      },
      [&](CFileNode*) { --depth; });
  return items;
}

// Every thumbnail cell has one size: the picture's square, the check box beside it and a line of name.
class CThumbnailDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // The width is fixed at kThumbnailCell; the height is the picture side plus one text line plus
    // 12, so uniform item sizes hold.
    return QSize(kThumbnailCell,
                 static_cast<int>(CThumbnailWorker::kSide) + option.fontMetrics.height() + 12);
  }
};

}  // namespace

// ----- one view's splitter -----

CFileSelectCtrlContainer::CFileSelectCtrlContainer(CFileList& list, CFileIcons& icons, CPreviewFolder& folder,
                                                   QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), list_(list), icons_(icons), folder_(folder) {
  treeModel_ = new CNodeTreeModel(icons, this);
  listModel_ = new CFileListModel(list, icons, this);

  tree_ = new QTreeView(this);
  tree_->setModel(treeModel_);
  tree_->setHeaderHidden(true);
  tree_->setUniformRowHeights(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setIndentation(14);
  // The folder's name takes the room its count beside it leaves.
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  // Column 1 is drawn by CTallyDelegate, which reads kDamagedRole to add the red badge.
  tree_->setItemDelegateForColumn(1, new CTallyDelegate(tree_));

  listStack_ = new QStackedWidget(this);
  details_ = new QTreeView(listStack_);
  // The header's check box asks the list for its state on every paint, so a repaint is enough to
  // show new marks.
  header_ = new CCheckHeader([this] { return list_.HeaderState(); }, details_);
  details_->setHeader(header_);
  details_->setModel(listModel_);
  details_->setRootIsDecorated(false);
  details_->setUniformRowHeights(true);
  details_->setItemsExpandable(false);
  details_->setAllColumnsShowFocus(true);
  details_->setSelectionBehavior(QAbstractItemView::SelectRows);
  details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  details_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  header_->setSectionsClickable(true);  // the tree view turns it off when it takes its model
  header_->setStretchLastSection(false);
  header_->setSortIndicatorShown(true);
  header_->setSortIndicator(-1, Qt::AscendingOrder);
  // The name takes the room the other columns leave; each of those is as wide as what it shows (a
  // date in the desktop's format, a size in binary units), so none is clipped at the first size.
  const QFontMetrics metrics(details_->font());
  const int pad = 18;
  const int dateWidth = metrics.horizontalAdvance(DateText(4'102'444'799)) + pad;  // 2099-12-31 23:59:59
  const int iconRoom = 16 + 6;
  // A column is as wide as its widest value or its title with the sort mark, whichever is wider.
  auto fit = [&](const QString& widest, const char* title, int extra = 0) {
    // The title gets two pads to leave room for the sort mark. A 70-pixel widest value and a
    // 30-pixel title give max(70 + 18, 30 + 36) = 88.
    return std::max(metrics.horizontalAdvance(widest) + extra + pad,
                    metrics.horizontalAdvance(title) + 2 * pad);
  };
  const int widths[] = {44,
                        0,
                        fit("1023.99 MiB", "Size"),
                        fit("JPEG", "Type"),
                        fit("Existing", "State"),
                        fit("Unchecked", "Condition", iconRoom),
                        dateWidth,
                        dateWidth};
  // One width per column title, or the build fails.
  static_assert(std::size(widths) == std::size(kListColumnTitles));
  dateModifiedWidth_ = dateWidth;
  for (int c = 0; c < static_cast<int>(std::size(widths)); ++c) {
    // The name column's entry in widths is unused, because the column stretches over whatever the
    // others leave.
    if (c == static_cast<int>(ListColumn::kName)) {
      header_->setSectionResizeMode(c, QHeaderView::Stretch);
      continue;
    }
    header_->setSectionResizeMode(c, QHeaderView::Interactive);
    header_->resizeSection(c, widths[c]);
  }
  header_->setMinimumSectionSize(40);

  thumbnails_ = new QListView(listStack_);
  thumbnails_->setModel(listModel_);
  // The grid shows only the name column, which is why the model moves the check box and thumbnail
  // there in this form.
  thumbnails_->setModelColumn(static_cast<int>(ListColumn::kName));
  thumbnails_->setViewMode(QListView::IconMode);
  thumbnails_->setResizeMode(QListView::Adjust);
  thumbnails_->setMovement(QListView::Static);
  thumbnails_->setUniformItemSizes(true);
  thumbnails_->setItemDelegate(new CThumbnailDelegate(thumbnails_));
  thumbnails_->setLayoutMode(QListView::Batched);
  thumbnails_->setBatchSize(500);
  thumbnails_->setIconSize(QSize(CThumbnailWorker::kSide, CThumbnailWorker::kSide));
  thumbnails_->setGridSize(QSize(kThumbnailCell + 16, kThumbnailCell + 36));
  thumbnails_->setSpacing(6);
  thumbnails_->setWordWrap(false);
  thumbnails_->setTextElideMode(Qt::ElideMiddle);
  thumbnails_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  thumbnails_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listStack_->addWidget(details_);
  listStack_->addWidget(thumbnails_);
  // Both viewports are watched so eventFilter can react to their resizes.
  thumbnails_->viewport()->installEventFilter(this);
  details_->viewport()->installEventFilter(this);

  addWidget(tree_);
  addWidget(listStack_);
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);
  // The tree starts at 200 pixels and keeps its width as the window grows; only the list
  // stretches.
  setSizes({200, 610});
  setChildrenCollapsible(false);

  // A click on a column title sorts by it (the check column's title is the header check box).
  connect(header_, &QHeaderView::sectionClicked, this, [this](int section) {
    if (section == 0)
      return;
    list_.SortByColumn(static_cast<ListColumn>(section));
    // The model reloads from the top after each sort, and the indicator follows the list's own
    // ascending flag.
    listModel_->Reload();
    header_->setSortIndicator(section, list_.Ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
}

CFileSelectCtrlContainer::~CFileSelectCtrlContainer() {
  // The thumbnail walk stops before the models and views it posts to are destroyed.
  StopThumbnails();
}

bool CFileSelectCtrlContainer::eventFilter(QObject* watched, QEvent* event) {
  // The thumbnails fill each row: as many cells as fit, the row's spare room shared among them, so the
  // pictures and their captions stay in line at any width.
  if (watched == thumbnails_->viewport() && event->type() == QEvent::Resize) {
    const int minimum = kThumbnailCell + 16;
    // An 800-pixel viewport with spacing 6 gives room 788, 788 / 144 = 5 columns and a grid width
    // of 157. A viewport too narrow for 144 gets one column of 144.
    const int room = std::max(minimum, thumbnails_->viewport()->width() - 2 * thumbnails_->spacing());
    const int columns = std::max(1, room / minimum);
    thumbnails_->setGridSize(QSize(room / columns, kThumbnailCell + 36));
  }
  // "Date Modified" (the creation time, the value a user needs least) shows only where the list has
  // room for it beside a readable name: at the first size of the window it would push the other columns
  // out of sight.
  if (watched == details_->viewport() && event->type() == QEvent::Resize) {
    const int dateModified = static_cast<int>(ListColumn::kDateModified);
    int others = 0;
    for (int c = 0; c < header_->count(); ++c)
      if (c != dateModified && c != static_cast<int>(ListColumn::kName))
        others += header_->sectionSize(c);
    // This is recomputed on every resize, so the column returns when the list widens again.
    header_->setSectionHidden(dateModified,
                              details_->viewport()->width() < others + kNameRoom + dateModifiedWidth_);
  }
  // The event is passed on, so the views still handle their own resizes.
  return QSplitter::eventFilter(watched, event);
}

void CFileSelectCtrlContainer::SetThumbnailForm(bool on) {
  // The form is remembered so Reload can restart the walk after the list changes.
  thumbnailForm_ = on;
  listModel_->SetThumbnailForm(on);
  listStack_->setCurrentWidget(on ? static_cast<QWidget*>(thumbnails_) : details_);
  if (on)
    StartThumbnails();
  else
    StopThumbnails();
}

void CFileSelectCtrlContainer::Reload() {
  // The walk stops first, because its snapshot of files and its generation would no longer match
  // the reloaded list.
  StopThumbnails();
  listModel_->Reload();
  // An empty list shows no sort mark (section -1).
  header_->setSortIndicator(list_.Files().empty() ? -1 : static_cast<int>(list_.SortColumn()),
                            list_.Ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  header_->viewport()->update();
  if (thumbnailForm_)
    StartThumbnails();
}

void CFileSelectCtrlContainer::StartThumbnails() {
  StopThumbnails();
  // Stopping first keeps one walk at a time. A walk starts only with a decoder, a device and files
  // to decode.
  if (!decoder_ || !device_ || list_.Files().empty())
    return;
  if (!worker_)
    worker_ = std::make_unique<CThumbnailWorker>(folder_, *decoder_);
  // The walk reads a copy of the file pointers, so the indexes it returns still name the right
  // files after a reload. The generation tells whether they are still wanted.
  thumbnailFiles_ = list_.Files();
  thumbnailGeneration_ = list_.Generation();
  // The worker only hands over: the picture is taken on this object's thread, or dropped when stale.
  worker_->Start(device_, thumbnailFiles_, thumbnailGeneration_,
                 [this](std::uint64_t generation, std::size_t index, Thumbnail picture) {
                   std::lock_guard lock(inboxMutex_);
                   inbox_.push_back({generation, index, std::move(picture)});
                   // Only the push that finds the inbox empty posts a queued call; later pictures
                   // ride along until TakePostedThumbnails empties it. The name must match a
                   // method known to Qt's meta-object system, or the call fails at run time.
                   if (inbox_.size() == 1)
                     QMetaObject::invokeMethod(this, "TakePostedThumbnails", Qt::QueuedConnection);
                 });
}

void CFileSelectCtrlContainer::TakePostedThumbnails() {
  std::vector<PostedThumbnail> posted;
  {
    std::lock_guard lock(inboxMutex_);
    // The inbox is swapped out under the lock and handled outside it, so the worker can keep
    // posting meanwhile.
    posted.swap(inbox_);
  }
  for (const PostedThumbnail& p : posted)
    TakeThumbnail(p.generation, p.index, p.picture);
}

void CFileSelectCtrlContainer::StopThumbnails() {
  if (worker_)
    worker_->Stop();
  // Pictures still queued for the stopped walk are stale from now on.
  thumbnailGeneration_ = 0;
}

void CFileSelectCtrlContainer::TakeThumbnail(std::uint64_t generation, std::size_t index,
                                             const Thumbnail& picture) {
  Q_ASSERT(QThread::currentThread() == thread());
  // A picture is dropped and counted when its walk was stopped, the list has moved on, the index
  // lies outside the snapshot, a side is zero, or the pixel count differs from width × height.
  if (generation == 0 || generation != thumbnailGeneration_ || generation != list_.Generation() ||
      index >= thumbnailFiles_.size() || picture.width == 0 || picture.height == 0 ||
      picture.argb.size() != std::size_t{picture.width} * picture.height) {
    ++dropped_;
    return;
  }
  // The QImage wraps the thumbnail's pixels without copying, four bytes per pixel, so it must be
  // drawn before picture goes, as it is just below.
  const QImage image(reinterpret_cast<const uchar*>(picture.argb.data()), static_cast<int>(picture.width),
                     static_cast<int>(picture.height), static_cast<qsizetype>(picture.width) * 4,
                     QImage::Format_ARGB32);
  // Centred on a square of the icon size, so that every cell of the thumbnail list has one shape.
  const int side = static_cast<int>(CThumbnailWorker::kSide);
  QPixmap square(side, side);
  square.fill(Qt::transparent);
  QPainter painter(&square);
  // An image 60 pixels wide on a side of S is drawn from x = (S - 60) / 2, leaving transparent
  // bands on either side.
  painter.drawImage((side - image.width()) / 2, (side - image.height()) / 2, image);
  painter.end();
  listModel_->SetThumbnail(thumbnailFiles_[index], square);
}

void CFileSelectCtrlContainer::RedrawMarks() {
  // The tree and header draw marks from the nodes, so an update is all they need; the list model
  // also signals its loaded rows.
  tree_->viewport()->update();
  listModel_->RedrawMarks();
  details_->viewport()->update();
  thumbnails_->viewport()->update();
  header_->viewport()->update();
}

// ----- the page -----

CFileFoundPage::CFileFoundPage(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  // The page owns a default decoder; SetPictureDecoder replaces it and restores it when given
  // nullptr.
  ownDecoder_ = std::make_unique<CQtPictureDecoder>();
  decoder_ = ownDecoder_.get();

  search_ = new QLineEdit(this);
  search_->setPlaceholderText("File name contains…");
  search_->setFrame(false);
  searchButton_ = new QPushButton("Search", this);
  thumbSwitch_ = new QToolButton(this);
  thumbSwitch_->setText("Thumbnails");
  thumbSwitch_->setCheckable(true);
  thumbSwitch_->setToolTip("Show the files as a list or as thumbnails");
  copiesBox_ = new QCheckBox("Show carved copies", this);
  copiesBox_->setToolTip(
      "Carved finds that start where a listed file starts are copies of that file, left out of "
      "\u201CAll RAW Files\u201D and of the totals; tick to show them too");
  copiesBox_->setEnabled(false);
  searchNote_ = new QLabel(this);
  searchNote_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  searchNote_->setTextFormat(Qt::PlainText);
  tabs_ = new QTabBar(this);
  tabs_->setExpanding(false);
  tabs_->setDrawBase(false);
  stack_ = new QStackedWidget(this);
  // Each mode's container is wired the same way: a tree selection lists a folder, check clicks go
  // through CheckAction, and double clicks in either list form go to Activate.
  for (ViewMode mode : {kFolderViewMode, kCategoryViewMode, kSearchViewMode}) {
    auto* c = new CFileSelectCtrlContainer(views_.List(mode), icons_, previewFolder_, stack_);
    c->SetDecoder(decoder_);
    containers_[mode] = c;
    stack_->addWidget(c);
    connect(c->Tree()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, mode](const QModelIndex& current) { ShowListOf(mode, current); });
    c->TreeModel()->SetCheckHandler(
        [this](CFileNode* node) { CheckAction([this, node] { views_.ClickTree(node); }); });
    c->ListModel()->SetCheckHandler(
        [this](CFileNode* node) { CheckAction([this, node] { views_.ClickFile(node); }); });
    connect(c->Header(), &CCheckHeader::checkBoxClicked, this,
            [this] { CheckAction([this] { views_.ClickHeader(); }); });
    connect(c->Details(), &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { Activate(index.row()); });
    connect(c->Thumbnails(), &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { Activate(index.row()); });
  }
  views_.SetBeforeViewFreed([this](ViewMode mode) { ViewFreed(mode); });
  // A file is previewed in the modal preview dialog, which steps through the listed files.
  openPreview_ = [this](std::vector<CFileNode*> files, std::size_t index) {
    CFilePreViewDlg dialog(this, device_, previewFolder_, std::move(files), index);
    dialog.exec();
  };

  connect(searchButton_, &QPushButton::clicked, this, &CFileFoundPage::Search);
  connect(search_, &QLineEdit::returnPressed, this, &CFileFoundPage::Search);
  connect(tabs_, &QTabBar::currentChanged, this, &CFileFoundPage::TabChanged);
  connect(thumbSwitch_, &QToolButton::toggled, this, &CFileFoundPage::SetThumbnailForm);
  // syncingCopies_ keeps SetCopies' own setChecked from being reported as a user's toggle.
  connect(copiesBox_, &QCheckBox::toggled, this, [this](bool on) {
    if (!syncingCopies_)
      emit copiesToggled(on);
  });
  Relayout();
}

CFileFoundPage::~CFileFoundPage() {
  // The workers read the preview folder and the tree: they stop, and the views go, before either.
  SetTree(nullptr, nullptr);
  // The containers hold references to icons_, previewFolder_ and the views' lists. Deleting the
  // stack here destroys them while those members still exist; left to QWidget's destructor, child
  // widgets would go only after the page's members.
  delete stack_;
}

void CFileFoundPage::SetPictureDecoder(IPictureDecoder* decoder) {
  decoder_ = decoder ? decoder : ownDecoder_.get();
  for (CFileSelectCtrlContainer* c : containers_) {
    // Each walk stops before its container gets the new decoder.
    c->StopThumbnails();
    c->SetDecoder(decoder_);
  }
}

void CFileFoundPage::ViewFreed(ViewMode mode) {
  // The view's list is already empty; its tree and worker let go of it before its folders go.
  CFileSelectCtrlContainer* c = containers_[mode];
  c->StopThumbnails();
  c->Reload();
  // The empty reset drops the tree's Entry pointers to the view's nodes.
  c->TreeModel()->Reset({}, false);
}

void CFileFoundPage::SetTree(CFileSystemNode* root, IDevice* device) {
  for (CFileSelectCtrlContainer* c : containers_)
    c->StopThumbnails();
  views_.Open(nullptr);  // Close: every view's list and tree go (ViewFreed) before its folders
  device_ = device;
  for (CFileSelectCtrlContainer* c : containers_) {
    c->SetDevice(device);
    c->Reload();
    c->TreeModel()->Reset({}, false);
  }
  search_->clear();
  searchNote_->clear();
  // Unchecking the switch reaches SetThumbnailForm(false) through its toggled signal.
  thumbSwitch_->setChecked(false);
  if (root) {
    views_.Open(root);
    // Only the folder and category trees are filled here; Search fills the search tree.
    for (ViewMode mode : {kFolderViewMode, kCategoryViewMode})
      FillTree(mode);
  }
  SyncTabs();
  // The folder view opens on the root with its result roots shown.
  if (root) {
    QTreeView* tree = containers_[kFolderViewMode]->Tree();
    const QModelIndex top = containers_[kFolderViewMode]->TreeModel()->index(0, 0);
    tree->expand(top);
    // Selecting the top row lists it through ShowListOf.
    tree->setCurrentIndex(top);
  }
  emit totalsChanged(root ? Totals() : QString());
}

void CFileFoundPage::FillTree(ViewMode mode) {
  CNodeTreeModel* model = containers_[mode]->TreeModel();
  std::vector<CNodeTreeModel::Item> items;
  switch (mode) {
    case kFolderViewMode:
      for (const FolderViewItem& item : views_.FolderItems())
        items.push_back({item.node, QString::fromStdString(item.text), item.depth});
      break;
    case kCategoryViewMode:
      if (views_.Category())
        items = ViewItems(views_.Category()->Root(), QString::fromUtf8(CCategoryView::kRootText.data(),
                                                                       CCategoryView::kRootText.size()));
      break;
    case kSearchViewMode:
      if (views_.Search())
        items = ViewItems(views_.Search()->Root(), "Found Files");
      break;
  }
  // Counts are filled before Reset, so the first paint already shows them.
  for (CNodeTreeModel::Item& item : items)
    CountFolder(mode, item);
  // The category and search trees are sorted by name; the folder view keeps the order of its
  // items.
  model->Reset(items, mode != kFolderViewMode);
  if (!items.empty())
    containers_[mode]->Tree()->expand(model->index(0, 0));
}

void CFileFoundPage::CountFolder(ViewMode mode, CNodeTreeModel::Item& item) const {
  // Beside each folder the files it holds ("Type" says how many of them are damaged); the tip says what
  // a result folder holds and in which condition its files are.
  const FolderTally* tally = views_.Tally(mode, item.node);
  QStringList tip;
  if (mode == kFolderViewMode)
    if (const std::string what = ResultFolderTip(*item.node); !what.empty())
      tip << QString::fromStdString(what);
  // Count and damaged number are cleared first, so a folder whose tally is gone shows nothing when
  // UpdateCounts calls this again.
  item.count.clear();
  item.damaged = 0;
  if (tally) {
    item.count = QString::number(tally->files);
    // The damaged number, and with it the red badge, is given only in the category view.
    if (mode == kCategoryViewMode)
      item.damaged = tally->conditions.damaged;
    tip << QString::fromStdString(TallyTip(*tally));
  }
  item.tip = tip.join('\n');
}

void CFileFoundPage::RefreshConditions() {
  if (!views_.Root())
    return;
  // Tallies are recounted before the folder and category trees read them again. Every container
  // then repaints its marks.
  views_.Recount();
  for (ViewMode mode : {kFolderViewMode, kCategoryViewMode})
    containers_[mode]->TreeModel()->UpdateCounts(
        [this, mode](CNodeTreeModel::Item& item) { CountFolder(mode, item); });
  for (CFileSelectCtrlContainer* c : containers_)
    c->RedrawMarks();
}

void CFileFoundPage::SyncTabs() {
  // syncingTabs_ makes TabChanged ignore the currentChanged signals that removeTab, addTab and
  // setCurrentIndex emit here.
  syncingTabs_ = true;
  const std::vector<std::string> titles = views_.Tabs();
  while (tabs_->count() > static_cast<int>(titles.size()))
    tabs_->removeTab(tabs_->count() - 1);
  // Existing tabs are retitled, extras removed and new ones added; three tabs and two titles leave
  // the first two retitled.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (static_cast<int>(i) < tabs_->count())
      tabs_->setTabText(static_cast<int>(i), QString::fromStdString(titles[i]));
    else
      tabs_->addTab(QString::fromStdString(titles[i]));
  }
  tabs_->setCurrentIndex(titles.empty() ? -1 : views_.CurrentTab());
  stack_->setCurrentWidget(containers_[views_.Mode()]);
  syncingTabs_ = false;
  // Relayout places the search note after the last tab, whose width may have changed.
  Relayout();
}

void CFileFoundPage::TabChanged(int tab) {
  if (syncingTabs_ || tab < 0 || !views_.SelectTab(tab))
    return;
  CFileSelectCtrlContainer* c = containers_[views_.Mode()];
  stack_->setCurrentWidget(c);
  // The newly shown view takes the switch's current form.
  c->SetThumbnailForm(thumbSwitch_->isChecked());
  c->RedrawMarks();
  emit totalsChanged(Totals());
}

void CFileFoundPage::Search() {
  const QString text = search_->text();
  if (text.isEmpty() || !views_.Root())
    return;
  const CFoundViews::SearchOutcome outcome = views_.SearchFor(text.toStdString());
  searchNote_->setText(QString::fromStdString(
      SearchNote(outcome, views_.Search() ? views_.Search()->HitCount() : 0, text.toStdString())));
  if (outcome == CFoundViews::SearchOutcome::kAdded || outcome == CFoundViews::SearchOutcome::kRebuilt) {
    FillTree(kSearchViewMode);
    // The first page of hits is listed at once.
    CFileSelectCtrlContainer* c = containers_[kSearchViewMode];
    // The first child of the top row, index(0, 0) under index(0, 0), is selected, and that
    // selection lists it through ShowListOf.
    const QModelIndex first = c->TreeModel()->index(0, 0, c->TreeModel()->index(0, 0));
    c->Tree()->setCurrentIndex(first);
    c->SetThumbnailForm(thumbSwitch_->isChecked());
  }
  SyncTabs();
  containers_[views_.Mode()]->RedrawMarks();
  emit totalsChanged(Totals());
}

void CFileFoundPage::ShowListOf(ViewMode mode, const QModelIndex& index) {
  // Only the current view's selection changes the list.
  if (!views_.Root() || views_.Mode() != mode)
    return;
  CFileSelectCtrlContainer* c = containers_[mode];
  // The walk stops before ShowFolder replaces the list it reads.
  c->StopThumbnails();
  views_.ShowFolder(c->TreeModel()->NodeAt(index));
  c->Reload();
}

void CFileFoundPage::OpenFolder(CFileNode* folder) {
  CFileSelectCtrlContainer* c = CurrentContainer();
  const QModelIndex index = c->TreeModel()->IndexOf(folder);
  if (!index.isValid())
    return;
  // Expanding the parent makes the folder visible; selecting it lists it through ShowListOf.
  c->Tree()->expand(index.parent());
  c->Tree()->setCurrentIndex(index);
  c->Tree()->scrollTo(index);
}

void CFileFoundPage::Activate(int row) {
  const CFileList& list = views_.Current();
  if (row < 0 || static_cast<std::size_t>(row) >= list.Files().size())
    return;
  CFileNode* node = list.Files()[static_cast<std::size_t>(row)];
  // A folder opens in the tree. A file opens the preview with the whole list and its row, so the
  // dialog can step through the list.
  if (node->IsFolder()) {
    OpenFolder(node);
    return;
  }
  if (openPreview_)
    openPreview_(list.Files(), static_cast<std::size_t>(row));
}

void CFileFoundPage::CheckAction(const std::function<void()>& action) {
  if (!views_.Root())
    return;
  if (beforeChange_)
    beforeChange_();
  action();
  // Every container repaints, not just the current one. The marks are read from shared nodes, so a
  // click in one view can change what the others show.
  for (CFileSelectCtrlContainer* c : containers_)
    c->RedrawMarks();
  emit totalsChanged(Totals());
}

void CFileFoundPage::SetThumbnailForm(bool on) {
  CurrentContainer()->SetThumbnailForm(on);
  // Hidden containers are switched off so no walk runs for a list nobody sees.
  for (CFileSelectCtrlContainer* c : containers_)
    if (c != CurrentContainer())
      c->SetThumbnailForm(false);
}

QStringList CFileFoundPage::RootNames() const {
  QStringList names;
  // Gives the names of the root's direct children that have properties, in tree order; with no
  // root the list is empty.
  if (CFileSystemNode* root = views_.Root())
    for (CFileNode* child = root->firstChild; child; child = child->nextSibling)
      if (child->properties)
        names << QString::fromUtf8(child->properties->GetName());
  return names;
}

void CFileFoundPage::SetCopies(bool available, bool shown, std::uint64_t leftOut) {
  syncingCopies_ = true;
  copiesBox_->setEnabled(available);
  // The box shows only when copies are available and the page is not saving; SetSaving follows the
  // same rule.
  copiesBox_->setVisible(available && !saving_);
  copiesBox_->setChecked(shown);
  syncingCopies_ = false;
  views_.SetCopiesLeftOut(leftOut);
  emit totalsChanged(views_.Root() ? Totals() : QString());
}

void CFileFoundPage::SetTopMargin(int pixels) {
  topMargin_ = pixels;
  Relayout();
}

void CFileFoundPage::SetSaving(bool on) {
  saving_ = on;
  // Saving hides the search row, tabs, note and switch, and paintEvent then skips the edit's
  // frame.
  search_->setVisible(!on);
  searchButton_->setVisible(!on);
  tabs_->setVisible(!on);
  searchNote_->setVisible(!on);
  thumbSwitch_->setVisible(!on);
  copiesBox_->setVisible(!on && copiesBox_->isEnabled());
  update();
}

void CFileFoundPage::resizeEvent(QResizeEvent*) {
  Relayout();
}

void CFileFoundPage::Relayout() {
  const int top = topMargin_;
  // The search edit is centred: at a width of 810 it starts at (810 - 200) / 2 = 305.
  const int x = (width() - kEditWidth) / 2;
  search_->setGeometry(x, top + kTopRow, kEditWidth, kEditHeight);
  const int buttonWidth = std::max(72, searchButton_->sizeHint().width());
  // The button sits 8 pixels right of the edit, is at least 72 wide, and is 2 pixels higher and 4
  // taller than the edit.
  searchButton_->setGeometry(x + kEditWidth + 8, top + kTopRow - 2, buttonWidth, kEditHeight + 4);
  const QSize switchSize = thumbSwitch_->sizeHint();
  thumbSwitch_->setGeometry(width() - 12 - switchSize.width(), top + kTopRow - 2, switchSize.width(),
                            kEditHeight + 4);
  const QSize boxSize = copiesBox_->sizeHint();
  copiesBox_->setGeometry(12, top + kTopRow - 2, boxSize.width(), kEditHeight + 4);
  const int tabsTop = top + kListsTop;
  const int tabHeight = std::max(28, tabs_->sizeHint().height());
  tabs_->setGeometry(8, tabsTop, width() - 16, tabHeight);
  // The search's note fills the tab row right of the tabs.
  const int tabsRight = 8 + tabs_->tabRect(std::max(0, tabs_->count() - 1)).right() + 16;
  searchNote_->setGeometry(tabsRight, tabsTop, std::max(0, width() - 20 - tabsRight), tabHeight);
  searchNote_->raise();
  // The stack fills the rest below the tabs, 6 pixels above the bottom, clamped at 0 on a short
  // page.
  stack_->setGeometry(8, tabsTop + tabHeight, width() - 16, std::max(0, height() - tabsTop - tabHeight - 6));
}

void CFileFoundPage::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (saving_)
    return;
  // A grey frame around the search edit.
  QPainter p(this);
  p.setPen(QColor(0xA0, 0xA0, 0xA0));
  // The frame lies 2 pixels outside the edit. Right and bottom adjust by only 1 because drawRect's
  // outline reaches one pixel past the rectangle on those sides.
  p.drawRect(search_->geometry().adjusted(-2, -2, 1, 1));
}

}  // namespace korvex
