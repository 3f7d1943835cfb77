// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS controller over any small medium, shown in blocks of varying size so that records are cut
// at block ends: the traces, the candidates they place, and the analysis of each candidate (and of a
// partition over the whole medium) in probe and full mode.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/file_node.h"
#include "ntfs/ntfs_search_controller.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  if (size < 2)
    return 0;
  const std::uint32_t bps = (data[0] & 1) ? 4096 : 512;
  const std::uint64_t blockSectors = 1 + data[1] % 7;
  std::vector<std::uint8_t> bytes(data + 2, data + size);
  bytes.resize((bytes.size() + bps - 1) / bps * bps);
  if (bytes.empty())
    return 0;
  CMemoryDevice device(bytes, bps);
  CNTFSSearchController controller(
      bps, [](IDevice&, CFileNode*, std::string_view, std::uint64_t, std::uint32_t) { return false; });
  controller.Attach(&device);
  controller.Begin(false);
  FoundCounters counters;
  const std::uint64_t sectors = device.GetSectorCount();
  for (std::uint64_t first = 0; first < sectors; first += blockSectors) {
    const std::uint64_t n = std::min(blockSectors, sectors - first);
    controller.ProcessBlock(bytes.data() + first * bps, first, n, &counters);
  }
  controller.Finish(nullptr);
  CandidateList candidates;
  controller.CollectCandidates(candidates, &device);
  auto whole = std::make_unique<CSearchedNTFSPartitionInfo>();
  whole->sectorsPerCluster = 1;
  whole->totalSectors = sectors;
  candidates.push_back(std::move(whole));
  std::size_t analysed = 0;
  for (auto& c : candidates) {
    if (++analysed > 4)
      break;
    for (const AnalysisMode mode : {AnalysisMode::kProbe, AnalysisMode::kChosen}) {
      const TreeBuild build = controller.BuildTree(c.get(), &device, nullptr, {mode});
      if (mode == AnalysisMode::kProbe && (build.roots.first || build.roots.second))
        __builtin_trap();
    }
  }
  return 0;
}
