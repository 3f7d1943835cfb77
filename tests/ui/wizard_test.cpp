// SPDX-License-Identifier: GPL-3.0-or-later
// The wizard's real widgets on the offscreen platform: the lost-file flow on the sample card through a
// paused scan, Continue and the found files, with the wizard disabled while the scan runs; the
// lost-partition flow on a drive with a wiped table to its partitions; a saved state loaded back; the
// exit question and the recovering panel's cancel.
#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <filesystem>

#include "app/result_building.h"
#include "fixtures.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "scripted_prompts.h"
#include "storage/device.h"
#include "storage/drive_list.h"
#include "ui/found_page.h"
#include "ui/main_frame.h"
#include "ui/pages.h"
#include "ui/recovering_dialog.h"
#include "ui/restore_panel.h"
#include "ui/scan_dialog.h"
#include "ui/wizard.h"

namespace korvex {

class WizardTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir folder_;
  std::string card_, wiped_;

  void AddImages(bool withWiped) {
    auto& table = platform::DriveTable::Instance();
    table.Clear();
    table.AddImage(card_, 512);
    if (withWiped)
      table.AddImage(wiped_, 512);
  }

 private slots:
  void initTestCase() {
    QVERIFY(folder_.isValid());
    card_ = folder_.filePath("card.img").toStdString();
    wiped_ = folder_.filePath("wiped.img").toStdString();
    std::filesystem::copy_file(test::FixturePath("card/sample_card.img"), card_);
    std::filesystem::copy_file(test::FixturePath("lost/wiped.img"), wiped_);
  }

  void cleanup() {
    platform::DriveTable::Instance().Clear();
    ListDrives();
  }

  void LostFilesPausedContinuedAndFound() {
    AddImages(false);
    QTemporaryDir states;
    ScriptedPrompts prompts;
    CMainFrame frame(prompts, states.path().toStdString());
    frame.show();
    Cpage& wizard = *frame.Wizard();
    QCOMPARE(frame.size(), QSize(830, 600));
    QCOMPARE(frame.minimumSize(), QSize(830, 600));
    QVERIFY(frame.maximumSize().width() > 830 && frame.maximumSize().height() > 600);
    QCOMPARE(frame.windowTitle(), QString("Korvex Deza Zizezuzi"));

    QTest::mouseClick(wizard.ModePage()->ModeButton(0), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageDevices));
    QTreeWidget* list = wizard.DevicePage()->List();
    QCOMPARE(list->headerItem()->text(0), QString(" Name"));
    QCOMPARE(list->headerItem()->text(2), QString("Details"));
    // The image is a header row; its volume, under it, is what is scanned.
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("card.img"));
    QCOMPARE(list->topLevelItem(0)->childCount(), 1);
    QCOMPARE(list->topLevelItem(0)->child(0)->text(0), QString("(FAT32)KORVEX CARD"));
    QCOMPARE(wizard.DevicePage()->SelectedIndex(), 0);
    QVERIFY(wizard.Button(Cpage::kRefresh)->isVisible());
    QVERIFY(!wizard.Button(Cpage::kClean)->isVisible());

    // Pause is confirmed in the scan's first moments; while the scan runs the wizard is disabled, and
    // a click on Next dispatched by the pump starts nothing.
    bool disabledWhileRunning = false;
    prompts.answers = {true};
    QObject::connect(
        wizard.ScanDialog(), &CSearchDlg::runPrepared, &frame,
        [&] {
          wizard.ScanDialog()->PauseButton()->click();
          disabledWhileRunning =
              !wizard.DevicePage()->isEnabled() && !wizard.Button(Cpage::kNext)->isEnabled();
          wizard.Button(Cpage::kNext)->click();
        },
        Qt::SingleShotConnection);
    wizard.DevicePage()->Select(0);
    QTest::mouseClick(wizard.Button(Cpage::kNext), Qt::LeftButton);
    QVERIFY(disabledWhileRunning);
    QCOMPARE(prompts.asked, std::vector<std::string>{CSearchDlg::kPauseQuestion});
    QCOMPARE(prompts.captions.back(), std::string("Searching"));
    QVERIFY2(QRegularExpression("^Paused at [0-9]+%$").match(wizard.ScanDialog()->Title()).hasMatch(),
             qPrintable(wizard.ScanDialog()->Title()));
    QVERIFY(wizard.Flow().ScanStopped());
    QCOMPARE(wizard.CurrentPage(), int(kPageFiles));
    // The stopped scan's strip offers Continue over the partial results.
    QVERIFY(wizard.ScanDialog()->isVisible());
    QVERIFY(wizard.ScanDialog()->ContinueButton()->isVisible());
    QVERIFY(!wizard.ScanDialog()->PauseButton()->isVisible());
    QVERIFY(wizard.ScanDialog()->Bar()->isTextVisible());
    QVERIFY2(QRegularExpression("^Paused at [0-9]+%$").match(wizard.ScanDialog()->Bar()->text()).hasMatch(),
             qPrintable(wizard.ScanDialog()->Bar()->text()));
    QVERIFY(wizard.Flow().WaitForSave() == 0);

    QTest::mouseClick(wizard.ScanDialog()->ContinueButton(), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageFiles));
    QVERIFY(!wizard.Flow().ScanStopped());
    QVERIFY(!wizard.ScanDialog()->isVisible());
    const auto truth = std::distance(std::filesystem::directory_iterator(test::FixturePath("card/truth")),
                                     std::filesystem::directory_iterator{});
    QVERIFY(CountFiles(wizard.Flow().FoundTree()) >= static_cast<std::uint64_t>(truth));
    // Every carved find is a copy of a file the lost folder lists: the carved root (number 1) is left out
    // and the file-system root keeps its number.
    QVERIFY(wizard.FilesPage()->RootNames().contains("Found Files(2)"));
    QVERIFY(wizard.StatusText().startsWith("Total "));
    QVERIFY(wizard.ScanDialog()->Bar()->value() <= wizard.ScanDialog()->Bar()->maximum());
    QCOMPARE(wizard.Flow().WaitForSave(), 0u);

    // Save: the root's first folder ticked, the files written below "Recovered Files".
    QTemporaryDir out;
    CNodeTreeModel* folders = wizard.FilesPage()->Container(kFolderViewMode)->TreeModel();
    QVERIFY(folders->setData(folders->index(0, 0, folders->index(0, 0)), Qt::Checked, Qt::CheckStateRole));
    TreeStatistics stats;
    wizard.Flow().FoundTree()->GetStatistics(stats);
    QVERIFY(stats.checkedFiles > 0);
    wizard.SetFolderChooser([&] { return out.path(); });
    int summaries = 0;
    wizard.SetSummaryShower([&](const SaveSummary&) { ++summaries; });
    QTest::mouseClick(wizard.Button(Cpage::kNext), Qt::LeftButton);
    QCOMPARE(wizard.LastSaveResult(), 1u);
    QCOMPARE(summaries, 1);
    QCOMPARE(wizard.LastSaveSummary().written, stats.checkedFiles);
    QCOMPARE(wizard.RecoveringDialog()->Figures().FilesDone(), stats.checkedFiles);
    QCOMPARE(wizard.RecoveringDialog()->Bar()->value(), wizard.RecoveringDialog()->Bar()->maximum());
    QVERIFY(QDir(out.filePath("Recovered Files")).exists());

    // Return to main: No keeps everything; Yes drops the results before page 0.
    prompts.answers = {false, true};
    QTest::mouseClick(wizard.Button(Cpage::kReturnToMain), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageFiles));
    QTest::mouseClick(wizard.Button(Cpage::kReturnToMain), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageScanMode));
    QCOMPARE(wizard.FilesPage()->Container(kFolderViewMode)->TreeModel()->rowCount(), 0);
    QVERIFY(wizard.Flow().FoundTree() == nullptr);

    // Closing asks; No keeps the window.
    prompts.answers = {false};
    QVERIFY(!frame.close());
    QCOMPARE(prompts.asked.back(), std::string(wizard_text::kExit));
    QVERIFY(frame.isVisible());
  }

  void LostPartitionsOfAWipedDrive() {
    AddImages(false);
    QTemporaryDir states;
    ScriptedPrompts prompts;
    CMainFrame frame(prompts, states.path().toStdString());
    frame.show();
    Cpage& wizard = *frame.Wizard();
    QTest::mouseClick(wizard.ModePage()->ModeButton(1), Qt::LeftButton);
    QTreeWidget* list = wizard.DevicePage()->List();
    QCOMPARE(list->headerItem()->text(2), QString(" Type"));
    QCOMPARE(list->topLevelItemCount(), 1);
    // "Add disk image…": a file that cannot be opened is refused with a message; the wiped drive, whose
    // content tells no sector size, is added with the size the user gives and selected.
    QStringList askedFor;
    wizard.SetSectorSizeAsker([&](const QString& path) {
      askedFor << path;
      return std::uint32_t{512};
    });
    wizard.SetImageChooser([] { return QString("/nonexistent/disk.img"); });
    QTest::mouseClick(wizard.DevicePage()->AddImageButton(), Qt::LeftButton);
    QCOMPARE(prompts.told.size(), 1u);
    QVERIFY(prompts.told[0].find("/nonexistent/disk.img") != std::string::npos);
    wizard.SetImageChooser([this] { return QString::fromStdString(wiped_); });
    QTest::mouseClick(wizard.DevicePage()->AddImageButton(), Qt::LeftButton);
    QCOMPARE(askedFor, (QStringList{"/nonexistent/disk.img", QString::fromStdString(wiped_)}));
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(wizard.DevicePage()->SelectedIndex(), 1);
    QCOMPARE(list->topLevelItem(1)->text(0), QString("wiped.img"));
    QCOMPARE(list->topLevelItem(1)->text(2), QString("HARD DISK, Disk Image File"));
    // A card of 4096-byte sectors says so in its boot sector: added without a question, in its size.
    wizard.SetImageChooser([] { return QString::fromStdString(test::FixturePath("fat4k/card4k.img")); });
    QTest::mouseClick(wizard.DevicePage()->AddImageButton(), Qt::LeftButton);
    QCOMPARE(askedFor.size(), 2);
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(wizard.Flow().Targets().back().drive->GetBytesPerSector(), 4096u);
    wizard.DevicePage()->Select(1);
    QTest::mouseClick(wizard.Button(Cpage::kNext), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPagePartitionList));
    // The three lost volumes and the raw partition, none ticked.
    QTreeWidget* partitions = wizard.PartitionPage()->List();
    QCOMPARE(partitions->topLevelItemCount(), 4);
    QVERIFY(partitions->topLevelItem(0)->text(0).startsWith("Partition"));
    QCOMPARE(partitions->topLevelItem(3)->text(0), QString("Raw Partition"));
    QTest::mouseClick(wizard.PartitionPage()->NextButton(), Qt::LeftButton);
    QCOMPARE(prompts.told.back(), std::string(wizard_text::kSelectPartition));
    QCOMPARE(wizard.CurrentPage(), int(kPagePartitionList));

    wizard.PartitionPage()->Tick(0, true);
    QTest::mouseClick(wizard.PartitionPage()->NextButton(), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageFiles));
    QVERIFY(CountFiles(wizard.Flow().FoundTree()) > 0);
    QVERIFY(wizard.FilesPage()->Container(kFolderViewMode)->TreeModel()->rowCount() > 0);
    QCOMPARE(wizard.Flow().WaitForSave(), 0u);

    // Back, after Yes to abandoning the files, shows the partitions again.
    prompts.answers = {true};
    QTest::mouseClick(wizard.Button(Cpage::kBack), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPagePartitionList));
    QCOMPARE(wizard.PartitionPage()->List()->topLevelItemCount(), 4);
    QCOMPARE(wizard.FilesPage()->Container(kFolderViewMode)->TreeModel()->rowCount(), 0);
  }

  void SavedStateLoadsBack() {
    AddImages(false);
    QTemporaryDir states;
    ScriptedPrompts prompts;
    std::uint64_t files = 0;
    {
      CMainFrame frame(prompts, states.path().toStdString());
      frame.show();
      Cpage& wizard = *frame.Wizard();
      QTest::mouseClick(wizard.ModePage()->ModeButton(0), Qt::LeftButton);
      wizard.DevicePage()->Select(0);
      QTest::mouseClick(wizard.Button(Cpage::kNext), Qt::LeftButton);
      QCOMPARE(wizard.CurrentPage(), int(kPageFiles));
      files = CountFiles(wizard.Flow().FoundTree());
      QCOMPARE(wizard.Flow().WaitForSave(), 0u);
    }
    CMainFrame frame(prompts, states.path().toStdString());
    frame.show();
    Cpage& wizard = *frame.Wizard();
    QTest::mouseClick(wizard.ModePage()->ModeButton(2), Qt::LeftButton);
    QTreeWidget* list = wizard.DevicePage()->List();
    QCOMPARE(list->headerItem()->text(1), QString(" Recovery Mode"));
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(1), QString("Lost File Recovery"));
    QVERIFY(wizard.Button(Cpage::kClean)->isVisible());
    QVERIFY(!wizard.Button(Cpage::kRefresh)->isVisible());
    wizard.DevicePage()->Select(0);
    QTest::mouseClick(wizard.Button(Cpage::kNext), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageFiles));
    QCOMPARE(CountFiles(wizard.Flow().FoundTree()), files);
    QVERIFY(prompts.told.empty());
    // The "Restore" panel followed the load to its end and is gone.
    QCoreApplication::processEvents();
    QVERIFY(wizard.RestorePanel()->Bar()->maximum() > 1);
    QCOMPARE(wizard.RestorePanel()->Bar()->value(), wizard.RestorePanel()->Bar()->maximum());
    QVERIFY(!wizard.RestorePanel()->isVisible());

    // Clean the list: Yes removes the state files and empties the list.
    QTest::mouseClick(wizard.Button(Cpage::kBack), Qt::LeftButton);  // asks to abandon: No
    QCOMPARE(wizard.CurrentPage(), int(kPageFiles));
    prompts.answers = {true, true};
    QTest::mouseClick(wizard.Button(Cpage::kBack), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageDevices));
    QTest::mouseClick(wizard.Button(Cpage::kClean), Qt::LeftButton);
    QCOMPARE(wizard.DevicePage()->List()->topLevelItemCount(), 0);
    QVERIFY(QDir(states.path()).entryList({"ts*.rs"}).isEmpty());
  }

  void ClosingDuringAScanStopsItFirst() {
    AddImages(false);
    QTemporaryDir states;
    ScriptedPrompts prompts;
    CMainFrame frame(prompts, states.path().toStdString());
    frame.show();
    Cpage& wizard = *frame.Wizard();
    QTest::mouseClick(wizard.ModePage()->ModeButton(0), Qt::LeftButton);
    // Yes to the exit question while the scan runs: the window stays until the scan has stopped and
    // its results are built, then closes by itself.
    bool closedAtOnce = true;
    prompts.answers = {true};
    QObject::connect(
        wizard.ScanDialog(), &CSearchDlg::runPrepared, &frame, [&] { closedAtOnce = frame.close(); },
        Qt::SingleShotConnection);
    wizard.DevicePage()->Select(0);
    QTest::mouseClick(wizard.Button(Cpage::kNext), Qt::LeftButton);
    QVERIFY(!closedAtOnce);
    QVERIFY(wizard.Flow().ScanStopped());
    QTRY_VERIFY(!frame.isVisible());
    QCOMPARE(prompts.asked, std::vector<std::string>{wizard_text::kExit});
    wizard.Flow().WaitForSave();
  }

  void ScanBarStaysInItsRange() {
    // Ranges of 0 and positions past the end (a resumed scan's last block, the final forced update).
    struct Case {
      std::uint64_t high, position, totalSectors;
    } cases[] = {{0, 0, 0}, {0, 7, 0}, {100, 250, 1000}, {5000, 5000, 0}, {120, 119, 100000}};
    ScriptedPrompts prompts;
    QWidget parent;
    CSearchDlg dialog(prompts, &parent);
    for (const Case& c : cases) {
      dialog.PrepareRun(c.totalSectors);
      dialog.SetRange(0, c.high);
      dialog.Progress(c.position, 1);
      QCoreApplication::processEvents();
      QProgressBar* bar = dialog.Bar();
      QVERIFY(bar->maximum() >= 1);
      QVERIFY2(bar->value() >= 0 && bar->value() <= bar->maximum(), qPrintable(QString::number(c.high)));
    }
  }

  void RecoveringPanelAsksBeforeCancelling() {
    ScriptedPrompts prompts;
    QWidget parent;
    CRecoveringDlg dialog(prompts, &parent);
    dialog.Begin(3, 0);
    // No keeps the job running; Yes answers -1 from then on, Poll included.
    prompts.answers = {false, true};
    dialog.CancelButton()->click();
    QCOMPARE(dialog.Poll(), 0);
    QCOMPARE(dialog.BytesWritten(10), 0);
    dialog.CancelButton()->click();
    QCOMPARE(prompts.asked, std::vector<std::string>(2, CRecoveringDlg::kQuitQuestion));
    QCOMPARE(dialog.Poll(), -1);
    QCOMPARE(dialog.FileDone(1), -1);
    QCOMPARE(dialog.Title(), QString("Cancelling\u2026"));
    // Escape neither closes nor cancels a fresh dialog.
    CRecoveringDlg fresh(prompts, &parent);
    QTest::keyClick(&fresh, Qt::Key_Escape);
    QCOMPARE(fresh.Poll(), 0);
    QCOMPARE(prompts.asked.size(), 2u);
  }
};

}  // namespace korvex

QTEST_MAIN(korvex::WizardTest)
#include "wizard_test.moc"
