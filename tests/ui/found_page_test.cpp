// SPDX-License-Identifier: GPL-3.0-or-later
// The found-files page's real widgets on the offscreen platform over the sample card's scan results:
// the three views and their lists, a search that adds and removes "Searched", sorting by a column,
// thumbnails made on a worker and taken only on the user-interface thread, the header check box and a
// save whose files equal the card's originals, the nothing-checked message, the preview's double click
// and abandoning the results. A timed case checks the page over a tree of 1,000,000 files.
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "fixtures.h"
#include "large_tree.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "scripted_prompts.h"
#include "storage/drive_list.h"
#include "storage/volume_entry.h"
#include "support/tmpfs.h"
#include "ui/found_page.h"
#include "ui/main_frame.h"
#include "ui/pages.h"
#include "ui/picture_decoder.h"
#include "ui/save_summary_dialog.h"
#include "ui/wizard.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KORVEX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KORVEX_SANITIZED 1
#endif

namespace korvex {

// Decodes through Qt on the worker, and notes the threads it was called on.
class WatchedDecoder : public IPictureDecoder {
 public:
  bool Decode(const std::string& path, std::uint32_t side, Thumbnail& out) override {
    if (std::this_thread::get_id() == ui)
      onUiThread.store(true);
    calls.fetch_add(1);
    return real.Decode(path, side, out);
  }
  CQtPictureDecoder real;
  std::thread::id ui = std::this_thread::get_id();
  std::atomic<bool> onUiThread{false};
  std::atomic<int> calls{0};
};

QStringList ListedNames(CFileSelectCtrlContainer* c) {
  QStringList names;
  for (int row = 0; row < c->ListModel()->rowCount(); ++row)
    names << c->ListModel()->data(c->ListModel()->index(row, 1), Qt::DisplayRole).toString();
  return names;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FoundPageTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir folder_;
  QTemporaryDir states_;
  std::string card_;
  ScriptedPrompts prompts_;
  std::unique_ptr<CMainFrame> frame_;
  Cpage* wizard_ = nullptr;
  CFileFoundPage* page_ = nullptr;

  // The folder of the found tree whose children include `name`.
  CFileNode* FolderHolding(const char* name) {
    for (const FolderViewItem& item : page_->Views().FolderItems())
      for (CFileNode* c = item.node->firstChild; c; c = c->nextSibling)
        if (c->properties && std::string(c->properties->GetName()) == name)
          return item.node;
    return nullptr;
  }

  void ClickHeaderSection(CFileSelectCtrlContainer* c, int section) {
    QHeaderView* header = c->Header();
    const QPoint at(header->sectionViewportPosition(section) + 12, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }

  // A press on the item, then the double click (the view reports it only on the item it was pressed on).
  static void DoubleClick(QAbstractItemView* view, const QModelIndex& index) {
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  }

  // The lost-file scan of the card (or of `image`), ending on the found files.
  void Scan(const std::string& image = {}) {
    if (frame_)
      frame_->Wizard()->Flow().WaitForSave();
    frame_.reset();
    platform::DriveTable::Instance().Clear();
    platform::DriveTable::Instance().AddImage(image.empty() ? card_ : image, 512);
    prompts_ = {};
    frame_ = std::make_unique<CMainFrame>(prompts_, states_.path().toStdString());
    frame_->show();
    wizard_ = frame_->Wizard();
    page_ = wizard_->FilesPage();
    QTest::mouseClick(wizard_->ModePage()->ModeButton(0), Qt::LeftButton);
    wizard_->DevicePage()->Select(0);
    QTest::mouseClick(wizard_->Button(Cpage::kNext), Qt::LeftButton);
    QCOMPARE(wizard_->CurrentPage(), int(kPageFiles));
    QCOMPARE(wizard_->Flow().WaitForSave(), 0u);
  }

 private slots:
  void initTestCase() {
    QVERIFY(folder_.isValid());
    card_ = folder_.filePath("card.img").toStdString();
    std::filesystem::copy_file(test::FixturePath("card/sample_card.img"), card_);
  }

  void init() { Scan(); }

  void cleanup() {
    if (frame_)
      frame_->Wizard()->Flow().WaitForSave();
    frame_.reset();
    platform::DriveTable::Instance().Clear();
    ListDrives();
  }

  void ThreeViewsAndASearchThatComesAndGoes() {
    QCOMPARE(page_->Tabs()->count(), 2);
    QCOMPARE(page_->Tabs()->tabText(0), QString("Files"));
    QCOMPARE(page_->Tabs()->tabText(1), QString("Type"));
    QVERIFY(wizard_->StatusText().startsWith("Total "));
    QVERIFY(wizard_->StatusText().endsWith(",  Selected 0 in 0 files"));

    // Files: the folder that holds the card's pictures lists them, sorted by name.
    CFileSelectCtrlContainer* files = page_->Container(kFolderViewMode);
    CFileNode* dcim = FolderHolding("IMG_0001.JPG");
    QVERIFY(dcim);
    page_->OpenFolder(dcim);
    const QStringList listed = ListedNames(files);
    for (const char* name : {"IMG_0001.JPG", "IMG_0008.JPG", "ANIM0001.GIF", "SCREEN01.PNG"})
      QVERIFY2(listed.contains(name), name);
    QCOMPARE(files->Tree()->currentIndex(), files->TreeModel()->IndexOf(dcim));

    // Type: the .JPG extension folder lists every JPG file found, and only those.
    page_->Tabs()->setCurrentIndex(1);
    QCOMPARE(page_->Views().Mode(), kCategoryViewMode);
    CFileSelectCtrlContainer* types = page_->Container(kCategoryViewMode);
    QCOMPARE(types->TreeModel()->data(types->TreeModel()->index(0, 0), Qt::DisplayRole).toString(),
             QString("All Files"));
    page_->OpenFolder(page_->Views().Category()->ExtensionFolder(".JPG"));
    const QStringList jpgs = ListedNames(types);
    QVERIFY(jpgs.size() >= 8);
    for (const QString& name : jpgs)
      QVERIFY2(name.endsWith(".JPG", Qt::CaseInsensitive), qPrintable(name));

    // A search without hits adds no tab and says so; one with hits adds "Searched" and lists its first
    // page. Names are matched without case, as the card's FAT compares them.
    page_->SearchEdit()->setText("no such name");
    QTest::mouseClick(page_->SearchButton(), Qt::LeftButton);
    QCOMPARE(page_->Tabs()->count(), 2);
    QCOMPARE(page_->SearchNoteLabel()->text(), QString("No file name contains \u201Cno such name\u201D."));
    QVERIFY(page_->SearchNoteLabel()->isVisible());
    page_->SearchEdit()->setText("img_000");
    QTest::mouseClick(page_->SearchButton(), Qt::LeftButton);
    QCOMPARE(page_->Tabs()->count(), 3);
    const std::uint32_t lowerHits = page_->Views().Search()->HitCount();
    QCOMPARE(page_->SearchNoteLabel()->text(),
             QString("%1 file names contain \u201Cimg_000\u201D.").arg(lowerHits));
    page_->SearchEdit()->setText("IMG_000");
    QTest::mouseClick(page_->SearchButton(), Qt::LeftButton);
    QCOMPARE(page_->Views().Search()->HitCount(), lowerHits);
    QCOMPARE(page_->Tabs()->count(), 3);
    QCOMPARE(page_->Tabs()->tabText(2), QString("Searched"));
    QCOMPARE(page_->Tabs()->currentIndex(), 2);
    CFileSelectCtrlContainer* searched = page_->Container(kSearchViewMode);
    QVERIFY(searched->isVisible());
    // The hits are the names that hold the text (deleted files found by FAT lost their first letter).
    const QStringList hits = ListedNames(searched);
    QVERIFY(hits.contains("IMG_0001.JPG") && hits.contains("IMG_0008.JPG"));
    for (const QString& hit : hits)
      QVERIFY2(hit.contains("IMG_000", Qt::CaseInsensitive), qPrintable(hit));

    // Searching again without hits removes the tab: the first tab shows, and the searched view's tree
    // and list are empty before its folders go (ASan and TSan runs catch any later use).
    page_->SearchEdit()->setText("still no such name");
    QTest::keyClick(page_->SearchEdit(), Qt::Key_Return);
    QCOMPARE(page_->Tabs()->count(), 2);
    QCOMPARE(page_->Tabs()->currentIndex(), 0);
    QVERIFY(page_->Container(kFolderViewMode)->isVisible());
    QCOMPARE(searched->TreeModel()->rowCount(), 0);
    QCOMPARE(searched->ListModel()->rowCount(), 0);
    QVERIFY(page_->Views().Search() == nullptr);
    searched->Tree()->viewport()->repaint();
    searched->Details()->viewport()->repaint();
  }

  // A card of mixed types: every type sits under its kind in "Type" (audio under Multimedia, WebP and
  // HEIC under Picture, JSON and Markdown under Office), only the unknown type among "Other Files";
  // a click on a category lists its files; the search finds mixed-case names in any case.
  void TypeViewFilesEveryKindAndListsACategory() {
    const std::string music = folder_.filePath("music.img").toStdString();
    if (!std::filesystem::exists(music))
      std::filesystem::copy_file(test::FixturePath("music/music_card.img"), music);
    Scan(music);
    page_->Tabs()->setCurrentIndex(1);
    const CCategoryView* category = page_->Views().Category();
    struct Kind {
      const char* extension;
      const char* category;
    };
    for (const Kind& k : {Kind{".WAV", "Multimedia"}, Kind{".M4A", "Multimedia"}, Kind{".OPUS", "Multimedia"},
                          Kind{".MP3", "Multimedia"}, Kind{".JPG", "Picture"}, Kind{".WEBP", "Picture"},
                          Kind{".HEIC", "Picture"}, Kind{".JSON", "Office"}, Kind{".MD", "Office"}}) {
      CFileSystemNode* folder = category->ExtensionFolder(k.extension);
      QVERIFY2(folder, k.extension);
      QCOMPARE(QString(folder->parent->properties->GetName()), QString(k.category));
    }
    CFileSelectCtrlContainer* types = page_->Container(kCategoryViewMode);
    // The category's own row in the tree lists every file of its extension folders.
    CFileNode* multimedia = category->ExtensionFolder(".WAV")->parent;
    types->Tree()->setCurrentIndex(types->TreeModel()->IndexOf(multimedia));
    const QStringList audio = ListedNames(types);
    for (const char* name : {"Track01.wav", "Track02.m4a", "Voice_Memo.opus", "Song.mp3"})
      QVERIFY2(audio.contains(name), name);
    for (const QString& name : audio)
      QVERIFY2(QRegularExpression("\\.(wav|m4a|opus|mp3|ogg|mp4)$", QRegularExpression::CaseInsensitiveOption)
                   .match(name)
                   .hasMatch(),
               qPrintable(name));
    QVERIFY(category->OtherFiles());
    page_->OpenFolder(category->OtherFiles());
    const QStringList others = ListedNames(types);
    QVERIFY(others.contains("backup.xyz"));
    for (const char* known : {"Track01.wav", "Track02.m4a", "Voice_Memo.opus", "img_502.webp", "Img_503.heic",
                              "playlist.json", "README.md"})
      QVERIFY2(!others.contains(known), known);

    page_->SearchEdit()->setText("img_50");
    QTest::keyClick(page_->SearchEdit(), Qt::Key_Return);
    const QStringList hits = ListedNames(page_->Container(kSearchViewMode));
    for (const char* name : {"IMG_501.jpg", "img_502.webp", "Img_503.heic"})
      QVERIFY2(hits.contains(name), name);
  }

  void ColumnSortIsAStrictWeakOrder() {
    CFileSelectCtrlContainer* files = page_->Container(kFolderViewMode);
    page_->OpenFolder(FolderHolding("IMG_0001.JPG"));
    CFileListModel* model = files->ListModel();
    QVERIFY(model->rowCount() >= 10);
    auto sizes = [&] {
      std::vector<std::uint64_t> s;
      for (int row = 0; row < model->rowCount(); ++row)
        s.push_back(model->NodeAt(row)->properties->GetSize());
      return s;
    };
    ClickHeaderSection(files, static_cast<int>(ListColumn::kSize));
    std::vector<std::uint64_t> up = sizes();
    QVERIFY(std::is_sorted(up.begin(), up.end()));
    QCOMPARE(files->Header()->sortIndicatorSection(), static_cast<int>(ListColumn::kSize));
    ClickHeaderSection(files, static_cast<int>(ListColumn::kSize));
    std::vector<std::uint64_t> down = sizes();
    QVERIFY(std::is_sorted(down.rbegin(), down.rend()));
    // "Date Created" orders by the modification times; files without one come after the others.
    ClickHeaderSection(files, static_cast<int>(ListColumn::kDateCreated));
    FileTime last = 0;
    bool unknown = false;
    for (int row = 0; row < model->rowCount(); ++row) {
      const IFileProperties& p = *model->NodeAt(row)->properties;
      if (!(p.GetValidFields() & valid_field::kModificationTime)) {
        unknown = true;
        continue;
      }
      QVERIFY(!unknown);
      FileTime t = 0;
      QVERIFY(*p.GetModificationTime(&t) >= last);
      last = *p.GetModificationTime(&t);
    }
    // The header's check box section sorts nothing.
    const std::vector<CFileNode*> before = page_->Views().Current().Files();
    ClickHeaderSection(files, 0);
    QCOMPARE(page_->Views().Current().Files(), before);
  }

  void ThumbnailsComeFromTheWorkerAndStaleOnesAreDropped() {
    WatchedDecoder decoder;
    page_->SetPictureDecoder(&decoder);
    page_->Tabs()->setCurrentIndex(1);
    CFileSelectCtrlContainer* types = page_->Container(kCategoryViewMode);
    page_->OpenFolder(page_->Views().Category()->ExtensionFolder(".JPG"));
    // Every picture reaches the model on the user-interface thread.
    bool offThread = false;
    connect(
        types->ListModel(), &QAbstractItemModel::dataChanged, this,
        [&] { offThread = offThread || QThread::currentThread() != qApp->thread(); }, Qt::DirectConnection);
    QTest::mouseClick(page_->ThumbnailSwitch(), Qt::LeftButton);
    QVERIFY(types->Thumbnails()->isVisible());
    const int jpgs = types->ListModel()->rowCount();
    QTRY_COMPARE_WITH_TIMEOUT(types->ListModel()->ThumbnailCount(), jpgs, 20000);
    QVERIFY(decoder.calls.load() >= jpgs);
    QVERIFY(!decoder.onUiThread.load());
    QVERIFY(!offThread);
    const QVariant picture = types->ListModel()->data(
        types->ListModel()->index(0, static_cast<int>(ListColumn::kName)), Qt::DecorationRole);
    QVERIFY(picture.canConvert<QPixmap>());
    QVERIFY(qvariant_cast<QPixmap>(picture).width() <= int(CThumbnailWorker::kSide));

    // A picture made for an earlier fill of the list is dropped.
    const std::uint64_t old = page_->Views().List(kCategoryViewMode).Generation();
    page_->OpenFolder(page_->Views().Category()->ExtensionFolder(".PNG"));
    types->StopThumbnails();
    const int dropped = types->DroppedThumbnails();
    Thumbnail stale;
    stale.width = stale.height = 1;
    stale.argb = {0xff00ff00u};
    types->TakeThumbnail(old, 0, stale);
    QCOMPARE(types->DroppedThumbnails(), dropped + 1);
    QCOMPARE(types->ListModel()->ThumbnailCount(), 0);
    QTest::mouseClick(page_->ThumbnailSwitch(), Qt::LeftButton);
    QVERIFY(types->Details()->isVisible());
    page_->SetPictureDecoder(nullptr);
  }

  // The card with 2 KiB of noise (no marker byte) in the middle of one photo's compressed data: its
  // carved copy fails the JPEG check, while the file system's entry for it stays unchecked.
  std::string DamagedCard() {
    const std::string damaged = folder_.filePath("damaged.img").toStdString();
    if (std::filesystem::exists(damaged))
      return damaged;
    QByteArray image = ReadAll(QString::fromStdString(card_));
    const QByteArray photo = ReadAll(QString::fromStdString(test::FixturePath("card/truth/IMG_0003.JPG")));
    const qsizetype at = image.indexOf(photo);
    if (photo.isEmpty() || at < 0)
      return {};
    for (qsizetype i = 0; i < 2048; ++i)
      image[at + photo.size() / 2 + i] = static_cast<char>((i * 37 + 11) % 255);
    QFile out(QString::fromStdString(damaged));
    if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size())
      return {};
    return damaged;
  }

  // The row of the list whose file is damaged, or -1.
  static int DamagedRow(CFileListModel* model) {
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->NodeAt(row)->properties->GetCondition().IsDamaged())
        return row;
    return -1;
  }

  // "Show carved copies": off at first, the copies counted in the totals; ticked, the carved finds come
  // back as their own root with the damaged photo among them, shown in the "State" and "Condition"
  // columns, sorted first by condition, counted in "Type" and marked among the thumbnails; saved, the
  // summary names it; cleared, the copies go again.
  void CarvedCopiesConditionsAndTheSummary() {
    const std::string damaged = DamagedCard();
    QVERIFY(!damaged.empty());
    Scan(damaged);
    QCheckBox* box = page_->CopiesBox();
    QVERIFY(box->isVisible() && box->isEnabled() && !box->isChecked());
    QCOMPARE(page_->RootNames(), QStringList{"Found Files(2)"});
    const std::uint64_t leftOut = wizard_->Flow().CopiesLeftOut();
    QVERIFY(leftOut >= 10);
    QVERIFY2(wizard_->StatusText().contains("(" + QString::number(leftOut) + " copies left out)"),
             qPrintable(wizard_->StatusText()));
    const std::uint32_t listedFiles = page_->Views().Statistics().totalFiles;

    // The file system's files: existing and deleted, sorted by state.
    CFileSelectCtrlContainer* files = page_->Container(kFolderViewMode);
    page_->OpenFolder(FolderHolding("IMG_0001.JPG"));
    CFileListModel* model = files->ListModel();
    auto column = [&](ListColumn c) {
      QStringList texts;
      for (int row = 0; row < model->rowCount(); ++row)
        texts << model->data(model->index(row, static_cast<int>(c)), Qt::DisplayRole).toString();
      return texts;
    };
    ClickHeaderSection(files, static_cast<int>(ListColumn::kState));
    const QStringList states = column(ListColumn::kState);
    QCOMPARE(states.count("Deleted"), 2);
    QCOMPARE(states.count("Existing"), states.size() - 2);
    QCOMPARE(states.last(), QString("Deleted"));
    QCOMPARE(files->Header()->sortIndicatorSection(), static_cast<int>(ListColumn::kState));
    // The file system's copy of the noisy photo, copied on from its first cluster, is judged by the carved
    // find of its very bytes: damaged too.
    QVERIFY(DamagedRow(model) >= 0);

    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(box->isChecked());
    QCOMPARE(page_->RootNames(), (QStringList{"Found Files(1)", "Found Files(2)"}));
    QCOMPARE(wizard_->Flow().CopiesLeftOut(), 0u);
    QCOMPARE(page_->Views().Statistics().totalFiles, listedFiles + leftOut);
    QVERIFY2(!wizard_->StatusText().contains("left out"), qPrintable(wizard_->StatusText()));

    // The carved photos: the damaged one is listed as such, with its problem as the tip, and comes first
    // when sorted by condition.
    CFileNode* photos = nullptr;
    WalkTree(page_->Root(), [&](CFileNode* n) {
      if (!photos && n->IsFile() && n->properties->GetCondition().IsDamaged())
        photos = n->parent;
    });
    QVERIFY(photos);
    page_->OpenFolder(photos);
    ClickHeaderSection(files, static_cast<int>(ListColumn::kCondition));
    QCOMPARE(DamagedRow(model), 0);
    const QStringList conditions = column(ListColumn::kCondition);
    QCOMPARE(conditions.count("Damaged"), 1);
    QCOMPARE(conditions.count("Intact"), conditions.size() - 1);
    QCOMPARE(column(ListColumn::kState), QStringList(conditions.size(), "Carved"));
    const QModelIndex cell = model->index(0, static_cast<int>(ListColumn::kCondition));
    QVERIFY2(model->data(cell, Qt::ToolTipRole).toString().startsWith("Damaged:\nJPEG data corrupt"),
             qPrintable(model->data(cell, Qt::ToolTipRole).toString()));
    QVERIFY(!qvariant_cast<QIcon>(model->data(cell, Qt::DecorationRole)).isNull());
    ClickHeaderSection(files, static_cast<int>(ListColumn::kCondition));
    QCOMPARE(DamagedRow(model), model->rowCount() - 1);

    // "Type" counts the JPG files and the damaged among them.
    page_->Tabs()->setCurrentIndex(1);
    CFileSelectCtrlContainer* types = page_->Container(kCategoryViewMode);
    CFileNode* jpg = page_->Views().Category()->ExtensionFolder(".JPG");
    page_->OpenFolder(jpg);
    const QModelIndex count = types->TreeModel()->IndexOf(jpg).siblingAtColumn(1);
    QCOMPARE(count.data(Qt::DisplayRole).toString(), QString::number(types->ListModel()->rowCount()));
    QCOMPARE(count.data(CNodeTreeModel::kDamagedRole).toULongLong(), 2u);
    QVERIFY2(count.data(Qt::ToolTipRole).toString().contains("2 damaged"),
             qPrintable(count.data(Qt::ToolTipRole).toString()));

    // Among the thumbnails the damaged photo's picture is framed in red.
    page_->Views().Current().SortByColumn(ListColumn::kCondition);
    types->Reload();
    QTest::mouseClick(page_->ThumbnailSwitch(), Qt::LeftButton);
    const int jpgs = types->ListModel()->rowCount();
    QTRY_COMPARE_WITH_TIMEOUT(types->ListModel()->ThumbnailCount(), jpgs, 20000);
    auto corner = [&](int row) {
      const QVariant picture = types->ListModel()->data(
          types->ListModel()->index(row, static_cast<int>(ListColumn::kName)), Qt::DecorationRole);
      return qvariant_cast<QPixmap>(picture).toImage().pixelColor(1, 1);
    };
    QCOMPARE(DamagedRow(types->ListModel()), 0);
    QCOMPARE(corner(0), QColor(0xc8, 0x37, 0x2d));
    QCOMPARE(corner(1), QColor(0xc8, 0x37, 0x2d));
    QVERIFY(corner(2) != QColor(0xc8, 0x37, 0x2d));
    QTest::mouseClick(page_->ThumbnailSwitch(), Qt::LeftButton);

    // Saved, the summary counts the damaged file and says why it is damaged.
    QVERIFY(types->ListModel()->setData(types->ListModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(types->ListModel()->setData(types->ListModel()->index(2, 0), Qt::Checked, Qt::CheckStateRole));
    QTemporaryDir out;
    wizard_->SetFolderChooser([&] { return out.path(); });
    std::optional<SaveSummary> summary;
    wizard_->SetSummaryShower([&](const SaveSummary& s) { summary = s; });
    QTest::mouseClick(wizard_->Button(Cpage::kNext), Qt::LeftButton);
    QVERIFY(summary.has_value());
    QCOMPARE(summary->written, 2u);
    QCOMPARE(summary->damaged.size(), std::size_t{1});
    QVERIFY(summary->damaged[0].reason.starts_with("JPEG data corrupt"));
    QVERIFY2(QString::fromStdString(summary->Headline()).endsWith(", 1 of them damaged."),
             summary->Headline().c_str());

    // Cleared, the copies are left out again and the file system's ticks stay.
    page_->Tabs()->setCurrentIndex(0);
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!box->isChecked());
    QCOMPARE(page_->RootNames(), QStringList{"Found Files(2)"});
    QCOMPARE(page_->Views().Statistics().totalFiles, listedFiles);
    QCOMPARE(wizard_->Flow().CopiesLeftOut(), leftOut);
    QVERIFY(wizard_->StatusText().contains("copies left out"));
  }

  // Beside each folder its files; the result folders say what they hold.
  void FolderCountsAndTips() {
    CNodeTreeModel* folders = page_->Container(kFolderViewMode)->TreeModel();
    CFileNode* photos = FolderHolding("IMG_0001.JPG");
    const QModelIndex count = folders->IndexOf(photos).siblingAtColumn(1);
    QCOMPARE(count.data(Qt::DisplayRole).toString(), QString::number(page_->Views().Statistics().totalFiles));
    const QModelIndex root = folders->index(0, 0);
    QCOMPARE(root.siblingAtColumn(1).data(Qt::DisplayRole).toString(),
             count.data(Qt::DisplayRole).toString());
    struct Tip {
      const char* folder;
      const char* says;
    };
    for (const Tip& t : {Tip{"Found Files(2)", "What one file system found"},
                         Tip{"Unnormal Files", "Files whose folder lost its place in the tree"}}) {
      CFileNode* found = nullptr;
      for (const FolderViewItem& item : page_->Views().FolderItems())
        if (std::string_view(item.node->properties->GetName()) == t.folder)
          found = item.node;
      QVERIFY2(found, t.folder);
      const QString tip = folders->IndexOf(found).data(Qt::ToolTipRole).toString();
      QVERIFY2(tip.contains(t.says) && tip.contains(" files"), qPrintable(tip));
    }
    // A folder of the card's own keeps its name as the tip, with its count.
    QVERIFY(folders->IndexOf(photos).data(Qt::ToolTipRole).toString().startsWith("100KORVX"));

    // A save that finds a file damaged (as an unreadable sector does) updates the counts of "Type".
    CFileNode* gif = page_->Views().Category()->ExtensionFolder(".GIF");
    CNodeTreeModel* types = page_->Container(kCategoryViewMode)->TreeModel();
    const QModelIndex gifs = types->IndexOf(gif).siblingAtColumn(1);
    QCOMPARE(gifs.data(CNodeTreeModel::kDamagedRole).toULongLong(), 0u);
    CFileNode* file = nullptr;
    WalkTree(page_->Root(), [&](CFileNode* n) {
      if (!file && n->IsFile() && n->groupNode == gif)
        file = n;
    });
    QVERIFY(file);
    ConditionReport unread;
    unread.Damage("unreadable sectors: 1");
    file->properties->SetCondition(unread);
    page_->RefreshConditions();
    QCOMPARE(gifs.data(CNodeTreeModel::kDamagedRole).toULongLong(), 1u);
    QVERIFY(gifs.data(Qt::ToolTipRole).toString().contains("1 damaged"));
  }

  void CheckedFilesAreSavedAsOnTheCard() {
    // Nothing checked: the message, and no folder is asked.
    bool asked = false;
    QTemporaryDir out;
    wizard_->SetFolderChooser([&] {
      asked = true;
      return out.path();
    });
    QTest::mouseClick(wizard_->Button(Cpage::kNext), Qt::LeftButton);
    QCOMPARE(prompts_.told, std::vector<std::string>{"Please tick the files you want to save."});
    QVERIFY(!asked);

    // The header check box checks every listed file, and the totals follow.
    CFileSelectCtrlContainer* files = page_->Container(kFolderViewMode);
    page_->OpenFolder(FolderHolding("IMG_0001.JPG"));
    ClickHeaderSection(files, 0);
    QCOMPARE(page_->Views().Current().HeaderState(), kChecked);
    const TreeStatistics stats = page_->Views().Statistics();
    QCOMPARE(stats.checkedFiles, static_cast<std::uint32_t>(page_->Views().Current().Files().size()));
    QVERIFY(wizard_->StatusText().endsWith(" in " + QString::number(stats.checkedFiles) + " files"));
    QVERIFY(!wizard_->StatusText().endsWith("Selected 0 in 0 files"));
    // One click on a file's check box unchecks it; a second checks it again.
    const QModelIndex firstCheck = files->ListModel()->index(0, 0);
    QVERIFY(files->ListModel()->setData(firstCheck, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(page_->Views().Current().HeaderState(), kPartlyChecked);
    QVERIFY(files->ListModel()->setData(firstCheck, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(page_->Views().Statistics().checkedFiles, stats.checkedFiles);

    // Then everything, through the check box of the tree's root: a root partly checked becomes checked.
    QVERIFY(files->ListModel()->setData(firstCheck, Qt::Unchecked, Qt::CheckStateRole));
    CNodeTreeModel* folders = files->TreeModel();
    QVERIFY(folders->setData(folders->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    const TreeStatistics all = page_->Views().Statistics();
    QCOMPARE(all.checkedFiles, all.totalFiles);

    // When the save is over its summary says what was written and where, and "Open folder" opens the
    // output folder.
    QString headline;
    QStringList details;
    QString opened;
    wizard_->SetSummaryShower([&](const SaveSummary& summary) {
      CSaveSummaryDlg dialog(summary, wizard_);
      dialog.SetFolderOpener([&](const QString& folder) {
        opened = folder;
        return true;
      });
      dialog.show();
      headline = dialog.Headline()->text();
      for (int i = 0; i < dialog.DetailList()->count(); ++i)
        details << dialog.DetailList()->item(i)->text();
      QVERIFY(dialog.CloseButton()->isDefault());
      QTest::mouseClick(dialog.OpenFolderButton(), Qt::LeftButton);
    });
    QTest::mouseClick(wizard_->Button(Cpage::kNext), Qt::LeftButton);
    QVERIFY(asked);
    QCOMPARE(wizard_->LastSaveResult(), 1u);
    QCOMPARE(headline, QString("%1 files saved (%2).")
                           .arg(all.checkedFiles)
                           .arg(QString::fromStdString(SizeText(all.checkedBytes))));
    QCOMPARE(details, QStringList{"They are in " + out.filePath("Recovered Files") + "."});
    QCOMPARE(opened, out.filePath("Recovered Files"));
    QVERIFY(page_->SearchEdit()->isVisible());
    // Every file of the card (deleted ones included, under whatever name they were found) came back
    // byte for byte.
    QSet<QByteArray> saved;
    int count = 0;
    for (QDirIterator it(out.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); ++count)
      saved.insert(ReadAll(it.next()));
    QCOMPARE(count, static_cast<int>(all.checkedFiles));
    const QDir truth(QString::fromStdString(test::FixturePath("card/truth")));
    QCOMPARE(truth.entryList(QDir::Files).size(), 11);
    for (const QString& name : truth.entryList(QDir::Files))
      QVERIFY2(saved.contains(ReadAll(truth.filePath(name))), qPrintable(name));
  }

  // A folder where nothing can be written is refused before the save starts, with the system's reason:
  // a file chosen as the folder, a read-only file system, a drive too small for the checked files.
  void SaveIsRefusedBeforeWritingWhereItCannotBe() {
    CNodeTreeModel* folders = page_->Container(kFolderViewMode)->TreeModel();
    QVERIFY(folders->setData(folders->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    const std::uint64_t bytes = page_->Views().Statistics().checkedBytes;
    QVERIFY(bytes > 64 * 1024);
    QTemporaryDir out;
    const std::string base = out.path().toStdString();
    std::ofstream(base + "/plain.txt") << "not a folder";
    std::filesystem::create_directories(base + "/ro");
    std::filesystem::create_directories(base + "/small");
    const testing::ScopedTmpfs readOnly(base + "/ro", "size=1m", true);
    const testing::ScopedTmpfs small(base + "/small", "size=64k");
    struct Case {
      const char* folder;
      bool mounted;
      QString reason;
    };
    const Case cases[] = {
        {"plain.txt", true, "Not a directory"},
        {"ro", readOnly.Mounted(), "Read-only file system"},
        {"small", small.Mounted(), "the chosen files need " + QString::fromStdString(SizeText(bytes))},
    };
    int summaries = 0;
    wizard_->SetSummaryShower([&](const SaveSummary&) { ++summaries; });
    for (const Case& c : cases) {
      if (!c.mounted) {
        qInfo("skipped %s: cannot mount a tmpfs", c.folder);
        continue;
      }
      const QString folder = out.filePath(c.folder);
      wizard_->SetFolderChooser([&] { return folder; });
      prompts_.told.clear();
      QTest::mouseClick(wizard_->Button(Cpage::kNext), Qt::LeftButton);
      QCOMPARE(prompts_.told.size(), std::size_t{1});
      const QString told = QString::fromStdString(prompts_.told[0]);
      QVERIFY2(told.startsWith("The files cannot be saved there: ") && told.contains(c.reason) &&
                   told.endsWith("Nothing was written."),
               qPrintable(told));
      QVERIFY2(!QFileInfo::exists(folder + "/Recovered Files"), c.folder);
    }
    QCOMPARE(summaries, 0);
    QCOMPARE(wizard_->LastSaveResult(), 0u);
    QVERIFY(page_->SearchEdit()->isEnabled());
  }

  void DoubleClickPreviewsAFileAndOpensAFolder() {
    std::vector<CFileNode*> previewed;
    std::size_t at = SIZE_MAX;
    page_->SetPreviewOpener([&](std::vector<CFileNode*> files, std::size_t index) {
      previewed = std::move(files);
      at = index;
    });
    CFileSelectCtrlContainer* files = page_->Container(kFolderViewMode);
    CFileNode* dcim = FolderHolding("IMG_0001.JPG");
    page_->OpenFolder(dcim->parent);
    const int row = files->ListModel()->RowOf(dcim);
    QVERIFY(row >= 0);
    files->Details()->scrollTo(files->ListModel()->index(row, 1));
    // A folder opens in the tree and lists its files.
    DoubleClick(files->Details(), files->ListModel()->index(row, 1));
    QCOMPARE(page_->Views().Current().Shown(), dcim);
    QVERIFY(at == SIZE_MAX);
    // A file opens the preview with the whole list and its place in it.
    files->Details()->scrollToTop();
    DoubleClick(files->Details(), files->ListModel()->index(2, 1));
    QCOMPARE(at, std::size_t{2});
    QCOMPARE(previewed, page_->Views().Current().Files());
  }

  void AbandonAsksAndEmptiesThePage() {
    prompts_.answers = {false};
    QTest::mouseClick(wizard_->Button(Cpage::kBack), Qt::LeftButton);
    QCOMPARE(prompts_.asked.back(), std::string(wizard_text::kAbandon));
    QCOMPARE(wizard_->CurrentPage(), int(kPageFiles));
    QVERIFY(page_->Root() != nullptr);
    page_->SearchEdit()->setText("IMG");
    QTest::mouseClick(page_->SearchButton(), Qt::LeftButton);
    QCOMPARE(page_->Tabs()->count(), 3);
    QTest::mouseClick(page_->ThumbnailSwitch(), Qt::LeftButton);
    prompts_.answers = {true};
    QTest::mouseClick(wizard_->Button(Cpage::kBack), Qt::LeftButton);
    QCOMPARE(wizard_->CurrentPage(), int(kPageDevices));
    QVERIFY(page_->Root() == nullptr);
    QCOMPARE(page_->Tabs()->count(), 0);
    QVERIFY(page_->SearchEdit()->text().isEmpty());
    for (ViewMode mode : {kFolderViewMode, kCategoryViewMode, kSearchViewMode}) {
      QCOMPARE(page_->Container(mode)->TreeModel()->rowCount(), 0);
      QCOMPARE(page_->Container(mode)->ListModel()->rowCount(), 0);
      QVERIFY(!page_->Container(mode)->ThumbnailsRunning());
    }
  }

  void AMillionFilesStayResponsive() {
#ifdef KORVEX_SANITIZED
    QSKIP("timed over a million files only without sanitizers");
#else
    // The benchmark's tree, and one more folder of 100,000 files.
    CFileSystemNode* root = bench::BuildTree();
    CFileNode* big = bench::AddNode(root->firstChild, "Big", file_attr::kDirectory, 0, 1);
    char name[64];
    for (int i = 0; i < 100'000; ++i) {
      std::snprintf(name, sizeof name, "P%07d.JPG", (i * 7919) % 100'000);
      bench::AddNode(big, name, file_attr::kArchive, 1000 + (i * 31) % 9000, 5);
    }
    ComputeTotals(root, root);
    QElapsedTimer timer;
    auto lap = [&](const char* what) {
      const qint64 ms = timer.restart();
      qInfo("%s: %lld ms", what, ms);
      return ms;
    };
    wizard_->Flow().WaitForSave();
    CFileFoundPage page(nullptr);
    page.resize(830, 480);
    page.show();
    timer.start();
    page.SetTree(root, nullptr);
    QCoreApplication::processEvents();
    const qint64 open = lap("open the page (folder and category views)");
    page.OpenFolder(big);
    QCoreApplication::processEvents();
    const qint64 list = lap("list the folder of 100,000 files");
    QCOMPARE(page.Views().Current().Files().size(), std::size_t{100'000});
    ClickHeaderSection(page.Container(kFolderViewMode), static_cast<int>(ListColumn::kSize));
    QCoreApplication::processEvents();
    const qint64 sort = lap("sort it by size");
    ClickHeaderSection(page.Container(kFolderViewMode), 0);
    QCoreApplication::processEvents();
    const qint64 check = lap("check all of it");
    QCOMPARE(page.Views().Statistics().checkedFiles, 100'000u);
    page.Tabs()->setCurrentIndex(1);
    page.OpenFolder(page.Views().Category()->ExtensionFolder(".JPG"));
    QCoreApplication::processEvents();
    const qint64 type = lap("switch to Type and list the 325,000 JPG files");
    ClickHeaderSection(page.Container(kCategoryViewMode), 0);
    QCoreApplication::processEvents();
    const qint64 checkType = lap("check all of them in the Type view");
    page.Tabs()->setCurrentIndex(0);
    QCoreApplication::processEvents();
    const qint64 back = lap("switch back to Files");
    page.SearchEdit()->setText("IMG_00");
    QTest::mouseClick(page.SearchButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    const qint64 search = lap("search and show Searched");
    page.SetTree(nullptr, nullptr);
    lap("close the page");
    ReleaseTree(root);
    // Each step takes well under a second on an idle machine (the figures above); the bounds leave room
    // for a loaded one and still catch a walk that turns quadratic.
    for (const qint64 ms : {list, sort, check, type, checkType, back, search})
      QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
    QVERIFY2(open < 6000, qPrintable(QString::number(open)));
#endif
  }
};

}  // namespace korvex

QTEST_MAIN(korvex::FoundPageTest)
#include "found_page_test.moc"
