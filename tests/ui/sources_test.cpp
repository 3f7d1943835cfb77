// SPDX-License-Identifier: GPL-3.0-or-later
// Page 1's sources on the offscreen platform: header rows per image, two look-alike cards told apart,
// "Remove image", "Create a disk image first…" copying a volume and selecting the copy, the scan
// dialog's pace, and the wizard driven by the keyboard alone.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "platform/drive_table.h"
#include "scripted_prompts.h"
#include "storage/drive_list.h"
#include "ui/create_image_dialog.h"
#include "ui/found_models.h"
#include "ui/found_page.h"
#include "ui/main_frame.h"
#include "ui/pages.h"
#include "ui/scan_dialog.h"
#include "ui/wizard.h"

namespace korvex {

namespace {

// The scan dialog on a clock the test sets.
class ClockedScanDialog : public CSearchDlg {
 public:
  using CSearchDlg::CSearchDlg;
  std::uint64_t now = 0;

 protected:
  std::uint64_t NowMs() override { return now; }
};

// Sends a key to whatever has the focus, as a person at the keyboard does.
void Press(int key) {
  QWidget* focus = QApplication::focusWidget();
  QVERIFY2(focus, "nothing has the focus");
  QTest::keyClick(focus, static_cast<Qt::Key>(key));
}

}  // namespace

class SourcesTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir folder_;
  std::string first_, second_, disk_;

 private slots:
  void initTestCase() {
    QVERIFY(folder_.isValid());
    first_ = folder_.filePath("holiday.img").toStdString();
    second_ = folder_.filePath("holiday-copy.img").toStdString();
    disk_ = folder_.filePath("mbr.img").toStdString();
    std::filesystem::copy_file(test::FixturePath("card/sample_card.img"), first_);
    std::filesystem::copy_file(test::FixturePath("card/sample_card.img"), second_);
    std::filesystem::copy_file(test::FixturePath("partitions/mbr.img"), disk_);
  }

  void init() {
    auto& table = platform::DriveTable::Instance();
    table.Clear();
    table.AddImage(first_, 512);
    table.AddImage(disk_, 512);
    table.AddImage(second_, 512);
  }

  void cleanup() {
    platform::DriveTable::Instance().Clear();
    ListDrives();
  }

  void HeaderRowsAndRemoveImage() {
    QTemporaryDir states;
    ScriptedPrompts prompts;
    CMainFrame frame(prompts, states.path().toStdString());
    frame.show();
    Cpage& wizard = *frame.Wizard();
    QTest::mouseClick(wizard.ModePage()->ModeButton(kLostFileRecovery), Qt::LeftButton);
    CDeviceListPage& page = *wizard.DevicePage();
    QTreeWidget* list = page.List();
    QCOMPARE(list->topLevelItemCount(), 3);
    const QStringList titles = {"holiday.img", "mbr.img", "holiday-copy.img"};
    for (int i = 0; i < 3; ++i) {
      QTreeWidgetItem* head = list->topLevelItem(i);
      QCOMPARE(head->text(0), titles[i]);
      QCOMPARE(head->text(2), QString("Disk Image File"));
      QVERIFY2(!(head->flags() & Qt::ItemIsSelectable), "a header row is no target in mode 0");
      QVERIFY(head->childCount() >= 1);
      QVERIFY(head->isExpanded());
    }
    // The two cards' volumes read alike; the row above each says which file it is.
    QCOMPARE(list->topLevelItem(0)->child(0)->text(0), list->topLevelItem(2)->child(0)->text(0));
    // The partitioned disk's gaps are under its own row, and no other.
    int gaps = 0;
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < list->topLevelItem(i)->childCount(); ++c)
        if (list->topLevelItem(i)->child(c)->text(0).startsWith("(Unallocated")) {
          QCOMPARE(i, 1);
          ++gaps;
        }
    QVERIFY(gaps >= 1);

    // Each row leads to its own target.
    for (int i = 0; i < 3; ++i) {
      QTreeWidgetItem* volume = list->topLevelItem(i)->child(0);
      list->setCurrentItem(volume);
      const int index = page.SelectedIndex();
      QVERIFY(index >= 0);
      QCOMPARE(page.ItemOf(index), volume);
      QCOMPARE(wizard.Flow().Targets()[static_cast<std::size_t>(index)].name, volume->text(0).toStdString());
    }

    // "Remove image" takes the selected image away; the list is built again without it.
    QCOMPARE(page.RemoveImageButton()->text(), QString("Remove image"));
    QVERIFY(page.RemoveImageButton()->isEnabled());
    QTest::mouseClick(page.RemoveImageButton(), Qt::LeftButton);
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("holiday.img"));
    QCOMPARE(list->topLevelItem(1)->text(0), QString("mbr.img"));
    QVERIFY(!wizard.Flow().FirstTargetOfImage(second_));
    QCOMPARE(wizard.CurrentPage(), int(kPageDevices));
    // Nothing selected: nothing to remove.
    list->clearSelection();
    QVERIFY(!page.RemoveImageButton()->isEnabled());
    QVERIFY(prompts.told.empty());
  }

  void CreateImageFirstThenScanTheCopy() {
    QTemporaryDir states, out;
    ScriptedPrompts prompts;
    CMainFrame frame(prompts, states.path().toStdString());
    frame.show();
    Cpage& wizard = *frame.Wizard();
    QTest::mouseClick(wizard.ModePage()->ModeButton(kLostFileRecovery), Qt::LeftButton);
    CDeviceListPage& page = *wizard.DevicePage();
    page.Select(0);  // the first card's volume
    QCOMPARE(page.CreateImageButton()->text(), QString("Create a disk image first\u2026"));

    // A destination that exists without a map is refused, and says so; nothing is added.
    const QString taken = out.filePath("taken.img");
    std::ofstream(taken.toStdString()) << "precious";
    wizard.SetImageDestinationChooser([&] { return taken; });
    QTest::mouseClick(page.CreateImageButton(), Qt::LeftButton);
    QCOMPARE(wizard.LastImaging().kind, ImagingOutcome::Kind::kFailed);
    QCOMPARE(prompts.told.size(), 1u);
    QVERIFY(prompts.told[0].rfind("The disk image cannot be created: ", 0) == 0);
    QCOMPARE(page.List()->topLevelItemCount(), 3);
    QCOMPARE(std::filesystem::file_size(taken.toStdString()), 8u);

    // A fresh file: the copy runs under the panel, then is listed and selected.
    const QString copy = out.filePath("rescued.img");
    wizard.SetImageDestinationChooser([&] { return copy; });
    int shown = 0;
    bool disabledWhileCopying = false;
    connect(wizard.ImagingDialog(), &CCreateImageDlg::statusShown, &frame, [&] {
      ++shown;
      disabledWhileCopying = !page.isEnabled() && wizard.ImagingDialog()->isVisible();
    });
    page.Select(0);
    QTest::mouseClick(page.CreateImageButton(), Qt::LeftButton);
    QCOMPARE(wizard.LastImaging().kind, ImagingOutcome::Kind::kFinished);
    QTRY_VERIFY(shown > 0);
    QVERIFY(disabledWhileCopying);
    QVERIFY(wizard.ImagingDialog()->Figure(0).endsWith("(100.00%)"));
    QCOMPARE(wizard.ImagingDialog()->Figure(2), QString("0"));
    QVERIFY(!wizard.ImagingDialog()->isVisible());
    QVERIFY(std::filesystem::exists(copy.toStdString() + ".map"));
    QCOMPARE(page.List()->topLevelItemCount(), 4);
    QCOMPARE(page.List()->topLevelItem(3)->text(0), QString("rescued.img"));
    const std::optional<std::size_t> listed = wizard.Flow().FirstTargetOfImage(copy.toStdString());
    QVERIFY(listed);
    QCOMPARE(page.SelectedIndex(), static_cast<int>(*listed));

    // Next scans the copy, not the card: the found files are read from the image just written.
    QTest::mouseClick(wizard.Button(Cpage::kNext), Qt::LeftButton);
    QCOMPARE(wizard.CurrentPage(), int(kPageFiles));
    QCOMPARE(wizard.Flow().SourcePath(), copy.toStdString());
    QVERIFY(CountFiles(wizard.Flow().FoundTree()) > 0);
    // The pace of the finished scan is shown in words.
    QVERIFY2(wizard.ScanDialog()->PaceLine().startsWith("Elapsed: "),
             qPrintable(wizard.ScanDialog()->PaceLine()));
    wizard.Flow().WaitForSave();
  }

  void ScanDialogTellsThePace() {
    ScriptedPrompts prompts;
    QWidget parent;
    ClockedScanDialog dialog(prompts, &parent);
    // 2,000,000 sectors of 512 bytes; 1000 blocks (half) read in 10 s.
    dialog.PrepareRun(2'000'000, 512);
    QCOMPARE(dialog.RemainingLine(), QString("calculating time left\u2026"));
    dialog.SetRange(0, 2000);
    for (std::uint64_t block = 0; block < 999; ++block)
      dialog.Progress(block, 0);
    dialog.now = 10'000;
    dialog.Progress(999, 1);
    QCoreApplication::processEvents();
    QCOMPARE(dialog.PaceLine(), QString("Elapsed: 10 seconds  \u00b7  48.8 MiB/s"));
    QCOMPARE(dialog.RemainingLine(), QString("less than a minute left"));
    // Continued from block 1000 an hour later: the rate is this run's (two blocks in 100 s), not the
    // first run's blocks over the new run's time.
    dialog.now = 3'600'000;
    dialog.SetRange(0, 2000);
    dialog.Progress(1000, 1);
    dialog.now = 3'700'000;
    dialog.Progress(1001, 1);
    QCoreApplication::processEvents();
    QCOMPARE(dialog.PaceLine(), QString("Elapsed: 1 minute 40 seconds  \u00b7  0.0 MiB/s"));
    QVERIFY2(dialog.RemainingLine().startsWith("about "), qPrintable(dialog.RemainingLine()));
  }

  void KeyboardAlone() {
    platform::DriveTable::Instance().Clear();
    platform::DriveTable::Instance().AddImage(first_, 512);
    QTemporaryDir states;
    ScriptedPrompts prompts;
    CMainFrame frame(prompts, states.path().toStdString());
    frame.show();
    QApplication::setActiveWindow(&frame);
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    Cpage& wizard = *frame.Wizard();
    int folderAsked = 0;
    wizard.SetFolderChooser([&] {
      ++folderAsked;
      return QString();
    });
    // The first card has the focus; Tab goes to the next one and Shift+Tab back.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(wizard.ModePage()->ModeButton(0)));
    Press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(wizard.ModePage()->ModeButton(1)));
    Press(Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(wizard.ModePage()->ModeButton(0)));
    // Space opens the focused card; Enter on the list presses Next, which scans the selected volume.
    Press(Qt::Key_Space);
    QCOMPARE(wizard.CurrentPage(), int(kPageDevices));
    QCOMPARE(wizard.DevicePage()->SelectedIndex(), 0);
    wizard.DevicePage()->List()->setFocus();
    Press(Qt::Key_Return);
    QCOMPARE(wizard.CurrentPage(), int(kPageFiles));
    // Enter on the found files presses Save: with nothing ticked it says so; with a folder ticked it
    // asks where to save.
    wizard.FilesPage()->setFocus();
    prompts.told.clear();
    Press(Qt::Key_Return);
    QCOMPARE(prompts.told.size(), 1u);
    QCOMPARE(folderAsked, 0);
    prompts.told.clear();
    CNodeTreeModel* folders = wizard.FilesPage()->Container(kFolderViewMode)->TreeModel();
    QVERIFY(folders->setData(folders->index(0, 0, folders->index(0, 0)), Qt::Checked, Qt::CheckStateRole));
    Press(Qt::Key_Return);
    QCOMPARE(folderAsked, 1);
    QVERIFY(prompts.told.empty());
    wizard.Flow().WaitForSave();

    // Enter on a card opens it too: the lost-partition card, reached by Tab from Main page.
    prompts.answers = {true};
    wizard.Button(Cpage::kReturnToMain)->click();
    QCOMPARE(wizard.CurrentPage(), int(kPageScanMode));
    wizard.ModePage()->ModeButton(0)->setFocus();
    Press(Qt::Key_Tab);
    Press(Qt::Key_Return);
    QCOMPARE(wizard.CurrentPage(), int(kPageDevices));
    QCOMPARE(wizard.Flow().Mode(), kLostPartitionRecovery);
    // In mode 1 the image's header row is the whole drive: Enter scans it and shows the partitions.
    QCOMPARE(wizard.DevicePage()->SelectedIndex(), 0);
    wizard.DevicePage()->List()->setFocus();
    Press(Qt::Key_Enter);
    QCOMPARE(wizard.CurrentPage(), int(kPagePartitionList));
    // The partition page's Next answers Enter: nothing ticked, it says so and stays.
    wizard.PartitionPage()->List()->setFocus();
    prompts.told.clear();
    Press(Qt::Key_Return);
    QCOMPARE(prompts.told, std::vector<std::string>{wizard_text::kSelectPartition});
    QCOMPARE(wizard.CurrentPage(), int(kPagePartitionList));
    wizard.Flow().WaitForSave();
  }
};

}  // namespace korvex

QTEST_MAIN(korvex::SourcesTest)
#include "sources_test.moc"
