// SPDX-License-Identifier: GPL-3.0-or-later
// Combining what the looks at a found file tell about it.
#include "model/file_condition.h"

#include <algorithm>
#include <utility>

namespace korvex {

const char* ConditionName(FileCondition condition) {
  switch (condition) {
    case FileCondition::kIntact:
      return "intact";
    case FileCondition::kDamaged:
      return "damaged";
    case FileCondition::kUnchecked:
      break;
  }
  return "unchecked";
}

namespace {

// Damaged outranks unchecked, which outranks intact: a file is as good as its worst finding.
int Rank(FileCondition condition) {
  switch (condition) {
    case FileCondition::kIntact:
      return 0;
    case FileCondition::kUnchecked:
      return 1;
    case FileCondition::kDamaged:
      return 2;
  }
  return 1;
}

void AddReason(std::vector<std::string>& problems, std::string reason) {
  if (!reason.empty() && std::find(problems.begin(), problems.end(), reason) == problems.end())
    problems.push_back(std::move(reason));
}

}  // namespace

void ConditionReport::Pass() {
  // A pass makes intact only a file nothing has spoken against yet.
  if (condition == FileCondition::kUnchecked && problems.empty())
    condition = FileCondition::kIntact;
}

void ConditionReport::Damage(std::string reason) {
  condition = FileCondition::kDamaged;
  AddReason(problems, std::move(reason));
}

void ConditionReport::Doubt(std::string reason) {
  if (condition != FileCondition::kDamaged)
    condition = FileCondition::kUnchecked;
  AddReason(problems, std::move(reason));
}

void ConditionReport::Merge(const ConditionReport& other) {
  if (other.condition == FileCondition::kIntact)
    Pass();
  else if (Rank(other.condition) > Rank(condition))
    condition = other.condition;
  for (const std::string& reason : other.problems)
    AddReason(problems, reason);
}

}  // namespace korvex
