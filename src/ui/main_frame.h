// SPDX-License-Identifier: GPL-3.0-or-later
// CMainFrame, the application's one window: fixed 830 × 600, titled with the system's name, holding the
// wizard container and, in its top right corner, the About link (also F1); closing it asks first.
#pragma once

#include <QToolButton>
#include <QWidget>
#include <string>

#include "app/wizard_flow.h"

namespace korvex {

class Cpage;

class CMainFrame : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 830;
  static constexpr int kHeight = 600;

  CMainFrame(IPrompts& prompts, const std::string& stateFolder);
  Cpage* Wizard() const { return wizard_; }
  QToolButton* AboutButton() const { return about_; }

  // Opens the About box (window-modal; it deletes itself when closed) and returns it.
  QWidget* ShowAbout();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  IPrompts& prompts_;
  Cpage* wizard_;
  QToolButton* about_;
  bool closing_ = false;
};

}  // namespace korvex
