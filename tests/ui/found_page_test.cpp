// SPDX-License-Identifier: GPL-3.0-or-later
// The found-files page's real widgets on the offscreen platform over the sample card's scan results:
// the three views and their lists, a search that adds and removes "Searched", sorting by a column,
// thumbnails made on a worker and taken only on the user-interface thread, the header check box and a
// save whose files equal the card's originals, the nothing-checked message, the preview's double click
// and abandoning the results. A timed case checks the page over a tree of 1,000,000 files.
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures.h"
#include "large_tree.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "scripted_prompts.h"
#include "storage/drive_list.h"
#include "ui/found_page.h"
#include "ui/main_frame.h"
#include "ui/pages.h"
#include "ui/picture_decoder.h"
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

  // The lost-file scan of the card, ending on the found files.
  void Scan() {
    platform::DriveTable::Instance().Clear();
    platform::DriveTable::Instance().AddImage(card_, 512);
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

    // A search without hits adds no tab; one with hits adds "Searched" and lists its first page.
    page_->SearchEdit()->setText("no such name");
    QTest::mouseClick(page_->SearchButton(), Qt::LeftButton);
    QCOMPARE(page_->Tabs()->count(), 2);
    page_->SearchEdit()->setText("IMG_000");
    QTest::mouseClick(page_->SearchButton(), Qt::LeftButton);
    QCOMPARE(page_->Tabs()->count(), 3);
    QCOMPARE(page_->Tabs()->tabText(2), QString("Searched"));
    QCOMPARE(page_->Tabs()->currentIndex(), 2);
    CFileSelectCtrlContainer* searched = page_->Container(kSearchViewMode);
    QVERIFY(searched->isVisible());
    // The hits are the names that hold the text (deleted files found by FAT lost their first letter).
    const QStringList hits = ListedNames(searched);
    QVERIFY(hits.contains("IMG_0001.JPG") && hits.contains("IMG_0008.JPG"));
    for (const QString& hit : hits)
      QVERIFY2(hit.contains("IMG_000"), qPrintable(hit));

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

  void CheckedFilesAreSavedAsOnTheCard() {
    // Nothing checked: the message, and no folder is asked.
    bool asked = false;
    QTemporaryDir out;
    wizard_->SetFolderChooser([&] {
      asked = true;
      return out.path();
    });
    QTest::mouseClick(wizard_->Button(Cpage::kNext), Qt::LeftButton);
    QCOMPARE(prompts_.told, std::vector<std::string>{"Please select files you want to save."});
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

    QTest::mouseClick(wizard_->Button(Cpage::kNext), Qt::LeftButton);
    QVERIFY(asked);
    QCOMPARE(wizard_->LastSaveResult(), 1u);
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
    QCOMPARE(prompts_.asked.back(), std::string("Are you sure of abandoning these searched files?"));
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
