// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/preview_dialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/wizard_flow.h"
#include "model/file_node.h"
#include "scan/pumped_work.h"
#include "ui/message_pump.h"
#include "ui/style.h"

namespace korvex {

namespace {

// This is the minimum gap between two redraws while the scroll bar moves. ScheduleRedraw defers
// any redraw that comes sooner.
constexpr int kRedrawMs = 100;
constexpr int kOffsetColumns = 10;  // "00000000" and two blanks
constexpr int kValueColumns = 3;    // "41" and a blank

// The hex pager's page in fixed columns: its lines separate the offset, the sixteen values (blanks
// where the last line has none) and the characters by tabs; the heading carries one tab more than the
// rows, so tab stops would set it a column apart in a fixed-pitch font. Each field gets its column here.
QString HexColumns(const std::string& page) {
  const QStringList lines = QString::fromStdString(page).split('\n', Qt::SkipEmptyParts);
  QString out;
  for (qsizetype n = 0; n < lines.size(); ++n) {
    const QStringList fields = lines[n].split('\t');
    QString line;
    if (n == 0) {
      // "Offset", then the column digits.
      line = fields.value(0).trimmed().leftJustified(kOffsetColumns);
      for (qsizetype i = 1; i < fields.size(); ++i) {
        if (!fields[i].isEmpty())
          line += fields[i].leftJustified(kValueColumns);
      }
    } else {
      // offset, "", sixteen values or fillers, then the characters as the field before the last.
      line = fields.value(0).leftJustified(kOffsetColumns);
      // Field 1 is the empty field after the offset, and fields 2 to 17 hold the sixteen values.
      // Each value is trimmed and padded to 3 characters.
      for (qsizetype i = 2; i < 18 && i < fields.size(); ++i)
        line += fields[i].trimmed().leftJustified(kValueColumns);
      // The characters are added only when a line has at least 20 fields. With exactly 20 fields
      // they are fields[18].
      if (fields.size() >= 20)
        line += " " + fields[fields.size() - 2];
    }
    if (!out.isEmpty())
      out += '\n';
    // Data lines keep their right padding so the columns line up. The heading is trimmed so it
    // leaves no trailing blanks.
    out += n == 0 ? line.trimmed() : line;
  }
  return out;
}

// The stock picture `which` (an artwork of the resources) above the file's name.
QImage StockPicture(const std::string& which, const QString& name) {
  constexpr int kArt = 128;
  // On a fixed 420 × 230 canvas, the 128-pixel art is centred horizontally at y 16.
  QImage image(420, 230, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  style::Art(":/art/" + QString::fromStdString(which) + ".svg", kArt)
      .paint(&painter, QRect((image.width() - kArt) / 2, 16, kArt, kArt));
  QFont font = painter.font();
  font.setPointSize(11);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(0x30, 0x30, 0x30));
  // The caption starts 14 pixels below the art, at y 158. It is 400 wide and 230 − 128 − 40 = 62
  // high.
  const QRect caption(10, 16 + kArt + 14, image.width() - 20, image.height() - kArt - 40);
  painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                   QFontMetrics(font).elidedText(name, Qt::ElideMiddle, caption.width() * 2));
  return image;
}

QPlainTextEdit* MakeView(QWidget* parent) {
  auto* view = new QPlainTextEdit(parent);
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The view holds only one page at a time. Moving through the file is the dialog's own scroll_
  // bar's job, so the view's vertical bar is off.
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view->setUndoRedoEnabled(false);
  return view;
}

}  // namespace

// label_ is created without a parent; setWidget makes the scroll area its parent.
CImageWindow::CImageWindow(QWidget* parent) : QScrollArea(parent), label_(new QLabel) {
  label_->setAlignment(Qt::AlignCenter);
  setWidget(label_);
  setAlignment(Qt::AlignCenter);
  setBackgroundRole(QPalette::Base);
  SetPicture({});
}

// A null picture shows the not-supported text in a label that fills the area. A real picture sets
// the label to the picture's own size with widgetResizable off, so a large picture scrolls instead
// of shrinking.
void CImageWindow::SetPicture(const QImage& picture) {
  picture_ = picture;
  if (picture_.isNull()) {
    label_->setPixmap({});
    label_->setText(preview_text::kNotSupported);
    setWidgetResizable(true);
  } else {
    label_->setText({});
    label_->setPixmap(QPixmap::fromImage(picture_));
    setWidgetResizable(false);
    label_->resize(picture_.size());
  }
  // Each new picture starts scrolled to its top left.
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
}

// files_ may hold null entries and folders, and only entries that are neither are shown. index
// counts into files_.
CFilePreViewDlg::CFilePreViewDlg(QWidget* parent, IDevice* device, CPreviewFolder& folder,
                                 std::vector<CFileNode*> files, std::size_t index)
    : QDialog(parent),
      device_(device),
      folder_(folder),
      files_(std::move(files)),
      index_(index),
      text_(std::make_unique<CTextFilePreViewEdit>()),
      hex_(std::make_unique<CHexFilePreViewEdit>()) {
  setWindowTitle(wizard_text::kTitle);
  setWindowIcon(style::Art(":/art/mode_lost_file.svg", 32));
  setMinimumSize(200, 200);
  resize(760, 560);

  tabs_ = new QTabWidget(this);
  auto* textPage = new QWidget;
  auto* hexPage = new QWidget;
  textView_ = MakeView(textPage);
  hexView_ = MakeView(hexPage);
  // The image window is created without a parent; addTab gives it the tab widget as parent.
  image_ = new CImageWindow(nullptr);
  // One vertical bar serves both the text and the hex pager. It starts on the text page, and
  // MoveScrollBar moves it to whichever pager is shown.
  scroll_ = new QScrollBar(Qt::Vertical, textPage);
  for (auto [page, view] : {std::pair{textPage, textView_}, std::pair{hexPage, hexView_}}) {
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(view);
    // Both the view and its viewport are filtered, so wheel turns and key presses on either reach
    // eventFilter and move the shared bar.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
  }
  textPage->layout()->addWidget(scroll_);
  tabs_->addTab(textPage, "Text");
  tabs_->addTab(hexPage, "Hex");
  tabs_->addTab(image_, "Image");

  notice_ = new QLabel(preview_text::kNotice, this);
  notice_->setWordWrap(true);
  notice_->setStyleSheet("color: #d00000;");
  fileName_ = new QLabel(this);
  fileName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  previous_ = new QPushButton("Previous", this);
  next_ = new QPushButton("Next", this);
  // Neither button is auto-default, so Enter in the dialog does not move to another file.
  previous_->setAutoDefault(false);
  next_->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(fileName_, 1);
  buttons->addWidget(previous_);
  buttons->addWidget(next_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addWidget(notice_);
  layout->addLayout(buttons);

  // The timer is invalid until the first Redraw, so the first scroll redraws at once.
  sinceRedraw_.invalidate();
  pendingRedraw_.setSingleShot(true);
  connect(&pendingRedraw_, &QTimer::timeout, this, [this] { Redraw(); });
  // Every value change of the bar goes through ScheduleRedraw. A setValue made under a
  // QSignalBlocker bypasses it.
  connect(scroll_, &QScrollBar::valueChanged, this, [this] { ScheduleRedraw(); });
  connect(previous_, &QPushButton::clicked, this, [this] { ShowPrevious(); });
  connect(next_, &QPushButton::clicked, this, [this] { ShowNext(); });
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) { OnTabChanged(tab); });

  // The opened item itself, or the nearest file after it when it is a folder.
  if (index_ >= files_.size() || (files_[index_] && files_[index_]->IsFolder())) {
    const std::ptrdiff_t file = NeighbourFile(index_ < files_.size() ? index_ : 0, 1);
    // An index equal to files_.size() means "no file to show".
    index_ = file >= 0 ? static_cast<std::size_t>(file) : files_.size();
  }
  if (index_ < files_.size()) {
    Load(index_);
  } else {
    image_->SetPicture({});
    fileName_->setText(preview_text::kFileName);
    tabs_->setCurrentIndex(kTabText);
    UpdateButtons();
  }
}

CFilePreViewDlg::~CFilePreViewDlg() {
  // The timer is stopped so no Redraw can fire during destruction. RemoveCopy deletes the prepared
  // file.
  pendingRedraw_.stop();
  RemoveCopy();
}

bool CFilePreViewDlg::ShowPrevious() {
  return Step(-1);
}

bool CFilePreViewDlg::ShowNext() {
  return Step(1);
}

// Stepping is refused while Load runs, since the pump keeps the event loop turning during the
// read.
bool CFilePreViewDlg::Step(int direction) {
  if (loading_)
    return false;
  const std::ptrdiff_t file = NeighbourFile(index_, direction);
  if (file < 0)
    return false;
  Load(static_cast<std::size_t>(file));
  return true;
}

// The loop moves by `direction` from `from`, skipping null entries and folders. It returns -1 when
// it passes either end. Example: for [file, folder, file], from 0 with direction 1 it gives 2.
std::ptrdiff_t CFilePreViewDlg::NeighbourFile(std::size_t from, int direction) const {
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(from) + direction;
       i >= 0 && i < static_cast<std::ptrdiff_t>(files_.size()); i += direction) {
    const CFileNode* node = files_[static_cast<std::size_t>(i)];
    if (node && !node->IsFolder())
      return i;
  }
  return -1;
}

void CFilePreViewDlg::Load(std::size_t index) {
  // While loading_ is set, the navigation buttons are disabled and Step, reject, resize and tab
  // changes hold back.
  loading_ = true;
  UpdateButtons();
  // Prepared and read on a worker into pagers of their own; the shown ones stay untouched meanwhile.
  CFileNode* node = files_[index];
  PreviewTarget target;
  QImage picture;
  auto text = std::make_unique<CTextFilePreViewEdit>();
  auto hex = std::make_unique<CHexFilePreViewEdit>();
  CQtMessagePump pump;
  // The picture and the fresh pagers are filled inside the pumped work. They are swapped in only
  // after RunPumped returns, so the pagers on screen are never half-loaded.
  RunPumped(
      [&] {
        target = PreparePreview(folder_, device_, node);
        // An empty path leaves the picture null and the new pagers unloaded.
        if (target.path.empty())
          return;
        picture = decoder_.DecodeFull(target.path);
        text->LoadFile(target.path);
        hex->LoadFile(target.path);
      },
      &pump);

  // The old copy is removed only now, after the new file is prepared, because target_ still holds
  // its path until the next line.
  RemoveCopy();
  pendingRedraw_.stop();
  index_ = index;
  target_ = std::move(target);
  text_ = std::move(text);
  hex_ = std::move(hex);
  const QString name = QString::fromStdString(target_.name);
  // A stock picture replaces whatever was decoded.
  if (!target_.stockPicture.empty())
    picture = StockPicture(target_.stockPicture, name);
  image_->SetPicture(picture);
  // The red notice shows only when there is no picture.
  notice_->setVisible(!image_->HasPicture());
  fileName_->setText(preview_text::kFileName + name);

  // A picture opens on "Image"; otherwise "Image" gives way to "Text" and the other tabs stay.
  int tab = tabs_->currentIndex();
  if (image_->HasPicture())
    tab = kTabImage;
  else if (tab == kTabImage)
    tab = kTabText;
  {
    // Signals are blocked so OnTabChanged does not map lines between pagers while the new file is
    // being set up.
    const QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(tab);
  }
  if (tab != kTabImage && tab != shownPager_) {
    shownPager_ = tab;
    MoveScrollBar();
  }
  {
    const QSignalBlocker block(scroll_);
    // A new file always starts at its first line.
    scroll_->setValue(0);
  }
  Relayout();
  Redraw();
  loading_ = false;
  UpdateButtons();
  // A close asked for during the read was only recorded by reject(). It is carried out here.
  if (closeRequested_)
    QDialog::reject();
}

// The error_code overload keeps a missing or locked copy from throwing. The path is cleared either
// way, so no second removal is tried.
void CFilePreViewDlg::RemoveCopy() {
  if (target_.path.empty())
    return;
  std::error_code error;
  std::filesystem::remove(target_.path, error);
  target_.path.clear();
}

void CFilePreViewDlg::UpdateButtons() {
  // The arrows show only when at least two shown files exist. Example: [file, folder] hides them,
  // [file, file] shows them.
  const bool several = std::count_if(files_.begin(), files_.end(),
                                     [](const CFileNode* node) { return node && !node->IsFolder(); }) > 1;
  previous_->setVisible(several);
  next_->setVisible(several);
  previous_->setEnabled(!loading_ && NeighbourFile(index_, -1) >= 0);
  next_->setEnabled(!loading_ && NeighbourFile(index_, 1) >= 0);
}

void CFilePreViewDlg::reject() {
  // A close while a file is being read waits for the read to end.
  if (loading_) {
    closeRequested_ = true;
    return;
  }
  QDialog::reject();
}

// A switch to Image leaves shownPager_ alone, so going back to that same pager needs no remapping.
void CFilePreViewDlg::OnTabChanged(int tab) {
  if (tab == kTabImage || tab == shownPager_ || loading_)
    return;
  // The first byte shown in the view left becomes the first line of the other one.
  const CFilePreViewEdit& from = CurrentPager();
  shownPager_ = tab;
  // SwitchPreviewLine maps the old pager's first line to a line of the new one. The value is
  // clamped to the bar's maximum below.
  const std::uint64_t line = SwitchPreviewLine(from, FirstLine(), CurrentPager());
  MoveScrollBar();
  Relayout();
  {
    const QSignalBlocker block(scroll_);
    scroll_->setValue(
        static_cast<int>(std::min<std::uint64_t>(line, static_cast<std::uint64_t>(scroll_->maximum()))));
  }
  pendingRedraw_.stop();
  Redraw();
}

void CFilePreViewDlg::MoveScrollBar() {
  QWidget* page = tabs_->widget(shownPager_);
  // Nothing is moved when the bar is already on that page.
  if (scroll_->parentWidget() == page)
    return;
  scroll_->parentWidget()->layout()->removeWidget(scroll_);
  page->layout()->addWidget(scroll_);
  scroll_->show();
}

CFilePreViewEdit& CFilePreViewDlg::CurrentPager() {
  if (shownPager_ == kTabHex)
    return *hex_;
  return *text_;
}

QPlainTextEdit* CFilePreViewDlg::CurrentView() const {
  return shownPager_ == kTabHex ? hexView_ : textView_;
}

std::uint32_t CFilePreViewDlg::PageLines() const {
  const std::uint32_t lines = shownPager_ == kTabHex ? hex_->LinesPerPage() : text_->LinesPerPage();
  // The hex heading takes one line of the page.
  return shownPager_ == kTabHex ? std::max<std::uint32_t>(1, lines - 1) : lines;
}

void CFilePreViewDlg::Relayout() {
  // Room for whole lines inside the frame and the document margin, a horizontal scroll bar allowed for.
  const QPlainTextEdit* view = CurrentView();
  const int lineHeight = std::max(1, QFontMetrics(view->font()).lineSpacing());
  // Example: a view 400 high with a frame of 1, a bar of 16 and a margin of 4 gives room = 400 − 2
  // − 16 − 8 = 374. With a line spacing of 17 that makes 22 lines.
  const int room = view->height() - 2 * view->frameWidth() -
                   view->horizontalScrollBar()->sizeHint().height() -
                   2 * static_cast<int>(view->document()->documentMargin());
  const std::uint32_t lines = static_cast<std::uint32_t>(std::max(1, room / lineHeight));
  // Both pagers get the same page height, though only one is shown.
  text_->Relayout(lines);
  hex_->Relayout(lines);
  UpdateScrollRange();
}

void CFilePreViewDlg::UpdateScrollRange() {
  const std::uint64_t viewLines = CurrentPager().ViewLines();
  const std::uint32_t rows = PageLines();
  // The last first line is the one that puts the file's final line at the bottom of the page.
  // Example: 100 lines with 22 rows gives 78. A file shorter than a page gets a range of 0 to 0.
  const std::uint64_t last = viewLines > rows ? viewLines - rows : 0;
  const QSignalBlocker block(scroll_);
  // The range is clamped because QScrollBar ranges are int.
  scroll_->setRange(0, static_cast<int>(std::min<std::uint64_t>(last, INT32_MAX)));
  scroll_->setPageStep(static_cast<int>(rows));
  scroll_->setSingleStep(1);
}

// A redraw happens at once at either end of the bar, before any redraw has been done, or once 100
// ms have passed. Otherwise one single-shot redraw is armed for the rest of the interval, and
// later changes just wait for it.
void CFilePreViewDlg::ScheduleRedraw() {
  const int value = scroll_->value();
  const bool atEnd = value == scroll_->minimum() || value == scroll_->maximum();
  if (atEnd || !sinceRedraw_.isValid() || sinceRedraw_.elapsed() >= kRedrawMs) {
    pendingRedraw_.stop();
    Redraw();
  } else if (!pendingRedraw_.isActive()) {
    pendingRedraw_.start(static_cast<int>(kRedrawMs - sinceRedraw_.elapsed()));
  }
}

void CFilePreViewDlg::Redraw() {
  CFilePreViewEdit& pager = CurrentPager();
  const PreviewPage page = pager.PageText(FirstLine());
  QString shown;
  if (shownPager_ == kTabHex) {
    // An empty file shows nothing rather than a lone hex heading.
    shown = pager.ViewLines() ? HexColumns(page.text) : QString();
  } else {
    shown = QString::fromStdString(page.text);
    // A trailing newline would become an empty last line in the view, so it is dropped.
    if (shown.endsWith('\n'))
      shown.chop(1);
  }
  CurrentView()->setPlainText(shown);
  // When the pager began the page at a different line than the one asked for, the bar is moved to
  // match without starting another redraw.
  if (page.firstLine != FirstLine()) {
    const QSignalBlocker block(scroll_);
    scroll_->setValue(static_cast<int>(page.firstLine));
  }
  sinceRedraw_.restart();
  ++redraws_;
}

void CFilePreViewDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // During Load the pagers are being replaced, and Load ends with its own Relayout and Redraw.
  if (loading_)
    return;
  Relayout();
  Redraw();
}

void CFilePreViewDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Relayout();
  Redraw();
}

bool CFilePreViewDlg::eventFilter(QObject* watched, QEvent* event) {
  const bool ours = watched == textView_ || watched == hexView_ || watched == textView_->viewport() ||
                    watched == hexView_->viewport();
  if (!ours)
    return QDialog::eventFilter(watched, event);
  if (event->type() == QEvent::Wheel) {
    // The wheel moves one line up or down through the shared scroll bar.
    const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
    // A wheel event with no vertical movement is left to the view.
    if (dy == 0)
      return false;
    // Each wheel event moves exactly one line, whatever its delta. A positive delta moves towards
    // the start.
    scroll_->triggerAction(dy > 0 ? QAbstractSlider::SliderSingleStepSub
                                  : QAbstractSlider::SliderSingleStepAdd);
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (key->key()) {
      case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
      case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
      case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
      case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
      // Only Ctrl+Home and Ctrl+End jump to the start or the end. Plain Home and End are left to
      // the view.
      case Qt::Key_Home:
        action = key->modifiers() & Qt::ControlModifier ? QAbstractSlider::SliderToMinimum
                                                        : QAbstractSlider::SliderNoAction;
        break;
      case Qt::Key_End:
        action = key->modifiers() & Qt::ControlModifier ? QAbstractSlider::SliderToMaximum
                                                        : QAbstractSlider::SliderNoAction;
        break;
      default:
        break;
    }
    if (action == QAbstractSlider::SliderNoAction)
      return false;
    scroll_->triggerAction(action);
    return true;
  }
  // Any other event on the views is left to the views.
  return false;
}

}  // namespace korvex
