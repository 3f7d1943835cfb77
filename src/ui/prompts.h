// SPDX-License-Identifier: GPL-3.0-or-later
// The flow's questions and messages as message boxes with the system's texts, captions and icons.
#pragma once

#include <QWidget>

#include "app/wizard_flow.h"

namespace korvex {

class CMessageBoxPrompts : public IPrompts {
 public:
  explicit CMessageBoxPrompts(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void Tell(const std::string& text, const std::string& caption, Icon icon) override;

 private:
  QWidget* parent_;
};

}  // namespace korvex
