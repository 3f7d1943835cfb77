// SPDX-License-Identifier: GPL-3.0-or-later
// What a saved file is worth: the condition its found file carried, with what saving it showed (the
// sectors read as zeros, a file that came out short) and the content check of its format run on the
// bytes as they were saved.
#pragma once

#include <cstdint>
#include <string>

#include "model/file_condition.h"

namespace korvex {

class IFileProperties;

// Files above this size are not read back for their content check (they stay as they were judged).
constexpr std::uint64_t kLargestCheckedFile = std::uint64_t{512} << 20;

// Judges the file `name` of the open folder `folder`, just saved from `properties`, `unreadable` of its
// sectors having been read as zeros. Reads the saved file once, and only when its format has a check.
ConditionReport JudgeSavedFile(const IFileProperties& properties, int folder, const std::string& name,
                               std::uint64_t unreadable);

}  // namespace korvex
