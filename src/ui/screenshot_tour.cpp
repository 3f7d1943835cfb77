// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/screenshot_tour.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>

#include "app/preview_files.h"
#include "app/result_building.h"
#include "model/extension_classification.h"
#include "model/file_node.h"
#include "ui/create_image_dialog.h"
#include "ui/device_analysis_panel.h"
#include "ui/found_page.h"
#include "ui/main_frame.h"
#include "ui/message_pump.h"
#include "ui/pages.h"
#include "ui/preview_dialog.h"
#include "ui/recovering_dialog.h"
#include "ui/save_summary_dialog.h"
#include "ui/scan_dialog.h"
#include "ui/wizard.h"

namespace korvex {

namespace {

// Every question is answered Yes, except the one that would end the tour.
class TourPrompts : public IPrompts {
 public:
  bool AskYesNo(const std::string& text, const std::string&) override { return text != wizard_text::kExit; }
  void Tell(const std::string& text, const std::string&, Icon) override {
    std::fprintf(stderr, "korvex tour: told \"%s\"\n", text.c_str());
  }
};

// The scan dialog on a clock of its own: the tour's card is scanned too fast to show a rate.
class PacedScanDialog : public CSearchDlg {
 public:
  using CSearchDlg::CSearchDlg;
  std::uint64_t now = 0;

 protected:
  std::uint64_t NowMs() override { return now; }
};

// The index of the first target whose name begins with `prefix`, or -1.
int TargetNamed(const CWizardFlow& flow, const std::string& prefix) {
  for (std::size_t i = 0; i < flow.Targets().size(); ++i)
    if (flow.Targets()[i].name.rfind(prefix, 0) == 0)
      return static_cast<int>(i);
  return -1;
}

class Tour {
 public:
  Tour(const QString& outDir, const std::string& stateFolder)
      : out_(outDir), frame_(prompts_, stateFolder), wizard_(*frame_.Wizard()) {}

  int Run() {
    QDir().mkpath(out_);
    frame_.show();
    CQtMessagePump::Pause(300);
    Shot("01-page0-modes");

    // Mode 0: the card's volume, a scan paused early, its partial results, Continue, the full results.
    During([&] { Shot("02-device-analysis"); });
    wizard_.ModePage()->ModeButton(0)->click();
    Expect(wizard_.CurrentPage() == kPageDevices && !wizard_.Flow().Targets().empty(),
           "mode 0 lists the card");
    Shot("03-mode0-page1-devices");
    CreateImageFirst();
    ScanPace();
    wizard_.DevicePage()->Select(0);
    // Paused as soon as the dialog is up: the small card would be scanned before a person could click.
    QObject::connect(
        wizard_.ScanDialog(), &CSearchDlg::runPrepared, &frame_,
        [&] {
          Shot("04-mode0-scan");
          wizard_.ScanDialog()->PauseButton()->click();
          Shot("05-mode0-scan-paused");
        },
        Qt::SingleShotConnection);
    wizard_.Button(Cpage::kNext)->click();
    Expect(wizard_.CurrentPage() == kPageFiles && wizard_.Flow().ScanStopped(),
           "the paused scan shows its results");
    Shot("06-mode0-page3-stopped-scan");
    QObject::connect(
        &wizard_, &Cpage::resultsBuilding, &frame_, [&] { Shot("07-mode0-building-results"); },
        Qt::SingleShotConnection);
    if (wizard_.Flow().ScanStopped())
      wizard_.ScanDialog()->ContinueButton()->click();
    Expect(wizard_.CurrentPage() == kPageFiles && !wizard_.Flow().ScanStopped(),
           "Continue finishes the scan");
    Expect(wizard_.Flow().FoundTree() && CountFiles(wizard_.Flow().FoundTree()) > 0,
           "the card's files are found");
    Shot("08-mode0-page3-found-files");
    FoundFilesViews();
    wizard_.Flow().WaitForSave();
    ShootPreview(".jpg", {{CFilePreViewDlg::kTabImage, "08e-preview-photo-image"}});

    // Saving: everything ticked, the recovering dialog caught while it runs.
    QTemporaryDir saveTo;
    wizard_.Flow().WaitForSave();
    CNodeTreeModel* folders = wizard_.FilesPage()->Container(kFolderViewMode)->TreeModel();
    folders->setData(folders->index(0, 0, folders->index(0, 0)), Qt::Checked, Qt::CheckStateRole);
    wizard_.SetFolderChooser([&] { return saveTo.path(); });
    wizard_.SetSummaryShower([&](const SaveSummary& summary) {
      CSaveSummaryDlg dialog(summary, &frame_);
      dialog.show();
      CQtMessagePump::Pause(100);
      Shot("09a-save-summary", &dialog);
    });
    QObject::connect(
        &wizard_, &Cpage::saveStarting, &frame_, [&] { Shot("09-recovering"); }, Qt::SingleShotConnection);
    wizard_.Button(Cpage::kNext)->click();
    Expect(wizard_.LastSaveResult() == 1, "the checked files are saved");
    wizard_.Button(Cpage::kReturnToMain)->click();
    Expect(wizard_.CurrentPage() == kPageScanMode, "return to the main page");

    // Mode 1: the wiped drive, its partitions on page 2, one of them opened.
    wizard_.ModePage()->ModeButton(1)->click();
    Expect(wizard_.Flow().Targets().size() >= 2, "mode 1 lists both drives");
    Shot("10-mode1-page1-drives");
    wizard_.DevicePage()->Select(TargetNamed(wizard_.Flow(), "wiped.img"));
    During([&] { Shot("11-mode1-scan"); });
    wizard_.Button(Cpage::kNext)->click();
    Expect(wizard_.CurrentPage() == kPagePartitionList && wizard_.Flow().Partitions().size() > 1,
           "the lost partitions are listed");
    Shot("12-mode1-page2-partitions");
    wizard_.PartitionPage()->Tick(0, true);
    wizard_.PartitionPage()->NextButton()->click();
    Expect(wizard_.CurrentPage() == kPageFiles, "a lost partition opens");
    Shot("13-mode1-page3-found-files");
    wizard_.Flow().WaitForSave();
    ShootPreview(".txt", {{CFilePreViewDlg::kTabText, "13a-preview-text-text"},
                          {CFilePreViewDlg::kTabHex, "13b-preview-text-hex"}});
    wizard_.Button(Cpage::kReturnToMain)->click();

    // Mode 2: the states the two scans saved; the newest is loaded.
    wizard_.ModePage()->ModeButton(2)->click();
    Expect(!wizard_.Flow().Targets().empty(), "mode 2 lists the saved states");
    Shot("14-mode2-page1-states");
    wizard_.DevicePage()->Select(0);
    QObject::connect(
        &wizard_, &Cpage::stateLoading, &frame_, [&] { Shot("15-mode2-restore"); }, Qt::SingleShotConnection);
    wizard_.Button(Cpage::kNext)->click();
    Expect(wizard_.CurrentPage() == kPagePartitionList || wizard_.CurrentPage() == kPageFiles,
           "a state loads");
    Shot("16-mode2-loaded-state");
    // A larger window: the lists and their columns take the room.
    frame_.resize(1180, 760);
    CQtMessagePump::Pause(200);
    Shot("17-resized-window");
    frame_.resize(CMainFrame::kWidth, CMainFrame::kHeight);
    const int pictures = static_cast<int>(QDir(out_).entryList({"*.png"}).size());
    Expect(pictures == 31, "one picture per page and dialog");
    return failures_ ? 1 : 0;
  }

 private:
  // "Create a disk image first…" on the first card: the panel while it copies, then the list with the
  // copy selected; the copy is removed again with "Remove image".
  void CreateImageFirst() {
    QTemporaryDir copies;
    const QString copy = copies.filePath("card-rescued.img");
    wizard_.SetImageDestinationChooser([&] { return copy; });
    wizard_.DevicePage()->Select(0);
    QObject::connect(
        wizard_.ImagingDialog(), &CCreateImageDlg::statusShown, &frame_,
        [&] {
          Expect(wizard_.ImagingDialog()->isVisible(), "the copy's panel is up while it runs");
          Shot("03a-create-image");
        },
        Qt::SingleShotConnection);
    wizard_.DevicePage()->CreateImageButton()->click();
    const auto listed = wizard_.Flow().FirstTargetOfImage(copy.toStdString());
    Expect(wizard_.LastImaging().kind == ImagingOutcome::Kind::kFinished && listed &&
               wizard_.DevicePage()->SelectedIndex() == static_cast<int>(*listed),
           "the copy is listed and selected");
    Shot("03b-devices-with-copy");
    wizard_.DevicePage()->RemoveImageButton()->click();
    Expect(!wizard_.Flow().FirstTargetOfImage(copy.toStdString()), "Remove image takes the copy away");
  }

  // The scan dialog as a long scan shows it: 40% of a 32 GiB card after 3 minutes 20 seconds.
  void ScanPace() {
    PacedScanDialog dialog(prompts_, &wizard_);
    dialog.setGeometry(wizard_.ScanDialog()->geometry());
    const std::uint64_t sectors = 67'108'864;  // 32 GiB
    dialog.PrepareRun(sectors, 512);
    dialog.SetRange(0, (sectors / 1000) * 6 / 5);
    FoundCounters& found = *dialog.GetFoundCounters();
    found.pictures = 1204;
    found.videos = 37;
    found.documents = 58;
    found.archives = 9;
    found.total = 1342;
    const std::uint64_t blocks = sectors / 1000 * 2 / 5;
    for (std::uint64_t b = 0; b + 1 < blocks; b += 1000)
      dialog.Progress(b, 0);
    dialog.now = 200'000;
    dialog.Progress(blocks - 1, 1);
    dialog.show();
    dialog.raise();
    CQtMessagePump::Pause(100);
    Shot("04a-scan-pace");
  }

  // The found files in each view: a folder of the card in "Files", the JPG files in "Type" and as
  // thumbnails, and the hits of a search in "Searched".
  void FoundFilesViews() {
    CFileFoundPage* page = wizard_.FilesPage();
    CFileNode* pictures = nullptr;
    for (const FolderViewItem& item : page->Views().FolderItems())
      for (CFileNode* c = item.node->firstChild; c && !pictures; c = c->nextSibling)
        if (c->IsFile() && ClassifyExtension(c->properties->GetExtension()) == kTypePicture)
          pictures = item.node;
    Expect(pictures != nullptr, "the card's pictures are found");
    page->OpenFolder(pictures);
    Shot("08a-found-files-view");
    page->Tabs()->setCurrentIndex(1);
    page->OpenFolder(page->Views().Category()->ExtensionFolder(".JPG"));
    Shot("08b-found-type-view");
    page->ThumbnailSwitch()->click();
    const int jpgs = page->CurrentContainer()->ListModel()->rowCount();
    for (int i = 0; i < 100 && page->CurrentContainer()->ListModel()->ThumbnailCount() < jpgs; ++i)
      CQtMessagePump::Pause(50);
    Expect(jpgs > 0 && page->CurrentContainer()->ListModel()->ThumbnailCount() == jpgs, "thumbnails load");
    Shot("08c-found-thumbnails");
    page->ThumbnailSwitch()->click();
    page->SearchEdit()->setText("img");
    page->SearchButton()->click();
    Expect(page->Tabs()->count() == 3, "a search with hits adds its tab, whatever the case");
    Shot("08d-found-searched-view");
    page->SearchEdit()->setText("no such name");
    page->SearchButton()->click();
    Expect(page->Tabs()->count() == 2, "a search without hits removes the tab and says so");
    Shot("08f-found-search-no-hits");
    page->Tabs()->setCurrentIndex(0);
    CarvedCopiesAndConditions();
  }

  // "Show carved copies" ticked: the carved finds of the card come back beside its file system's files,
  // the damaged photo among them, first in the list sorted by condition, then marked among the
  // thumbnails of the "Type" view; then the box is cleared again.
  void CarvedCopiesAndConditions() {
    CFileFoundPage* page = wizard_.FilesPage();
    Expect(page->CopiesBox()->isVisible() && !page->CopiesBox()->isChecked(),
           "the copies box is off at first");
    page->CopiesBox()->click();
    Expect(page->RootNames().size() == 2, "the box brings the carved copies back");
    CFileNode* carved = nullptr;
    WalkTree(wizard_.Flow().FoundTree(), [&](CFileNode* n) {
      if (!carved && n->IsFile() && n->properties->GetCondition().IsDamaged())
        carved = n->parent;
    });
    Expect(carved != nullptr, "the damaged photo is found");
    page->OpenFolder(carved);
    page->Views().Current().SortByColumn(ListColumn::kCondition);
    page->CurrentContainer()->Reload();
    Shot("08g-found-copies-condition");
    page->Tabs()->setCurrentIndex(1);
    page->OpenFolder(page->Views().Category()->ExtensionFolder(".JPG"));
    page->Views().Current().SortByColumn(ListColumn::kCondition);
    page->CurrentContainer()->Reload();
    page->ThumbnailSwitch()->click();
    const int jpgs = page->CurrentContainer()->ListModel()->rowCount();
    for (int i = 0; i < 100 && page->CurrentContainer()->ListModel()->ThumbnailCount() < jpgs; ++i)
      CQtMessagePump::Pause(50);
    Shot("08h-found-damaged-thumbnail");
    page->ThumbnailSwitch()->click();
    page->CopiesBox()->click();
    Expect(page->RootNames().size() == 1, "clearing the box leaves the copies out again");
    page->Tabs()->setCurrentIndex(0);
  }

  // Runs `action` once the next flow waits through the pump (the window is then live and busy).
  void During(
      std::function<void()> action, std::function<bool()> ready = [] { return true; }) {
    QTimer::singleShot(0, &frame_, [this, action, ready] {
      if (!wizard_.Running() || !ready()) {
        During(action, ready);
        return;
      }
      action();
    });
  }

  void Expect(bool ok, const char* what) {
    if (!ok) {
      ++failures_;
      std::fprintf(stderr, "korvex tour: failed: %s\n", what);
    }
  }

  // The preview dialog over the found files whose names end with `suffix`, opened on the first of them:
  // one picture of each tab asked for.
  void ShootPreview(const QString& suffix, const std::vector<std::pair<int, QString>>& tabs) {
    std::vector<CFileNode*> files;
    WalkTree(wizard_.Flow().FoundTree(), [&](CFileNode* node) {
      if (node->IsFile() &&
          QString::fromUtf8(node->properties->GetName()).endsWith(suffix, Qt::CaseInsensitive))
        files.push_back(node);
    });
    Expect(!files.empty(), qPrintable("a " + suffix + " file to preview"));
    if (files.empty())
      return;
    CPreviewFolder folder;
    CFilePreViewDlg dialog(&frame_, wizard_.Flow().SourceDevice(), folder, files, 0);
    dialog.resize(720, 520);
    dialog.show();
    CQtMessagePump::Pause(200);
    for (const auto& [tab, name] : tabs) {
      dialog.Tabs()->setCurrentIndex(tab);
      Shot(name, &dialog);
    }
    dialog.close();
  }

  void Shot(const QString& name, QWidget* window = nullptr) {
    if (!window)
      window = &frame_;
    QApplication::processEvents();
    window->repaint();
    // The window's widgets rendered as they stand (the display server's copy may lag behind a repaint).
    const QPixmap pixmap = window->grab();
    const QString path = out_ + "/" + name + ".png";
    if (!pixmap.save(path))
      Expect(false, qPrintable("cannot write " + path));
  }

  QString out_;
  TourPrompts prompts_;
  CMainFrame frame_;
  Cpage& wizard_;
  int failures_ = 0;
};

}  // namespace

int RunScreenshotTour(const QString& outDir, const std::string& stateFolder) {
  // The tour saves its states apart from the user's own.
  QTemporaryDir states;
  (void)stateFolder;
  Tour tour(outDir, states.path().toStdString());
  return tour.Run();
}

}  // namespace korvex
