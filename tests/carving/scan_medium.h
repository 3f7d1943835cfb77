// SPDX-License-Identifier: GPL-3.0-or-later
// A device of noise with files written at sector offsets, and the RAW search over it with every
// built-in analyser in its order of trial: what the analyser tests place their samples on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "carving/analyser_registry.h"
#include "carving/jpeg_gap_carver.h"
#include "carving/raw_search_controller.h"
#include "scan/scan_options.h"
#include "storage/memory_device.h"

namespace korvex::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes bytes(n);
  for (auto& b : bytes)
    b = static_cast<std::uint8_t>(gen());
  return bytes;
}

// The RAW search with every built-in analyser, in its order of trial, over `bytes` (the bytes of `device`,
// in sectors of `sectorSize`): its finds go into `list`.
inline void ScanRaw(IDevice& device, const Bytes& bytes, std::uint32_t sectorSize, RawFileList& list) {
  AnalyserRegistry registry(BuiltInAnalyserClasses());
  registry.Rebuild(ScanOptions::Instance().enabledTypes);
  CRAWSearchController controller(&registry);
  controller.Attach(&device);
  controller.SetRawFileList(&list);
  const std::uint64_t sectors = bytes.size() / sectorSize;
  for (std::uint64_t first = 0; first < sectors; first += 1000) {
    const std::uint64_t count = std::min<std::uint64_t>(1000, sectors - first);
    controller.ProcessBlock(bytes.data() + first * sectorSize, first, count, nullptr);
  }
  controller.Finish(nullptr);
}

// A device of noise with files written at sector offsets, scanned by the RAW search with every
// built-in analyser in its order of trial.
class Medium {
 public:
  explicit Medium(std::uint32_t sectorSize, std::uint32_t seed = 1) : sectorSize_(sectorSize), seed_(seed) {}

  // Places `file` after a gap of noise sectors and returns its start sector.
  std::uint64_t Put(const Bytes& file, std::uint64_t gapSectors = 3) {
    Grow(gapSectors * sectorSize_);
    const std::uint64_t sector = bytes_.size() / sectorSize_;
    bytes_.insert(bytes_.end(), file.begin(), file.end());
    Grow((sectorSize_ - bytes_.size() % sectorSize_) % sectorSize_);
    return sector;
  }
  // Places `file` last: the device ends on the sector that holds its last byte, the rest of that sector
  // zeros (scan with no trailing sectors). Returns its start sector.
  std::uint64_t PutAtEnd(const Bytes& file) {
    Grow(3 * std::uint64_t{sectorSize_});
    const std::uint64_t sector = bytes_.size() / sectorSize_;
    bytes_.insert(bytes_.end(), file.begin(), file.end());
    bytes_.resize((bytes_.size() + sectorSize_ - 1) / sectorSize_ * sectorSize_, 0);
    return sector;
  }
  // Noise after the last file, then the scan, and the search for the pieces of split pictures that do
  // not start at a sector of `listed` (where a file system would list a file), with time enough for a
  // build with sanitizers.
  void Scan(std::uint64_t trailingSectors = 8, const std::unordered_set<std::uint64_t>& listed = {}) {
    Grow(trailingSectors * sectorSize_);
    device_ = std::make_unique<CMemoryDevice>(bytes_, sectorSize_);
    ScanRaw(*device_, bytes_, sectorSize_, list_);
    JoinSplitPictures(list_, *device_, listed, nullptr, std::chrono::seconds(30));
  }
  const CRawFileInfo* Find(std::uint64_t sector) const { return list_.FindByStart(sector); }
  // The bytes a recovery of `info` would write.
  Bytes Recovered(const CRawFileInfo& info) const {
    const std::uint64_t start = info.startSector * sectorSize_;
    const std::uint64_t end = std::min<std::uint64_t>(start + info.size, bytes_.size());
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  Bytes& Raw() { return bytes_; }

 private:
  void Grow(std::uint64_t n) {
    const Bytes noise = Noise(n, seed_++);
    bytes_.insert(bytes_.end(), noise.begin(), noise.end());
  }
  std::uint32_t sectorSize_;
  std::uint32_t seed_;
  Bytes bytes_;
  std::unique_ptr<CMemoryDevice> device_;
  RawFileList list_;
};

// A real sample, by name, with the type it must be found as.
struct SampleCase {
  const char* name;
  std::uint32_t type;
};

// Places every sample between noise at 512- and 4096-byte sectors, scans, and expects each found at its
// start sector with its type and recovered byte for byte; `sample` reads a sample by name.
template <typename ReadSample>
void ExpectEachFoundWhole(std::span<const SampleCase> samples, ReadSample sample) {
  for (std::uint32_t sectorSize : {512u, 4096u}) {
    SCOPED_TRACE(sectorSize);
    Medium medium(sectorSize);
    std::vector<std::uint64_t> starts;
    for (const SampleCase& c : samples)
      starts.push_back(medium.Put(sample(c.name)));
    medium.Scan();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      SCOPED_TRACE(samples[i].name);
      const CRawFileInfo* find = medium.Find(starts[i]);
      ASSERT_NE(find, nullptr);
      EXPECT_EQ(find->type, samples[i].type);
      EXPECT_EQ(medium.Recovered(*find), sample(samples[i].name)) << "size " << find->size;
    }
  }
}

}  // namespace korvex::test
