// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/device_analysis_panel.h"

#include <QVBoxLayout>

#include "ui/message_pump.h"
#include "ui/style.h"

namespace korvex {

// Shows a white panel with a bold centred line of text and a progress bar. While busy, a 100 ms
// timer adds one to the bar per tick, so it reaches 99 after 99 ticks, about ten seconds. Begin
// resets the bar to 0 and starts the timer, so a second Begin starts over. Finish stops the timer,
// sets 100, calls CQtMessagePump::Pause(200) and hides the panel.
CSearchingDeviceDlg::CSearchingDeviceDlg(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(20);
  bar_->setStyleSheet(style::BarStyle(QColor(0x8e, 0xd2, 0x8a)));
  text_ = new QLabel(kText, this);
  QFont font("Helvetica");
  font.setPointSize(16);
  font.setBold(true);
  text_->setFont(font);
  text_->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(60, 0, 60, 0);
  layout->addStretch(1);
  layout->addWidget(text_);
  layout->addSpacing(16);
  layout->addWidget(bar_);
  layout->addStretch(2);
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &CSearchingDeviceDlg::Tick);
  hide();
}

void CSearchingDeviceDlg::Begin() {
  bar_->setValue(0);
  busy_ = true;
  timer_.start();
  raise();
  show();
}

void CSearchingDeviceDlg::Tick() {
  if (!busy_)
    return;
  // Once busy_ is cleared the timer keeps firing but Tick returns at once, so the bar rests at 99
  // until Finish stops the timer.
  bar_->setValue(bar_->value() + 1);
  if (bar_->value() >= 99)
    busy_ = false;  // waits at 99 for the listing to end
}

void CSearchingDeviceDlg::Finish() {
  busy_ = false;
  timer_.stop();
  bar_->setValue(100);
  CQtMessagePump::Pause(200);
  hide();
}

}  // namespace korvex
