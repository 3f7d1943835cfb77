// SPDX-License-Identifier: GPL-3.0-or-later
// What a carved find is worth, read on the scan's worker right after its size step: cut at the
// device's end, or the bytes its type's content check (run beside the scan) judges.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/file_condition.h"

namespace korvex {

class IDevice;
struct CRawFileInfo;

// Finds above this size are not read again for their content check.
constexpr std::uint64_t kLargestCheckedFind = std::uint64_t{64} << 20;

// The first half of a judgement, done where the find is read: what is known without its content
// (cut at the device's end), and the bytes for its content check when its type has one.
struct CarvedFindBytes {
  ConditionReport report;           // the judgement when no content check is due
  std::string_view extension;       // the type of the content check due; empty when none is
  std::vector<std::uint8_t> bytes;  // the find's bytes for it
};

// Reads what `info` (sized, in `device`'s sectors of `sectorSize` bytes) needs for its judgement:
// the find once, and only when its type has a content check. `bytes` is reused for the find's bytes.
CarvedFindBytes ReadCarvedFind(const CRawFileInfo& info, IDevice& device, std::uint32_t sectorSize,
                               std::vector<std::uint8_t> bytes = {});

}  // namespace korvex
