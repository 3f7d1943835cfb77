// SPDX-License-Identifier: GPL-3.0-or-later
// ext superblocks: the parser over the bytes, and the controller's scan and collection over the bytes
// as a medium of either sector size (superblocks recorded in a block, read again whole, volumes placed).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ext/ext_search_controller.h"
#include "ext/ext_superblock.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  if (const auto s = ParseExtSuperblock(ByteSpan(data, size))) {
    // A superblock that passes lies inside the volume it describes.
    if (s->group >= s->groupCount || s->OffsetInVolume() >= s->VolumeBytes())
      __builtin_trap();
  }
  for (const std::uint32_t sector : {512u, 4096u}) {
    std::vector<std::uint8_t> medium(data, data + size);
    medium.resize((size + sector - 1) / sector * sector);
    if (medium.empty())
      continue;
    const std::uint64_t sectors = medium.size() / sector;
    CMemoryDevice device(medium, sector);
    CExtSearchController controller;
    controller.Attach(&device);
    controller.Begin(false);
    controller.ProcessBlock(medium.data(), 0, sectors, nullptr);
    CandidateList candidates;
    controller.CollectCandidates(candidates, &device);
    for (const auto& c : candidates) {
      if (c->partitionStart >= sectors || c->totalSectors == 0)
        __builtin_trap();
    }
  }
  return 0;
}
