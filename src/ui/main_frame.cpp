// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_frame.h"

#include <QCloseEvent>
#include <QTimer>

#include "ui/wizard.h"

namespace korvex {

CMainFrame::CMainFrame(IPrompts& prompts, const std::string& stateFolder) : prompts_(prompts) {
  setWindowTitle(wizard_text::kTitle);
  setFixedSize(kWidth, kHeight);
  wizard_ = new Cpage(prompts, stateFolder, this);
  wizard_->setGeometry(0, 0, kWidth, kHeight);
  // A close asked for while a flow runs takes effect when the flow has stopped.
  connect(wizard_, &Cpage::flowEnded, this, [this] {
    if (closing_)
      QTimer::singleShot(0, this, &QWidget::close);
  });
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!closing_ && !prompts_.AskYesNo(wizard_text::kExit, wizard_text::kTitle)) {
    event->ignore();
    return;
  }
  closing_ = true;
  if (!wizard_->StopForClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace korvex
