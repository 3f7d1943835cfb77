// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prompts.h"

#include <QMessageBox>

namespace korvex {

// Only an explicit Yes returns true; the default button is No, and any other answer the box
// returns also gives false.
bool CMessageBoxPrompts::AskYesNo(const std::string& text, const std::string& caption) {
  return QMessageBox::question(parent_, QString::fromStdString(caption), QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void CMessageBoxPrompts::Tell(const std::string& text, const std::string& caption, Icon icon) {
  const QString t = QString::fromStdString(text);
  const QString c = QString::fromStdString(caption);
  // kQuestion shows the question icon with a single Ok button, so it informs rather than asks, and
  // its answer is not used.
  switch (icon) {
    case kWarning:
      QMessageBox::warning(parent_, c, t);
      break;
    case kInformation:
      QMessageBox::information(parent_, c, t);
      break;
    case kQuestion:
      QMessageBox::question(parent_, c, t, QMessageBox::StandardButtons(QMessageBox::Ok));
      break;
  }
}

}  // namespace korvex
