// SPDX-License-Identifier: GPL-3.0-or-later
// A range of device sectors, [first, end): the whole device by default.
#pragma once

#include <cstdint>

namespace korvex {

struct SectorRange {
  std::uint64_t first = 0;
  std::uint64_t end = ~std::uint64_t{0};

  // The `count` sectors from `start` on, ending at the largest sector number when the sum would pass it.
  static constexpr SectorRange Of(std::uint64_t start, std::uint64_t count) {
    return {start, count > ~std::uint64_t{0} - start ? ~std::uint64_t{0} : start + count};
  }
  constexpr bool Includes(std::uint64_t sector) const { return sector >= first && sector < end; }
};

}  // namespace korvex
