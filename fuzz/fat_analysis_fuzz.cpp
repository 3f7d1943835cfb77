// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT controller over any small medium: the traces of the scan, the candidates they give, and
// the analysis of each candidate in probe and full mode (the entry parser and long names included).
// The same bytes are read as a device of 512-byte sectors and as one of 4096-byte sectors, where the
// boot sector's bytes-per-sector field decides whether and how the volume is read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fat/directory_entries.h"
#include "fat/fat_search_controller.h"
#include "model/file_node.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  CFatEntryParser parser(true, 1000, false);
  parser.Parse(ByteSpan(data, size), [](const FatDirectoryEntry& e) { return e.name.size() < 4096; });

  for (const std::uint32_t sectorSize : {512u, 4096u}) {
    std::vector<std::uint8_t> bytes(data, data + size);
    bytes.resize((size + sectorSize - 1) / sectorSize * sectorSize);
    CMemoryDevice device(std::move(bytes), sectorSize);
    CFATSearchController controller(
        [](IDevice&, CFileNode*, std::string_view, std::uint64_t, std::uint32_t) { return true; }, {},
        sectorSize);
    controller.Attach(&device);
    controller.Begin(false);
    FoundCounters counters;
    controller.ProcessBlock(device.Bytes().data(), 0, device.GetSectorCount(), &counters);
    CandidateList candidates;
    controller.CollectCandidates(candidates, &device);
    for (auto& c : candidates) {
      for (const AnalysisMode mode : {AnalysisMode::kProbe, AnalysisMode::kChosen}) {
        const TreeBuild build = controller.BuildTree(c.get(), &device, nullptr, {mode});
        if (mode == AnalysisMode::kProbe && (build.roots.first || build.roots.second))
          __builtin_trap();
      }
    }
  }
  return 0;
}
