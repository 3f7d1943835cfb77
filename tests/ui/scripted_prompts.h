// SPDX-License-Identifier: GPL-3.0-or-later
// Questions answered from a script (No once it runs out), every question and message recorded.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/wizard_flow.h"

namespace korvex {

class ScriptedPrompts : public IPrompts {
 public:
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    asked.push_back(text);
    captions.push_back(caption);
    if (onAsk)
      onAsk(text);
    if (answers.empty())
      return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void Tell(const std::string& text, const std::string&, Icon) override { told.push_back(text); }
  std::deque<bool> answers;
  std::vector<std::string> asked, captions, told;
  std::function<void(const std::string&)> onAsk;
};

}  // namespace korvex
