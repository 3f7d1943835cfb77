// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_frame.h"

#include <QCloseEvent>
#include <QShortcut>
#include <QTimer>

#include "ui/about_box.h"
#include "ui/style.h"
#include "ui/wizard.h"

namespace korvex {

CMainFrame::CMainFrame(IPrompts& prompts, const std::string& stateFolder) : prompts_(prompts) {
  setWindowTitle(wizard_text::kTitle);
  setFixedSize(kWidth, kHeight);
  // The wizard is created first and covers the whole fixed-size window. The About button is
  // created afterwards and raised, so it stays above the wizard's pages.
  wizard_ = new Cpage(prompts, stateFolder, this);
  wizard_->setGeometry(0, 0, kWidth, kHeight);
  // A small link over the wizard's top right corner, free on every page.
  about_ = new QToolButton(this);
  about_->setObjectName("aboutButton");
  about_->setText("About");
  about_->setToolTip("Version and licence (F1)");
  about_->setCursor(Qt::PointingHandCursor);
  about_->setAutoRaise(true);
  about_->setStyleSheet(QString("QToolButton { border: none; color: #5f6770; padding: 2px 6px; }"
                                "QToolButton:hover { color: %1; text-decoration: underline; }")
                            .arg(style::kAccent.name()));
  about_->adjustSize();
  // adjustSize gives the button the width of its text. The x position is then kWidth minus that
  // width minus 10, which right-aligns the button with a 10-pixel margin.
  about_->move(kWidth - about_->width() - 10, 8);
  about_->raise();
  connect(about_, &QToolButton::clicked, this, &CMainFrame::ShowAbout);
  connect(new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this,
          &CMainFrame::ShowAbout);
  // A close asked for while a flow runs takes effect when the flow has stopped.
  connect(wizard_, &Cpage::flowEnded, this, [this] {
    // closing_ is set only after the user has agreed in closeEvent. The deferred close() calls
    // closeEvent again, and that call skips the question because closing_ is already true.
    if (closing_)
      QTimer::singleShot(0, this, &QWidget::close);
  });
}

QWidget* CMainFrame::ShowAbout() {
  QMessageBox* box = MakeAboutBox(this);
  box->open();
  return box;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The exit question is asked only on the first attempt. Once agreed, a later attempt goes
  // straight to stopping the wizard.
  if (!closing_ && !prompts_.AskYesNo(wizard_text::kExit, wizard_text::kTitle)) {
    event->ignore();
    return;
  }
  closing_ = true;
  // When StopForClose returns false, the event is ignored but closing_ stays true. The flowEnded
  // handler from the constructor then closes the window again.
  if (!wizard_->StopForClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace korvex
