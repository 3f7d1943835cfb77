// The compressed, database and text analysers' checks and size steps over arbitrary device bytes: the
// input is a small device whose first sector is offered to each analyser; the size step runs whatever
// the check said, so that the decoders and the footer search meet crafted streams too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "carving/analysers/compressed_analysers.h"
#include "carving/analysers/text_analyser.h"
#include "common/database.h"
#include "storage/memory_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  constexpr std::size_t kSector = 512;
  std::vector<std::uint8_t> bytes(data, data + size);
  bytes.resize((bytes.size() + kSector - 1) / kSector * kSector + kSector, 0);
  CDataBase::Instance().bytesPerSector = kSector;
  CMemoryDevice device(bytes, kSector);
  static std::vector<std::unique_ptr<IRawFileAnalyser>> analysers = [] {
    std::vector<std::unique_ptr<IRawFileAnalyser>> list;
    list.emplace_back(new File7ZAnalyser);
    list.emplace_back(new FileXZAnalyser);
    list.emplace_back(new FileBZ2Analyser);
    list.emplace_back(new FileGZAnalyser);
    list.emplace_back(new FileSQLiteAnalyser);
    list.emplace_back(new FileTXTAnalyser);
    return list;
  }();
  for (const auto& analyser : analysers) {
    CRawFileInfo info;
    (void)analyser->CheckSignature(bytes.data(), info);
    info.startSector = 0;
    (void)analyser->DetermineSize(info, device);
  }
  (void)TextLength(data, size);
  (void)ClassifyText(data, size < kSector ? size : kSector);
  return 0;
}
