// SPDX-License-Identifier: GPL-3.0-or-later
// What a found file is worth: intact (a content check passed over its whole extent, or it came from a
// complete file-system record with nothing unreadable inside), damaged (a check failed, an unreadable
// sector lies inside, it was cut at the device's end, ...) or unchecked (nothing could tell), with the
// short reasons a user reads beside a damaged or unchecked file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// Stored values of recovery states: keep them.
enum class FileCondition : std::uint8_t {
  kUnchecked = 0,
  kIntact = 1,
  kDamaged = 2,
};

// "intact", "damaged" or "unchecked".
const char* ConditionName(FileCondition condition);

struct ConditionReport {
  FileCondition condition = FileCondition::kUnchecked;
  std::vector<std::string> problems;

  // A check passed: intact unless something already made it damaged or doubtful.
  void Pass();
  // Something is wrong: damaged, whatever was known before; the reason is kept.
  void Damage(std::string reason);
  // Something is doubtful (a guess at the file's clusters): an intact file becomes unchecked, a
  // damaged one stays damaged; the reason is kept.
  void Doubt(std::string reason);
  // Folds in what another look found: a pass as Pass does, else the worse of the two conditions; the
  // reasons of both.
  void Merge(const ConditionReport& other);
  bool IsDamaged() const { return condition == FileCondition::kDamaged; }

  friend bool operator==(const ConditionReport&, const ConditionReport&) = default;
};

// How many files are in each condition, for summaries.
struct ConditionCounts {
  std::uint32_t intact = 0;
  std::uint32_t damaged = 0;
  std::uint32_t unchecked = 0;

  void Add(FileCondition condition) {
    switch (condition) {
      case FileCondition::kIntact:
        ++intact;
        break;
      case FileCondition::kDamaged:
        ++damaged;
        break;
      case FileCondition::kUnchecked:
        ++unchecked;
        break;
    }
  }
};

}  // namespace korvex
