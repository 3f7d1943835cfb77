// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/create_image_dialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/imaging_texts.h"
#include "ui/style.h"

namespace korvex {

namespace {

// Row captions. Index i pairs with values_[i] and with the same index of the texts in
// ApplyPending, so the three lists must stay in one order.
constexpr const char* kRows[7] = {"Rescued",        "Bad areas", "Read errors", "Rate",
                                  "Last good read", "Time left", "Elapsed"};

}  // namespace

CCreateImageDlg::CCreateImageDlg(QWidget* parent) : QWidget(parent) {
  // Fills the widget with white instead of the parent's background.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  title_ = new QLabel(kTitle, this);
  title_->setFont(style::HeadingFont());
  route_ = new QLabel(this);
  route_->setWordWrap(true);
  route_->setStyleSheet("color: #5f6770;");
  phase_ = new QLabel(this);
  bar_ = new QProgressBar(this);
  // A range of 0 to 1000 gives the bar steps of a tenth of a percent.
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(20);
  bar_->setStyleSheet(style::BarStyle(style::kAccent));
  stopButton_ = new QPushButton(style::Art(":/art/pause.svg", 20), "Stop", this);
  stopButton_->setToolTip(
      "Stop the copy; the map of what was read is saved and the copy goes on from it "
      "when the same file is chosen again.");
  connect(stopButton_, &QPushButton::clicked, this, &CCreateImageDlg::RequestStop);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  for (int i = 0; i < 7; ++i) {
    auto* name = new QLabel(QString(kRows[i]) + ":", this);
    name->setStyleSheet("color: #5f6770;");
    values_[i] = new QLabel(this);
    // Rows 0 to 3 fill columns 0 and 1, and rows 4 to 6 fill columns 2 and 3. For example, i = 5
    // ("Time left") goes to row 1, columns 2 and 3.
    grid->addWidget(name, i % 4, (i / 4) * 2);
    grid->addWidget(values_[i], i % 4, (i / 4) * 2 + 1);
  }
  // Only the value columns take spare width, so the captions keep their natural width.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  auto* barRow = new QHBoxLayout;
  barRow->addWidget(bar_, 1);
  barRow->addWidget(stopButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 16, 24, 16);
  layout->addWidget(title_);
  layout->addWidget(route_);
  layout->addSpacing(8);
  layout->addLayout(barRow);
  layout->addWidget(phase_);
  layout->addLayout(grid);
  layout->addStretch(1);
  // Starts hidden. The panel appears only when shown by its owner.
  hide();
}

// Clears the stop flag, texts and bar left by a previous copy. Call it before the copy's first
// Progress.
void CCreateImageDlg::Begin(const QString& source, const QString& destination) {
  stop_ = false;
  title_->setText(kTitle);
  // The map name is the destination's file name plus ".map". For example, "/media/card.img" shows
  // "card.img.map".
  route_->setText(source + "  \u2192  " + destination + "\nThe map of what could not be read is kept in " +
                  QFileInfo(destination).fileName() + ".map.");
  phase_->clear();
  bar_->setValue(0);
  for (QLabel* v : values_)
    v->clear();
  stopButton_->setEnabled(true);
}

// stop_ stays set until the next Begin. Disabling the button makes later clicks do nothing.
void CCreateImageDlg::RequestStop() {
  stop_ = true;
  stopButton_->setEnabled(false);
  title_->setText("Stopping\u2026 the map is being saved");
}

// Keeps only the newest status under the mutex and posts at most one queued ApplyPending until
// that call runs. A burst of calls therefore becomes one update showing the latest figures.
// invokeMethod by name requires ApplyPending to be a slot or invokable.
void CCreateImageDlg::Progress(const ImagingStatus& status) {
  std::lock_guard lock(pendingMutex_);
  pending_ = status;
  if (!posted_) {
    posted_ = true;
    QMetaObject::invokeMethod(this, "ApplyPending", Qt::QueuedConnection);
  }
}

void CCreateImageDlg::ApplyPending() {
  ImagingStatus s;
  {
    // The status is copied and posted_ is cleared under the lock, so a Progress arriving after
    // this posts a new update. The widgets are then set outside the lock.
    std::lock_guard lock(pendingMutex_);
    s = pending_;
    posted_ = false;
  }
  const ImagingTexts t = ImagingFigures(s);
  // A size of 0 gives 0. For example, 250 of 1000 bytes finished gives 0.25, and the bar shows
  // 250. The clamp keeps the bar in range if finished ever exceeds size.
  const double share = s.size ? static_cast<double>(s.totals.finished) / static_cast<double>(s.size) : 0;
  bar_->setValue(static_cast<int>(std::clamp(share, 0.0, 1.0) * 1000));
  QString phase = QString::fromStdString(t.phase);
  // Only the first letter of the phase text is raised to upper case.
  if (!phase.isEmpty())
    phase[0] = phase[0].toUpper();
  phase_->setText(phase);
  // Must stay in the order of kRows.
  const std::string texts[7] = {t.rescued,      t.badAreas,  t.readErrors, t.rate,
                                t.lastGoodRead, t.remaining, t.elapsed};
  for (int i = 0; i < 7; ++i)
    values_[i]->setText(QString::fromStdString(texts[i]));
  // Emitted only after every label and the bar hold the new figures.
  emit statusShown();
}

void CCreateImageDlg::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  p.setPen(style::kFrame);
  // Shrinking the rectangle by one pixel keeps the right and bottom edges of the frame inside the
  // widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace korvex
