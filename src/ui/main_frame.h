// SPDX-License-Identifier: GPL-3.0-or-later
// CMainFrame, the application's one window: fixed 830 × 600, titled with the system's name, holding the
// wizard container; closing it asks first.
#pragma once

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

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  IPrompts& prompts_;
  Cpage* wizard_;
  bool closing_ = false;
};

}  // namespace korvex
