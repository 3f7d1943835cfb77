// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/restore_panel.h"

#include <QVBoxLayout>
#include <algorithm>

#include "ui/style.h"

namespace korvex {

CSaveResultDlg::CSaveResultDlg(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setWindowTitle(kTitle);
  auto* title = new QLabel(kTitle, this);
  title->setFont(style::HeadingFont());
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(20);
  bar_->setStyleSheet(style::BarStyle(QColor(0x38, 0x91, 0xff)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 12, 50, 12);
  layout->addWidget(title);
  layout->addWidget(bar_);
  layout->addStretch(1);
  hide();
}

// Reset draws directly instead of posting, so it is meant for the window thread, unlike the
// ICallback methods.
void CSaveResultDlg::Reset() {
  maximum_ = 1;
  position_ = 0;
  Draw();
}

// A maximum below 1 is raised to 1 so the bar always has a range; 0 gives a range of 0 to 1 with
// an empty bar. The text is not used, and every progress method returns 0.
std::int32_t CSaveResultDlg::BeginProgress(const std::string&, std::int32_t maximum) {
  maximum_ = std::max(maximum, 1);
  position_ = 0;
  Post();
  return 0;
}

std::int32_t CSaveResultDlg::StepProgress(std::int32_t n) {
  position_ += n;
  Post();
  return 0;
}

std::int32_t CSaveResultDlg::SetProgress(std::int32_t position) {
  position_ = position;
  Post();
  return 0;
}

std::int32_t CSaveResultDlg::CompleteProgress() {
  // Setting the position to the maximum fills the bar.
  position_ = maximum_.load();
  Post();
  return 0;
}

void CSaveResultDlg::Post() {
  // exchange lets only the first call queue a Draw; calls made before it runs just update the
  // atomics, which Draw reads when it runs.
  if (!posted_.exchange(true))
    QMetaObject::invokeMethod(this, "Draw", Qt::QueuedConnection);
}

void CSaveResultDlg::Draw() {
  // posted_ is cleared before the figures are read, so a change made while Draw runs posts another
  // redraw instead of being lost.
  posted_ = false;
  const int maximum = maximum_;
  bar_->setRange(0, maximum);
  // The position is clamped to the range, so a StepProgress past the maximum shows a full bar and
  // a negative one an empty bar.
  bar_->setValue(std::clamp(position_.load(), 0, maximum));
}

}  // namespace korvex
