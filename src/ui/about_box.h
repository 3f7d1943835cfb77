// SPDX-License-Identifier: GPL-3.0-or-later
// The About box: the program's name, its version (with the source revision when it was built from a
// checkout), its licence and the Qt it runs on.
#pragma once

#include <QMessageBox>

namespace korvex {

// A window-modal box over `parent` that deletes itself when closed; the caller shows it.
QMessageBox* MakeAboutBox(QWidget* parent);

}  // namespace korvex
