// SPDX-License-Identifier: GPL-3.0-or-later
// What a carved find is worth, judged on the scan's worker right after its size step: cut at the
// device's end, or the content check of its type over the bytes it spans.
#pragma once

#include <cstdint>

#include "model/file_condition.h"

namespace korvex {

class IDevice;
struct CRawFileInfo;

// Finds above this size are not read again for their content check.
constexpr std::uint64_t kLargestCheckedFind = std::uint64_t{64} << 20;

// Judges `info` (sized, in `device`'s sectors of `sectorSize` bytes). Reads the find once, and only when
// its type has a content check.
ConditionReport JudgeCarvedFind(const CRawFileInfo& info, IDevice& device, std::uint32_t sectorSize);

}  // namespace korvex
