// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The pictures live in this static library; its resources must be registered before first use.
static void InitArtwork() {
  Q_INIT_RESOURCE(artwork);
}

namespace korvex::style {

QFont HeadingFont() {
  QFont f;
  f.setPointSize(11);
  f.setBold(true);
  return f;
}

QFont TitleFont() {
  QFont f;
  f.setPointSize(16);
  f.setBold(true);
  return f;
}

QString BarStyle(const QColor& bar) {
  return QString(
             "QProgressBar { border: 1px solid #bcbcbc; background: white; }"
             "QProgressBar::chunk { background: %1; }")
      .arg(bar.name());
}

QIcon Art(const QString& path, int size) {
  static const bool registered = (InitArtwork(), true);
  (void)registered;
  QSvgRenderer renderer(path);
  // The picture is drawn at twice the size and marked with a pixel ratio of 2, so `size` 16 gives
  // a 32×32 bitmap shown as 16 logical pixels.
  QPixmap pixmap(size * 2, size * 2);
  // A new pixmap's contents are undefined; filling it with transparency keeps the parts the
  // drawing leaves uncovered see-through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  // Painting must be finished before the pixmap is used.
  painter.end();
  pixmap.setDevicePixelRatio(2.0);
  return QIcon(pixmap);
}

}  // namespace korvex::style
