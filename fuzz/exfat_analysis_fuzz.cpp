// SPDX-License-Identifier: GPL-3.0-or-later
// The exFAT controller over a small medium whose first sector's layout fields come from the input and
// whose boot regions are made whole (checksums and backup), so that the traces, the candidates and the
// analysis in probe and full mode all run on the input's FAT, bitmap and directories.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fat/exfat_search_controller.h"
#include "fat/exfat_volume.h"
#include "model/file_node.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  constexpr std::size_t kSector = 512;
  constexpr std::size_t kSectors = 128;
  std::vector<std::uint8_t> medium(kSector * kSectors, 0);
  std::memcpy(medium.data(), data, std::min(size, medium.size()));
  // A boot sector: the input's layout fields (0x40..0x77) under a valid name and signature.
  std::uint8_t* boot = medium.data();
  std::memset(boot, 0, 0x40);
  boot[0] = 0xEB;
  boot[1] = 0x76;
  boot[2] = 0x90;
  std::memcpy(boot + 3, "EXFAT   ", 8);
  boot[exfat_boot::kBytesPerSectorShift] = 9;
  boot[0x1FE] = 0x55;
  boot[0x1FF] = 0xAA;
  const std::uint32_t sum = ExFatBootChecksum(ByteSpan(medium.data(), 11 * kSector), kSector);
  for (std::size_t i = 0; i < kSector; i += 4)
    std::memcpy(medium.data() + 11 * kSector + i, &sum, 4);
  std::memcpy(medium.data() + 12 * kSector, medium.data(), 12 * kSector);

  CMemoryDevice device(std::move(medium), kSector);
  CExFatSearchController controller;
  controller.Attach(&device);
  controller.Begin(false);
  controller.ProcessBlock(device.Bytes().data(), 0, device.GetSectorCount(), nullptr);
  CandidateList candidates;
  controller.CollectCandidates(candidates, &device);
  for (auto& c : candidates) {
    for (const AnalysisMode mode : {AnalysisMode::kProbe, AnalysisMode::kChosen}) {
      const TreeBuild build = controller.BuildTree(c.get(), &device, nullptr, {mode});
      if (mode == AnalysisMode::kProbe && (build.roots.first || build.roots.second))
        __builtin_trap();
    }
  }
  return 0;
}
