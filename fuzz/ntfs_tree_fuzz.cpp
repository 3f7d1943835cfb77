// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS analysis over mutated FILE records: the input is cut into 1 KiB records whose update
// sequences are made to hold, so that mutations reach the attribute walk, the data runs, the attribute
// lists and the tree building rather than dying at the fix-up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/file_node.h"
#include "ntfs/ntfs_search_controller.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  constexpr std::size_t kRecord = 1024;
  constexpr std::uint64_t kSectors = 512;
  std::vector<std::uint8_t> bytes(kSectors * 512, 0);
  const std::size_t records = std::min<std::size_t>(size / kRecord, 64);
  for (std::size_t i = 0; i < records; ++i) {
    std::uint8_t* r = bytes.data() + (16 + 2 * i) * 512;
    std::memcpy(r, data + i * kRecord, kRecord);
    std::memcpy(r, "FILE", 4);
    const std::size_t array = (r[4] | r[5] << 8) % 200 + 42;
    r[4] = static_cast<std::uint8_t>(array), r[5] = 0, r[6] = 3, r[7] = 0;
    // Block ends hold the sequence number, the array their bytes.
    for (std::size_t k = 1; k <= 2; ++k) {
      std::memcpy(r + array + 2 * k, r + k * 512 - 2, 2);
      std::memcpy(r + k * 512 - 2, r + array, 2);
    }
  }
  CMemoryDevice device(bytes, 512);
  CNTFSSearchController controller(512);
  controller.Attach(&device);
  controller.Begin(false);
  controller.ProcessBlock(bytes.data(), 0, kSectors, nullptr);
  controller.Finish(nullptr);
  for (const std::uint8_t spc : {std::uint8_t{1}, std::uint8_t{8}}) {
    CSearchedNTFSPartitionInfo partition;
    partition.sectorsPerCluster = spc;
    partition.totalSectors = kSectors;
    controller.BuildTree(&partition, &device, nullptr, {});
  }
  return 0;
}
