// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/waiting_panel.h"

#include <QPainter>

#include "ui/style.h"

namespace korvex {

// The arc's speed follows from these numbers: each 40 ms tick turns it 12 degrees, so one full
// turn takes 30 ticks, 1.2 seconds.
CWaittingDlg::CWaittingDlg(QWidget* parent) : QWidget(parent) {
  setFixedSize(64, 64);
  timer_.setInterval(40);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // The modulo keeps angle_ within 0 to 359.
    angle_ = (angle_ + 12) % 360;
    update();
  });
  hide();
}

void CWaittingDlg::Start(QPoint at) {
  if (at.x() >= 0)
    move(at);
  else if (parentWidget())
    move(parentWidget()->width() / 2 - 32, parentWidget()->height() / 2 - 110);
  raise();
  show();
  timer_.start();
}

void CWaittingDlg::Stop() {
  timer_.stop();
  hide();
}

void CWaittingDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Qt::white);
  const QRectF ring = QRectF(rect()).adjusted(8, 8, -8, -8);
  p.setPen(QPen(QColor(0xdb, 0xe8, 0xf8), 6));
  p.drawEllipse(ring);
  p.setPen(QPen(style::kAccent, 6, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so negating angle_ turns
  // the 100-degree arc clockwise.
  p.drawArc(ring, -angle_ * 16, 100 * 16);
}

}  // namespace korvex
