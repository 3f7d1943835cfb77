// SPDX-License-Identifier: GPL-3.0-or-later
// The content checks of whole files: the first byte picks the format, the rest is the file. Whatever
// the bytes, a check answers; an intact answer gives no reason and a damaged one at least one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "carving/content_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  static constexpr std::array<std::string_view, 8> kTypes = {"JPG", "PNG", "GIF", "ZIP",
                                                             "TIF", "MP4", "HEIC"};
  if (size == 0)
    return 0;
  const std::string_view type = kTypes[data[0] % kTypes.size()];
  const ConditionReport report = CheckFileContent(type, std::span<const std::uint8_t>(data + 1, size - 1));
  if (report.condition == FileCondition::kIntact && !report.problems.empty())
    std::abort();
  if (report.condition == FileCondition::kDamaged && report.problems.empty())
    std::abort();
  return 0;
}
