// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT controller over any small medium: the traces of the scan, the candidates they give, and
// the analysis of each candidate in probe and full mode (the entry parser and long names included).
// The same bytes are read as a device of 512-byte sectors and as one of 4096-byte sectors, where the
// boot sector's bytes-per-sector field decides whether and how the volume is read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/database.h"
#include "fat/directory_entries.h"
#include "fat/fat_search_controller.h"
#include "model/file_node.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  CFatEntryParser parser(true, 1000, false);
  parser.Parse(ByteSpan(data, size), [](const FatDirectoryEntry& e) { return e.name.size() < 4096; });

  CDataBase& db = CDataBase::Instance();
  for (const std::uint32_t sectorSize : {512u, 4096u}) {
    std::vector<std::uint8_t> bytes(data, data + size);
    bytes.resize((size + sectorSize - 1) / sectorSize * sectorSize);
    CMemoryDevice device(std::move(bytes), sectorSize);
    db.resumeBlock = 0;
    db.bytesPerSector = sectorSize;
    CFATSearchController controller(
        [](IDevice&, CFileNode*, std::string_view, std::uint64_t, std::uint32_t) { return true; }, {},
        sectorSize);
    controller.Attach(&device);
    controller.Begin();
    ScanCounters counters;
    controller.ProcessBlock(device.Bytes().data(), 0, device.GetSectorCount(), &counters);
    CandidateList candidates;
    controller.CollectCandidates(candidates, &device);
    for (auto& c : candidates) {
      for (const std::int32_t mode : {0, 2}) {
        db.analysisMode = mode;
        db.ResetProbe();
        auto [normal, unnormal] = controller.BuildTree(c.get(), &device, nullptr);
        if (mode == 0 && (normal || unnormal))
          __builtin_trap();
        ReleaseTree(normal);
        ReleaseTree(unnormal);
      }
    }
  }
  return 0;
}
