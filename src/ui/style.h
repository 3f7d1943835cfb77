// SPDX-License-Identifier: GPL-3.0-or-later
// The look shared by every window of the wizard: the one accent colour, the greys, fonts and the
// pictures compiled in as resources.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace korvex::style {

inline const QColor kAccent{0x1f, 0x6f, 0xd1};
inline const QColor kFrame{0xbc, 0xbc, 0xbc};
inline const QColor kBandTop{0xf4, 0xf5, 0xf7};
inline const QColor kBandBottom{0xdd, 0xe0, 0xe4};

QFont HeadingFont();
QFont TitleFont();
// A progress bar of the given colour on white.
QString BarStyle(const QColor& bar);
// A picture of the resources drawn at `size` pixels (sharp at any scale).
QIcon Art(const QString& path, int size);

}  // namespace korvex::style
