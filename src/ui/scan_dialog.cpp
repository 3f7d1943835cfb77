// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/scan_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/scan_figures.h"
#include "scan/search_machine.h"
#include "ui/style.h"

namespace korvex {

namespace {

// Names and pictures are indexed alike, in the same order as the counters read in UpdateCounts:
// pictures, videos, archives, documents, then the total.
constexpr const char* kCategoryNames[5] = {"Pictures", "Video", "Archives", "Documents", "All files"};
constexpr const char* kCategoryArt[5] = {":/art/category_pictures.svg", ":/art/category_video.svg",
                                         ":/art/category_archives.svg", ":/art/category_documents.svg",
                                         ":/art/category_all.svg"};

}  // namespace

CSearchDlg::CSearchDlg(IPrompts& prompts, QWidget* parent) : QWidget(parent), prompts_(prompts) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  title_ = new QLabel(this);
  title_->setFont(style::HeadingFont());
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(20);
  bar_->setStyleSheet(style::BarStyle(style::kAccent));
  sectors_ = new QLabel(this);
  percent_ = new QLabel(this);
  remaining_ = new QLabel(this);
  pace_ = new QLabel(this);
  pace_->setStyleSheet("color: #5f6770;");
  status_ = new QLabel(this);
  info_ = new QLabel(this);
  pause_ = new QPushButton(style::Art(":/art/pause.svg", 20), "Pause", this);
  continue_ = new QPushButton(style::Art(":/art/continue.svg", 20), "Continue", this);
  continue_->hide();
  connect(pause_, &QPushButton::clicked, this, &CSearchDlg::AskPause);
  connect(continue_, &QPushButton::clicked, this, &CSearchDlg::continueRequested);

  countsArea_ = new QWidget(this);
  auto* grid = new QGridLayout(countsArea_);
  grid->setContentsMargins(0, 8, 0, 0);
  grid->setHorizontalSpacing(10);
  // Each category takes three grid columns: its picture at i*3, its name with the count below at
  // i*3+1, and a stretching gap at i*3+2; category 2 takes columns 6, 7 and 8.
  for (int i = 0; i < 5; ++i) {
    auto* art = new QLabel(countsArea_);
    art->setPixmap(style::Art(kCategoryArt[i], 24).pixmap(24, 24));
    auto* name = new QLabel(kCategoryNames[i], countsArea_);
    counts_[i] = new QLabel("0", countsArea_);
    counts_[i]->setFont(style::HeadingFont());
    grid->addWidget(art, 0, i * 3);
    grid->addWidget(name, 0, i * 3 + 1);
    grid->addWidget(counts_[i], 1, i * 3 + 1);
    grid->setColumnStretch(i * 3 + 2, 1);
  }

  figuresRow_ = new QWidget(this);
  auto* figures = new QHBoxLayout(figuresRow_);
  figures->setContentsMargins(0, 0, 0, 0);
  figures->addWidget(sectors_);
  figures->addStretch(1);
  figures->addWidget(percent_);
  figures->addStretch(1);
  figures->addWidget(remaining_);
  auto* barRow = new QHBoxLayout;
  barRow->addWidget(bar_, 1);
  barRow->addWidget(pause_);
  barRow->addWidget(continue_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 16);
  layout->addWidget(title_);
  layout->addLayout(barRow);
  layout->addWidget(figuresRow_);
  layout->addWidget(pace_);
  layout->addWidget(status_);
  layout->addWidget(info_);
  layout->addWidget(countsArea_);
  layout->addStretch(1);

  // The counts follow the scan even while the throttle holds the other figures back.
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &CSearchDlg::UpdateCounts);
  timer->start(1000);
}

// Clears the paused, pause-requested and started flags, so a pause from an earlier run does not
// carry over to the new one.
void CSearchDlg::PrepareRun(std::uint64_t totalSectors, std::uint32_t bytesPerSector) {
  SetTotalSectors(totalSectors);
  // Zero bytes per sector falls back to 512, so the byte figures below are never all zero.
  bytesPerSector_ = bytesPerSector ? bytesPerSector : 512;
  paused_ = false;
  pauseRequested_ = false;
  runStarted_ = false;
  title_->setText("Searching");
  bar_->setTextVisible(false);
  pause_->setEnabled(true);
  pause_->show();
  continue_->hide();
  sectors_->setText(QString::fromStdString(SectorsText(0, totalSectors)));
  percent_->setText("0%");
  remaining_->setText(QString::fromStdString(ScanPaceAt(0, 0, totalSectors, 0).remaining));
  pace_->clear();
  status_->clear();
  info_->clear();
  // A range of 0 to 1 at 0 shows an empty bar until the first figures are applied.
  bar_->setRange(0, 1);
  bar_->setValue(0);
  // The full panel is shown again, after ShowStopped may have cut it to the strip.
  ShowIdle(true);
  UpdateCounts();
  emit runPrepared();
}

// Forces the meter to the resume block so the sector figures and bar stand where a continued scan
// would go on.
void CSearchDlg::ShowStopped(std::uint64_t totalSectors, std::uint64_t resumeBlock) {
  SetTotalSectors(totalSectors);
  Progress(resumeBlock, 1);
  // The strip's bar says where the scan stands.
  const std::uint64_t bps = bytesPerSector_;
  // The bytes read are resumeBlock blocks of kBlockSectors sectors of bps bytes each; with
  // 512-byte sectors, block 100 stands at 100 * kBlockSectors * 512 bytes.
  const std::uint64_t read = resumeBlock * CSearchMachine::kBlockSectors * bps;
  // Only the percentage of ScanPaceAt is used here, so the start offset and the elapsed time are
  // given as 0.
  bar_->setFormat(kPausedAt + QString::fromStdString(ScanPaceAt(0, read, totalSectors * bps, 0).percent));
  bar_->setTextVisible(true);
  pause_->hide();
  continue_->show();
  continue_->setEnabled(true);
  // Only the bar and the Continue button stay, with narrow margins, as a strip.
  ShowIdle(false);
}

void CSearchDlg::ShowIdle(bool counters) {
  title_->setVisible(counters);
  figuresRow_->setVisible(counters);
  pace_->setVisible(counters);
  countsArea_->setVisible(counters);
  status_->setVisible(counters);
  info_->setVisible(counters);
  // The margins follow the mode: 24 by 16 for the full panel, 5 by 4 for the strip.
  layout()->setContentsMargins(counters ? 24 : 5, counters ? 16 : 4, counters ? 24 : 5, counters ? 16 : 4);
}

void CSearchDlg::Progress(std::uint64_t position, std::int32_t force) {
  // compare_exchange_strong stores the position only while firstBlock_ still holds UINT64_MAX, so
  // the first position after SetRange is kept as the run's start, while lastBlock_ always takes
  // the newest.
  std::uint64_t unset = UINT64_MAX;
  firstBlock_.compare_exchange_strong(unset, position);
  lastBlock_ = position;
  CSearchProgress::Progress(position, force);
}

void CSearchDlg::SetRange(std::uint64_t low, std::uint64_t high) {
  // A new range starts the run's clock and clears the first block, so the pace counts from here; a
  // continued scan thus measures only what it reads itself.
  runStartMs_ = NowMs();
  firstBlock_ = UINT64_MAX;
  CSearchProgress::SetRange(low, high);
  // A pause asked before the run began takes effect as soon as the range is set.
  if (pauseRequested_)
    SetStopRequested(1);
  runStarted_ = true;
}

void CSearchDlg::SetStopRequested(std::int32_t stop) {
  // While a pause is requested, the stop flag passed on is 1 whatever the caller gives, so a later
  // SetStopRequested(0) cannot undo the pause.
  CSearchProgress::SetStopRequested(stop != 0 || pauseRequested_ ? 1 : 0);
}

std::int32_t CSearchDlg::PumpMessages() {
  // Events are pumped only on the widget's own thread; from any other thread the call does nothing
  // and still returns 0.
  if (QThread::currentThread() == thread())
    QApplication::processEvents();
  return 0;
}

void CSearchDlg::Show() {
  // The figures are gathered under pendingMutex_, and only one ApplyPending is queued while
  // posted_ is set; further calls just overwrite pending_.
  std::lock_guard lock(pendingMutex_);
  pending_.barMaximum = Meter().BarMaximum();
  pending_.barPosition = Meter().BarPosition();
  pending_.sectors = Meter().SectorsDoneText();
  // The pace of this run: a continued scan counts from the block where it went on.
  const std::uint64_t bps = bytesPerSector_;
  const std::uint64_t blockBytes = std::uint64_t{CSearchMachine::kBlockSectors} * bps;
  // Before any Progress call, the run counts from offset 0.
  const std::uint64_t first = firstBlock_ == UINT64_MAX ? 0 : firstBlock_.load();
  const std::uint64_t now = NowMs();
  // The block at lastBlock_ counts as read, hence the +1; with a first block of 4 and a last of 9,
  // the pace covers bytes 4 to 10 blocks. The elapsed time is 0 unless the clock has passed
  // runStartMs_.
  const ScanPace pace = ScanPaceAt(first * blockBytes, (lastBlock_ + 1) * blockBytes, TotalSectors() * bps,
                                   now > runStartMs_ ? now - runStartMs_ : 0);
  // The percentage, the rate and the time left all speak of the medium read, so they agree.
  pending_.percent = pace.percent;
  pending_.remaining = pace.remaining;
  // The rate is added after a middle dot only when ScanPaceAt gives one.
  pending_.pace = "Elapsed: " + pace.elapsed + (pace.rate.empty() ? "" : "  \u00b7  " + pace.rate);
  pending_.status = StatusText();
  if (!posted_) {
    posted_ = true;
    QMetaObject::invokeMethod(this, "ApplyPending", Qt::QueuedConnection);
  }
}

void CSearchDlg::ApplyPending() {
  Figures f;
  {
    std::lock_guard lock(pendingMutex_);
    // The figures are copied and posted_ cleared under the lock, then drawn outside it, so Show
    // never waits for the drawing, and the next Show can queue another apply.
    f = pending_;
    posted_ = false;
  }
  Apply(f);
}

void CSearchDlg::Apply(const Figures& f) {
  // Every bar is clamped: a maximum of 0 (nothing to scan) shows an empty bar, never a busy one.
  const int maximum = static_cast<int>(std::clamp<std::int64_t>(f.barMaximum, 1, INT32_MAX));
  bar_->setRange(0, maximum);
  bar_->setValue(static_cast<int>(std::clamp<std::int64_t>(f.barPosition, 0, maximum)));
  // While paused, the sector, percentage, time-left and pace texts keep their values from when the
  // pause was asked, matching the paused title; the bar and the status still change. An empty
  // sector or percentage text keeps the last one shown.
  if (!paused_) {
    if (!f.sectors.empty())
      sectors_->setText(QString::fromStdString(f.sectors));
    if (!f.percent.empty())
      percent_->setText(QString::fromStdString(f.percent));
    remaining_->setText(QString::fromStdString(f.remaining));
    pace_->setText(QString::fromStdString(f.pace));
  }
  status_->setText(QString::fromStdString(f.status));
  UpdateCounts();
}

void CSearchDlg::UpdateCounts() {
  // Runs on the window thread, from the one-second timer and from Apply; each count is shown as a
  // 32-bit number.
  const FoundCounters& found = *GetFoundCounters();
  const std::uint64_t values[5] = {found.pictures, found.videos, found.archives, found.documents,
                                   found.total};
  for (int i = 0; i < 5; ++i)
    counts_[i]->setText(QString::number(static_cast<std::uint32_t>(values[i])));
}

void CSearchDlg::AskPause() {
  // Only Yes pauses the scan.
  if (prompts_.AskYesNo(kPauseQuestion, kCaption))
    RequestStop();
}

// The button is disabled so the pause cannot be asked twice; pauseRequested_ is set before
// SetStopRequested so that its override passes 1, and the title takes the percentage shown at that
// moment.
void CSearchDlg::RequestStop() {
  pause_->setEnabled(false);
  pauseRequested_ = true;
  SetStopRequested(1);
  paused_ = true;
  title_->setText(kPausedAt + percent_->text());
}

void CSearchDlg::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  p.setPen(style::kFrame);
  // The rectangle is shrunk by one pixel so the right and bottom edges of the frame fall inside
  // the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CSearchDlg::keyPressEvent(QKeyEvent* event) {
  // Neither Enter nor Escape ends or cancels the scan.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  // Any other key gets QWidget's default handling.
  QWidget::keyPressEvent(event);
}

}  // namespace korvex
