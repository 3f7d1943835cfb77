// SPDX-License-Identifier: GPL-3.0-or-later
// Rescue maps over any text: a map that parses must write back to the same map, and changing the
// status of a range taken from the input must keep its blocks in order, touching and unlike their
// neighbours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/mapfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto map = Mapfile::Parse(text);
  if (!map)
    return 0;
  const auto again = Mapfile::Parse(map->Format({"again"}));
  if (!again || again->Blocks() != map->Blocks())
    std::abort();
  const std::int64_t end = map->Size();
  if (end > 0) {
    const std::int64_t pos = static_cast<std::int64_t>(size * 7919 % static_cast<std::uint64_t>(end));
    map->SetStatus(Block(pos, end / 3 + 1), BlockStatus::kBadSector);
    std::int64_t at = 0;
    for (std::size_t i = 0; i < map->Blocks().size(); ++i) {
      const MapBlock& b = map->Blocks()[i];
      if (b.block.pos() != at || b.block.size() <= 0 || (i > 0 && map->Blocks()[i - 1].status == b.status))
        std::abort();
      at = b.block.end();
    }
    if (at != end)
      std::abort();
    (void)map->Totals();
  }
  return 0;
}
