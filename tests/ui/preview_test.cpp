// SPDX-License-Identifier: GPL-3.0-or-later
// The file preview on the offscreen platform: photos the sample card's scan found, and text, binary
// and empty files of the fixtures carved from an in-memory device; stock pictures for files that
// cannot be shown; the picture decoder's limit and thumbnails made on the worker.
#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "app/wizard_flow.h"
#include "fixtures.h"
#include "model/file_node.h"
#include "model/raw_file_properties.h"
#include "model/root_node_info.h"
#include "platform/drive_table.h"
#include "scan/progress_sink.h"
#include "storage/drive_list.h"
#include "storage/memory_device.h"
#include "ui/picture_decoder.h"
#include "ui/preview_dialog.h"

namespace korvex {

namespace fs = std::filesystem;

// Answers every yes/no question with no and shows no message, so the wizard flow can run with no
// one there to answer it.
class SilentPrompts : public IPrompts {
 public:
  bool AskYesNo(const std::string&, const std::string&) override { return false; }
  void Tell(const std::string&, const std::string&, Icon) override {}
};

// The fixture files carved from one in-memory device, each from a sector boundary, below a RAW root.
class CarvedSamples {
 public:
  // The root folder owns every node added below it; the destructor frees the whole tree through
  // ReleaseTree.
  CarvedSamples() : root_(new CFileSystemNode) {
    root_->properties = CRAWFileProperties::MakeFolder("All RAW Files").release();
    root_->SetVolumeGeometry(0, 0, 1);
  }
  ~CarvedSamples() { ReleaseTree(root_); }
  // A copy would share root_ and release the same tree twice, so copying is not allowed.
  CarvedSamples(const CarvedSamples&) = delete;
  CarvedSamples& operator=(const CarvedSamples&) = delete;

  // Adds the fixture's bytes (empty for "") under `name`; the node, valid once Device() is made.
  CFileNode* Add(const std::string& fixture, const std::string& name, const std::string& extension) {
    // An empty fixture name gives a zero-byte file without reading anything.
    const std::vector<std::uint8_t> data =
        fixture.empty() ? std::vector<std::uint8_t>{} : test::ReadFixture(fixture);
    // bytes_ is always a whole number of 512-byte sectors after each Add, so this division is
    // exact and gives the new file's first sector.
    const std::uint64_t start = bytes_.size() / 512;
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    // Rounds up to the next sector and adds one spare sector, so every file starts on a boundary
    // and is followed by at least 512 zero bytes. For example, a 1000-byte first file grows the
    // buffer to 1024 + 512 = 1536 bytes, and the next file starts at sector 3; an empty file still
    // takes one sector.
    bytes_.resize((bytes_.size() + 511) / 512 * 512 + 512);
    auto* node = new CFileNode;
    // The recorded length is the fixture's own size, not the padded one, so a reader stops at the
    // file's last real byte.
    node->properties = CRAWFileProperties::MakeFile(name, start, data.size(), extension).release();
    AddChild(root_, node);
    return node;
  }
  CFileNode* Folder(const std::string& name) {
    auto* node = new CFileNode;
    node->properties = CRAWFileProperties::MakeFolder(name).release();
    AddChild(root_, node);
    return node;
  }
  // A node with made-up properties, for the files that get a stock picture (never read).
  CFileNode* Described(const std::string& name, std::uint16_t attributes, std::uint64_t size) {
    auto* props = new root_node_info(name, attributes);
    props->SetSize(size);
    props->SetValidFields(0xFF);
    auto* node = new CFileNode;
    node->properties = props;
    AddChild(root_, node);
    return node;
  }
  // The device is made once, on the first call, from the bytes added so far, and later calls
  // return that same device. Its 512-byte sectors match the layout Add uses.
  IDevice* Device() {
    if (!device_)
      device_ = std::make_unique<CMemoryDevice>(bytes_, 512);
    return device_.get();
  }

 private:
  // A raw owning pointer, freed with its whole tree in the destructor.
  CFileSystemNode* root_;
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<CMemoryDevice> device_;
};

// The text view's rule, written out: control bytes, the line feed among them, as blanks (the
// fixture's text is valid UTF-8); a line ends after its line feed.
QStringList TextLines(const std::vector<std::uint8_t>& bytes) {
  // Each line feed becomes a blank followed by the break, so every line but the last ends in a
  // space. Other bytes below 0x20 and 0x7F become a space. For example, "a\tb\nc" becomes "a b
  // \nc", which splits to "a b " and "c".
  std::string shown;
  for (const std::uint8_t b : bytes) {
    if (b == '\n')
      shown += " \n";
    else
      shown += b < 0x20 || b == 0x7F ? ' ' : static_cast<char>(b);
  }
  // Bytes from 0x80 up pass through and are decoded here as UTF-8. A file ending in a line feed
  // gives a last, empty entry.
  return QString::fromStdString(shown).split('\n');
}

// A hex row as the view shows it: offset, sixteen values in columns of three, the characters.
QString HexRow(const std::vector<std::uint8_t>& bytes, std::size_t row) {
  // The offset is the row's first byte index as eight hex digits, so row 2 gives "00000020"
  // followed by two spaces.
  QString line = QString::asprintf("%08X  ", static_cast<unsigned>(row * 16));
  QString chars;
  // Each of the sixteen slots adds three characters, blanks past the end, so the character column
  // starts at the same place on a short last row. Only printable ASCII shows as itself; other
  // bytes show as '.', and missing bytes add nothing.
  for (std::size_t i = row * 16; i < row * 16 + 16; ++i) {
    if (i < bytes.size()) {
      line += QString::asprintf("%02X ", bytes[i]);
      chars += bytes[i] < 0x20 || bytes[i] >= 0x7F ? QChar('.') : QChar(bytes[i]);
    } else {
      line += "   ";
    }
  }
  // Each value already ends in a space, so the characters follow two spaces after the sixteenth
  // column.
  return line + " " + chars;
}

// True for any control character except the line feed, for DEL, and for U+FFFD. A view that let
// undecodable bytes through as replacement characters therefore fails as well.
bool HasRawControlCharacters(const QString& text) {
  for (const QChar c : text) {
    if ((c.unicode() < 0x20 && c != '\n') || c.unicode() == 0x7F || c == QChar::ReplacementCharacter)
      return true;
  }
  return false;
}

// Counts every directory entry, subfolders included. An empty path or a folder that no longer
// exists counts as zero, so a removed preview folder reads as empty.
std::size_t FilesIn(const std::string& folder) {
  if (folder.empty() || !fs::exists(folder))
    return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The dialog at a given size, shown (lines per page follow the view's height).
void Show(CFilePreViewDlg& dialog, QSize size) {
  dialog.resize(size);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QApplication::processEvents();
}

// One fixture file carved and previewed alone, the dialog shown at `size`.
struct OneFile {
  // Members are built in declaration order: samples, node, folder, then dialog. The file is
  // therefore in the buffer before samples.Device() makes the device, and the dialog is destroyed
  // before the folder and samples it uses. Reordering the members breaks this.
  OneFile(const std::string& fixture, const std::string& name, const std::string& extension, QSize size)
      : node(samples.Add(fixture, name, extension)), dialog(nullptr, samples.Device(), folder, {node}, 0) {
    Show(dialog, size);
  }
  CarvedSamples samples;
  CFileNode* node;
  CPreviewFolder folder;
  CFilePreViewDlg dialog;
};

// initTestCase fills photos_ and truth_ once, and every test shares them; the order in which the
// scan found the photos need not match the truth images.
class PreviewTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir work_;
  SilentPrompts prompts_;
  std::unique_ptr<CWizardFlow> flow_;
  std::vector<CFileNode*> photos_;  // the JPEG files the card's scan found
  std::vector<QImage> truth_;       // the photos written to the card

 private slots:
  // Scans a copy of the sample card in the temporary folder, with the flow's state files kept
  // beside it, so the fixture itself is never written.
  void initTestCase() {
    QVERIFY(work_.isValid());
    const std::string card = work_.filePath("card.img").toStdString();
    fs::copy_file(test::FixturePath("card/sample_card.img"), card);
    fs::create_directories(work_.filePath("states").toStdString());
    // Clearing the table first leaves the card as the only drive, which the single-target check
    // below relies on.
    platform::DriveTable::Instance().Clear();
    platform::DriveTable::Instance().AddImage(card, 512);
    flow_ = std::make_unique<CWizardFlow>(prompts_, work_.filePath("states").toStdString());
    flow_->ChooseMode(kLostFileRecovery);
    QCOMPARE(flow_->Targets().size(), std::size_t{1});
    CSearchProgress sink;
    // Moving on from the first target runs the scan; the flow must land on the files page, and the
    // wait for the save must return 0.
    QCOMPARE(flow_->Next(0, sink), int(kPageFiles));
    QCOMPARE(flow_->WaitForSave(), 0u);
    // The comparison ignores case, so ".JPG" also counts as a photo.
    WalkTree(flow_->FoundTree(), [&](CFileNode* node) {
      if (node->IsFile() &&
          QString(node->properties->GetExtension()).compare(".jpg", Qt::CaseInsensitive) == 0)
        photos_.push_back(node);
    });
    // At least six of the card's eight photos must be found.
    QVERIFY(photos_.size() >= 6);
    // truth_[i - 1] holds IMG_000i. The ARGB32 conversion puts these images in the format the
    // decoder returns, so whole-image equality can be used.
    for (int i = 1; i <= 8; ++i) {
      QImage photo(
          QString::fromStdString(test::FixturePath("card/truth/IMG_000" + std::to_string(i) + ".JPG")));
      QVERIFY(!photo.isNull());
      truth_.push_back(photo.convertToFormat(QImage::Format_ARGB32));
    }
  }

  // The flow is released while the drive table still lists the card, and only then is the table
  // emptied.
  void cleanupTestCase() {
    flow_.reset();
    platform::DriveTable::Instance().Clear();
    ListDrives();
  }

  // A list of photos opens at index 0 on the Image tab, with the garbled-text notice hidden.
  void APhotoOpensOnItsPicture() {
    CPreviewFolder folder;
    CFilePreViewDlg dialog(nullptr, flow_->SourceDevice(), folder, photos_, 0);
    Show(dialog, {640, 480});
    QCOMPARE(dialog.Tabs()->count(), 3);
    QCOMPARE(dialog.Tabs()->tabText(0), QString("Text"));
    QCOMPARE(dialog.Tabs()->tabText(1), QString("Hex"));
    QCOMPARE(dialog.Tabs()->tabText(2), QString("Image"));
    QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabImage));
    QVERIFY(dialog.PictureDecoded());
    QVERIFY(!dialog.Notice()->isVisible());
    QCOMPARE(dialog.FileNameLine()->text(), "File Name: " + QString(photos_[0]->properties->GetName()));
    // The photo as written to the card, pixel for pixel as Qt decodes the original.
    const QImage& shown = dialog.ImageView()->Picture();
    QCOMPARE(shown.size(), QSize(320, 240));
    // A search rather than a fixed index, because photos_[0] may be any of the card's photos.
    QVERIFY(std::find(truth_.begin(), truth_.end(), shown) != truth_.end());
    QCOMPARE(dialog.minimumSize(), QSize(200, 200));
    // The file being previewed has exactly one copy in the preview folder.
    QCOMPARE(FilesIn(folder.Folder()), std::size_t{1});
  }

  // A text file opens on the Text tab, shows the notice, and puts a warning in place of a picture.
  void ATextFileOpensOnItsFirstPage() {
    OneFile preview("formats/notes.txt", "notes.txt", "txt", {640, 360});
    CFilePreViewDlg& dialog = preview.dialog;
    QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabText));
    QVERIFY(!dialog.PictureDecoded());
    QVERIFY(dialog.Notice()->isVisible());
    QCOMPARE(dialog.Notice()->text(),
             QString("If display garbled, indicate that does not support the preview, you "
                     "can close the windows and click Save to view."));
    QCOMPARE(dialog.FileNameLine()->text(), QString("File Name: notes.txt"));
    QCOMPARE(dialog.ImageView()->ShownText(), QString("Warning! Not supported image format!"));
    // One file: no previous or next.
    QVERIFY(!dialog.PreviousButton()->isVisible());
    QVERIFY(!dialog.NextButton()->isVisible());

    const QStringList lines = TextLines(test::ReadFixture("formats/notes.txt"));
    const auto page = static_cast<qsizetype>(dialog.PageLines());
    // notes.txt has 31 lines, so a page of fewer than 31 lines leaves room to scroll.
    QVERIFY(page >= 5 && page < 31);
    QCOMPARE(dialog.TextView()->toPlainText(), lines.mid(0, page).join('\n'));
    // Each line of the page fits the view.
    const QFontMetrics metrics(dialog.TextView()->font());
    // Page lines times line spacing fits the viewport, so no line of the page is cut off.
    QVERIFY(page * metrics.lineSpacing() <= dialog.TextView()->viewport()->height());

    // A taller view shows more lines; the smallest still shows one.
    dialog.resize(640, 560);
    QApplication::processEvents();
    QVERIFY(static_cast<qsizetype>(dialog.PageLines()) > page);
    dialog.resize(200, 200);
    QApplication::processEvents();
    QVERIFY(dialog.PageLines() >= 1);
    QCOMPARE(dialog.TextView()->toPlainText(),
             lines.mid(0, static_cast<qsizetype>(dialog.PageLines())).join('\n'));
  }

  void ScrollingMovesByLinePageAndWheelAndKeepsThePlaceAcrossTabs() {
    OneFile preview("formats/notes.txt", "notes.txt", "txt", {640, 300});
    CFilePreViewDlg& dialog = preview.dialog;
    const QStringList lines = TextLines(test::ReadFixture("formats/notes.txt"));
    const int page = static_cast<int>(dialog.PageLines());
    QCOMPARE(dialog.ScrollBar()->maximum(), 31 - page);
    QCOMPARE(dialog.ScrollBar()->pageStep(), page);

    // The wheel and the arrow keys move one line, Page Down a page.
    QWheelEvent wheel(QPointF(20, 20), QPointF(20, 20), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Delta (0, −120) is one notch downward on the wheel, which moves one line.
    QApplication::sendEvent(dialog.TextView()->viewport(), &wheel);
    QCOMPARE(dialog.FirstLine(), 1u);
    QTest::keyClick(dialog.TextView(), Qt::Key_Down);
    QCOMPARE(dialog.FirstLine(), 2u);
    QTest::keyClick(dialog.TextView(), Qt::Key_PageDown);
    QCOMPARE(dialog.FirstLine(), 2u + page);
    // Redraws are held back for up to 100 ms, so the wait lets the view catch up before its text
    // is compared.
    QTest::qWait(120);
    QCOMPARE(dialog.TextView()->toPlainText(), lines.mid(2 + page, page).join('\n'));

    // Text at line 10 shows the same bytes at the top of Hex: the line of its first byte.
    dialog.ScrollBar()->setValue(10);
    QTest::qWait(120);
    const std::uint64_t offset = dialog.TextPager().OffsetOfLine(10);
    QVERIFY(offset > 0);
    dialog.Tabs()->setCurrentIndex(CFilePreViewDlg::kTabHex);
    QCOMPARE(dialog.FirstLine(), offset / 16);
    QCOMPARE(dialog.ScrollBar()->maximum(),
             static_cast<int>(dialog.HexPager().ViewLines()) - static_cast<int>(dialog.PageLines()));
    QVERIFY(dialog.HexView()->toPlainText().split('\n').value(1).startsWith(
        QString::asprintf("%08X", static_cast<unsigned>(offset / 16 * 16))));
    QVERIFY(dialog.ScrollBar()->isVisible());
    // And back: the text line holding that byte.
    dialog.Tabs()->setCurrentIndex(CFilePreViewDlg::kTabText);
    QCOMPARE(dialog.FirstLine(), dialog.TextPager().LineOfOffset(offset / 16 * 16));
    QVERIFY(dialog.FirstLine() == 9u || dialog.FirstLine() == 10u);
  }

  void ScrollingRedrawsAtMostEvery100MsAndAlwaysAtTheEnds() {
    // noise.gz is used on the Hex tab so that fifty rows and more are available to scroll.
    OneFile preview("formats/noise.gz", "noise.gz", "gz", {640, 300});
    CFilePreViewDlg& dialog = preview.dialog;
    dialog.Tabs()->setCurrentIndex(CFilePreViewDlg::kTabHex);
    QTest::qWait(120);
    const std::vector<std::uint8_t> bytes = test::ReadFixture("formats/noise.gz");
    const int before = dialog.Redraws();
    for (int i = 0; i < 50; ++i)
      dialog.ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(dialog.FirstLine(), 50u);
    // The first line follows every step at once, but the view is redrawn at most twice for all
    // fifty steps.
    QVERIFY2(dialog.Redraws() - before <= 2, "fifty steps within 100 ms draw at most once more");
    // The last step is drawn when the 100 ms are over.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.HexView()->toPlainText().split('\n').value(1), HexRow(bytes, 50), 1000);
    // The end is drawn at once.
    dialog.ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Jumps to either end are drawn without waiting for the 100 ms.
    dialog.ScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    const QStringList shown = dialog.HexView()->toPlainText().split('\n');
    const std::size_t rows = (bytes.size() + 15) / 16;
    // The header plus a full page of rows, so the last page ends exactly on the file's last row.
    QCOMPARE(shown.size(), qsizetype(dialog.PageLines()) + 1);
    QCOMPARE(shown.last(), HexRow(bytes, rows - 1));
    dialog.ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(dialog.HexView()->toPlainText().split('\n').value(1), HexRow(bytes, 0));
  }

  // Binary data shown on the Text tab must have every raw control byte replaced.
  void ABinaryFileShowsItsBytesAndNoRawControlCharacters() {
    OneFile preview("formats/noise.gz", "noise.gz", "gz", {700, 400});
    CFilePreViewDlg& dialog = preview.dialog;
    QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabText));
    QVERIFY(dialog.Notice()->isVisible());
    const QString text = dialog.TextView()->toPlainText();
    QVERIFY(!text.isEmpty());
    QVERIFY(!HasRawControlCharacters(text));

    dialog.Tabs()->setCurrentIndex(CFilePreViewDlg::kTabHex);
    const std::vector<std::uint8_t> bytes = test::ReadFixture("formats/noise.gz");
    QStringList expected = {"Offset    0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F"};
    // row + 1 < PageLines + 1 is the same as row < PageLines, so the header is followed by a page
    // of rows 0 to PageLines − 1.
    for (std::size_t row = 0; row + 1 < dialog.PageLines() + 1u; ++row)
      expected << HexRow(bytes, row);
    QCOMPARE(dialog.HexView()->toPlainText(), expected.join('\n'));
    QVERIFY(!HasRawControlCharacters(dialog.HexView()->toPlainText()));
    // The last line: its values, blanks for the missing ones, its characters in the same column.
    dialog.ScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    const QStringList shown = dialog.HexView()->toPlainText().split('\n');
    QCOMPARE(shown.last(), HexRow(bytes, (bytes.size() + 15) / 16 - 1));
    // The file ends six bytes into its last row, so that row has six values, ten blank slots and
    // six characters.
    QCOMPARE(bytes.size() % 16, std::size_t{6});
  }

  void AnEmptyFileShowsNothingAndScrollsNowhere() {
    OneFile preview("", "empty.dat", "dat", {400, 300});
    CFilePreViewDlg& dialog = preview.dialog;
    // A zero-byte file still gets a copy in the preview folder.
    QVERIFY(!dialog.Target().path.empty());
    QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabText));
    QVERIFY(dialog.Notice()->isVisible());
    QCOMPARE(dialog.TextView()->toPlainText(), QString());
    QCOMPARE(dialog.ScrollBar()->maximum(), 0);
    // Each action, downward or upward, leaves the first line at 0, since the maximum is 0.
    for (const auto action : {QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderPageStepAdd,
                              QAbstractSlider::SliderToMaximum, QAbstractSlider::SliderSingleStepSub}) {
      dialog.ScrollBar()->triggerAction(action);
      QCOMPARE(dialog.FirstLine(), 0u);
    }
    dialog.Tabs()->setCurrentIndex(CFilePreViewDlg::kTabHex);
    QCOMPARE(dialog.FirstLine(), 0u);
    // An empty file shows no hex rows and no header.
    QCOMPARE(dialog.HexView()->toPlainText(), QString());
  }

  // The list mixes folders with files and opens at index 1. Previous and Next skip folders, and
  // each step removes the copy of the file it leaves.
  void PreviousAndNextStepOverFoldersAndRemoveTheCopies() {
    CarvedSamples samples;
    CFileNode* before = samples.Folder("Pictures");
    CFileNode* notes = samples.Add("formats/notes.txt", "notes.txt", "txt");
    CFileNode* middle = samples.Folder("Other");
    CFileNode* noise = samples.Add("formats/noise.gz", "noise.gz", "gz");
    CFileNode* photo = samples.Add("card/truth/IMG_0003.JPG", "IMG_0003.JPG", "JPG");
    CFileNode* after = samples.Folder("Last");
    CPreviewFolder folder;
    std::string lastCopy;
    {
      CFilePreViewDlg dialog(nullptr, samples.Device(), folder, {before, notes, middle, noise, photo, after},
                             1);
      Show(dialog, {640, 400});
      QVERIFY(dialog.PreviousButton()->isVisible() && dialog.NextButton()->isVisible());
      // Only a folder lies before notes.txt, so Previous is disabled and ShowPrevious returns
      // false.
      QVERIFY(!dialog.PreviousButton()->isEnabled());
      QVERIFY(dialog.NextButton()->isEnabled());
      QVERIFY(!dialog.ShowPrevious());
      QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabText));
      const std::string firstCopy = dialog.Target().path;

      // Over the folder to the next file; the copy left behind is removed.
      QTest::mouseClick(dialog.NextButton(), Qt::LeftButton);
      QCOMPARE(dialog.Index(), std::size_t{3});
      QCOMPARE(dialog.FileNameLine()->text(), QString("File Name: noise.gz"));
      QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabText));
      QVERIFY(dialog.Notice()->isVisible());
      QVERIFY(dialog.PreviousButton()->isEnabled() && dialog.NextButton()->isEnabled());
      QVERIFY(!fs::exists(firstCopy));
      QCOMPARE(FilesIn(folder.Folder()), std::size_t{1});

      // "Hex" stays while stepping between files without pictures, from the first line.
      dialog.Tabs()->setCurrentIndex(CFilePreViewDlg::kTabHex);
      // The scroll position is set far down so that stepping back can be seen to reset it.
      dialog.ScrollBar()->setValue(40);
      QTest::mouseClick(dialog.PreviousButton(), Qt::LeftButton);
      QCOMPARE(dialog.Index(), std::size_t{1});
      QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabHex));
      QCOMPARE(dialog.FirstLine(), 0u);
      // The first hex row shows the text file's own first bytes at offset zero.
      QVERIFY(dialog.HexView()->toPlainText().split('\n').value(1).startsWith("00000000  47 72 C3 BC"));

      // A picture opens on "Image"; the last file of the list (a folder follows) has no next.
      QVERIFY(dialog.ShowNext());
      QVERIFY(dialog.ShowNext());
      QCOMPARE(dialog.Index(), std::size_t{4});
      QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabImage));
      QVERIFY(!dialog.Notice()->isVisible());
      // The photo was carved from IMG_0003, which is truth_[2].
      QCOMPARE(dialog.ImageView()->Picture(), truth_[2]);
      // Only a folder follows the photo, so there is no next file.
      QVERIFY(!dialog.NextButton()->isEnabled());
      QVERIFY(!dialog.ShowNext());

      // Back to a file without a picture: "Image" gives way to "Text".
      QVERIFY(dialog.ShowPrevious());
      QCOMPARE(dialog.Index(), std::size_t{3});
      QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabText));
      QVERIFY(dialog.Notice()->isVisible());
      // The copy shown at closing is noted so that its removal can be checked after the dialog is
      // destroyed.
      lastCopy = dialog.Target().path;
      QVERIFY(fs::exists(lastCopy));
      QCOMPARE(FilesIn(folder.Folder()), std::size_t{1});
    }
    // Closing removes the copy shown; nothing is left in the folder.
    QVERIFY(!fs::exists(lastCopy));
    QCOMPARE(FilesIn(folder.Folder()), std::size_t{0});
  }

  // Each case is a single node whose properties lead to a named stock picture. No copy is made,
  // the Image tab is shown, and the text view stays empty.
  void FilesThatCannotBeShownGetAStockPicture() {
    CarvedSamples samples;
    // These attribute bits on secret.docx are what lead to failure_encrypted.
    CFileNode* locked = samples.Described("secret.docx", 0x20 | 0x40, 1000);
    CFileNode* huge = samples.Described("movie.avi", 0x20, 41'943'041);
    // A node with nothing set, which gets failure_error and an empty file name.
    CFileNode bare;
    struct Case {
      CFileNode* node;
      const char* stock;
      const char* name;
    };
    const Case cases[] = {{locked, "failure_encrypted", "secret.docx"},
                          {huge, "preview_failure", "movie.avi"},
                          {&bare, "failure_error", ""}};
    CPreviewFolder folder;
    std::vector<QImage> pictures;
    for (const Case& c : cases) {
      CFilePreViewDlg dialog(nullptr, samples.Device(), folder, {c.node}, 0);
      Show(dialog, {500, 400});
      QCOMPARE(dialog.Target().stockPicture, std::string(c.stock));
      QVERIFY(dialog.Target().path.empty());
      QCOMPARE(dialog.Tabs()->currentIndex(), int(CFilePreViewDlg::kTabImage));
      QVERIFY(dialog.ImageView()->HasPicture());
      QVERIFY(!dialog.Notice()->isVisible());
      QCOMPARE(dialog.FileNameLine()->text(), QString("File Name: ") + c.name);
      QCOMPARE(dialog.TextView()->toPlainText(), QString());
      pictures.push_back(dialog.ImageView()->Picture());
    }
    // Three different pictures, each with something drawn on it.
    QVERIFY(pictures[0] != pictures[1] && pictures[1] != pictures[2] && pictures[0] != pictures[2]);
    // Sampling every fourth pixel and finding more than three colours shows that each picture is
    // not a blank fill.
    for (const QImage& picture : pictures) {
      std::set<QRgb> colours;
      for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4)
          colours.insert(picture.pixel(x, y));
      QVERIFY(colours.size() > 3);
    }
    // No case made a copy, so the folder stays empty.
    QCOMPARE(FilesIn(folder.Folder()), std::size_t{0});
  }

  void TheDecoderRefusesAPictureBeyondItsLimit() {
    const std::string photo = test::FixturePath("card/truth/IMG_0001.JPG");
    // A 320 × 240 picture at four bytes per ARGB pixel needs 307,200 bytes. A limit of exactly
    // that decodes; one byte less, or 1024 bytes, is refused.
    const std::uint64_t bytes = 320 * 240 * 4;
    struct Case {
      std::uint64_t limit;
      bool decoded;
    };
    for (const Case c : {Case{bytes, true}, Case{bytes - 1, false}, Case{1024, false}}) {
      CQtPictureDecoder decoder(c.limit);
      const QImage full = decoder.DecodeFull(photo);
      QCOMPARE(!full.isNull(), c.decoded);
      Thumbnail thumbnail;
      // The thumbnail path obeys the same limit as the full decode.
      QCOMPARE(decoder.Decode(photo, 96, thumbnail), c.decoded);
      if (c.decoded) {
        QCOMPARE(full, truth_[0]);
        QCOMPARE(full.format(), QImage::Format_ARGB32);
      }
    }
    // What is not a picture, or is no file, is not decoded.
    CQtPictureDecoder decoder;
    Thumbnail thumbnail;
    QVERIFY(decoder.DecodeFull(test::FixturePath("formats/notes.txt")).isNull());
    QVERIFY(!decoder.Decode(test::FixturePath("formats/notes.txt"), 96, thumbnail));
    QVERIFY(decoder.DecodeFull(work_.filePath("missing.jpg").toStdString()).isNull());
  }

  // Thumbnails are made for every card photo under generation 3. The callback may run on the
  // worker's thread, so results are collected under the mutex, and results from any other
  // generation are dropped.
  void ThumbnailsAreMadeOnTheWorkerFromTheCardsPhotos() {
    CPreviewFolder folder;
    CQtPictureDecoder decoder;
    CThumbnailWorker worker(folder, decoder);
    std::mutex mutex;
    std::vector<std::pair<std::size_t, Thumbnail>> made;
    QVERIFY(worker.Start(flow_->SourceDevice(), photos_, 3,
                         [&](std::uint64_t generation, std::size_t index, Thumbnail thumbnail) {
                           std::lock_guard lock(mutex);
                           if (generation == 3)
                             made.emplace_back(index, std::move(thumbnail));
                         }));
    // The test polls until the worker is done, then stops it before reading the results.
    while (worker.Running())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    worker.Stop();
    std::lock_guard lock(mutex);
    // One thumbnail comes back for each photo.
    QCOMPARE(made.size(), photos_.size());
    for (const auto& [index, thumbnail] : made) {
      // 320 × 240 fits 96 × 72.
      QCOMPARE(thumbnail.width, 96u);
      QCOMPARE(thumbnail.height, 72u);
      QCOMPARE(thumbnail.argb.size(), std::size_t{96 * 72});
      // The thumbnail looks like one of the photos: its mean colour is that of a photo scaled alike.
      auto mean = [](const QImage& image) {
        double r = 0, g = 0, b = 0;
        for (int y = 0; y < image.height(); ++y)
          for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
          }
        const double n = image.width() * image.height();
        return std::array<double, 3>{r / n, g / n, b / n};
      };
      // This QImage uses thumbnail.argb's buffer without copying it, and the thumbnail outlives it
      // inside this loop.
      const QImage shown(reinterpret_cast<const uchar*>(thumbnail.argb.data()), 96, 72,
                         QImage::Format_ARGB32);
      const auto got = mean(shown);
      bool matches = false;
      for (const QImage& photo : truth_) {
        const auto want = mean(photo.scaled(96, 72, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // A mean colour within 3 of a photo scaled the same way, on each channel, counts as a
        // match.
        matches |= std::abs(got[0] - want[0]) < 3 && std::abs(got[1] - want[1]) < 3 &&
                   std::abs(got[2] - want[2]) < 3;
      }
      QVERIFY2(matches, qPrintable(QString("thumbnail %1").arg(index)));
    }
    // The worker removes the copies it read the photos from.
    QCOMPARE(FilesIn(folder.Folder()), std::size_t{0});
  }
};

}  // namespace korvex

// Creates the QApplication and runs every private slot; the moc include is needed because
// PreviewTest is declared in this file.
QTEST_MAIN(korvex::PreviewTest)
#include "preview_test.moc"
