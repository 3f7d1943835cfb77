// SPDX-License-Identifier: GPL-3.0-or-later
// What the analyser fuzz targets share: the input becomes a small device whose first sector is offered
// to each analyser's check, and the size step runs whatever the check said, so that the walks meet
// crafted headers too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "carving/raw_file_analyser.h"
#include "storage/memory_device.h"

namespace korvex::fuzz {

using AnalyserList = std::vector<std::unique_ptr<IRawFileAnalyser>>;

template <typename... Analysers>
AnalyserList MakeAnalysers() {
  AnalyserList list;
  (list.emplace_back(std::make_unique<Analysers>()), ...);
  return list;
}

inline void RunAnalysers(const std::uint8_t* data, std::size_t size, const AnalyserList& analysers) {
  constexpr std::size_t kSector = 512;
  std::vector<std::uint8_t> bytes(data, data + size);
  bytes.resize((bytes.size() + kSector - 1) / kSector * kSector + kSector, 0);
  CMemoryDevice device(bytes, kSector);
  for (const auto& analyser : analysers) {
    CRawFileInfo info;
    (void)analyser->CheckSignature(bytes.data(), info);
    info.startSector = 0;
    (void)analyser->DetermineSize(info, device);
    (void)analyser->GetTypeName();
  }
}

}  // namespace korvex::fuzz
