// SPDX-License-Identifier: GPL-3.0-or-later
// CWaittingDlg, the busy picture shown while results are built or a state is read: an arc of the
// accent colour turning on a white ground, 64 × 64 pixels.
#pragma once

#include <QTimer>
#include <QWidget>

namespace korvex {

class CWaittingDlg : public QWidget {
  Q_OBJECT

 public:
  explicit CWaittingDlg(QWidget* parent);
  // Centred 110 pixels above the middle of the parent (or at `at`), turning.
  void Start(QPoint at = QPoint(-1, -1));
  void Stop();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace korvex
