// Every document and archive analyser's check and size step over arbitrary device bytes: the input is a
// small device whose first sector is offered to each analyser; the size step runs whatever the check
// said, so that the walks meet crafted headers too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "carving/analysers/document_analysers.h"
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
    list.emplace_back(new FileZIPAnalyser);
    list.emplace_back(new FileOLEAnalyser);
    list.emplace_back(new FileLowDocAnalyser);
    list.emplace_back(new FilePDFAnalyser);
    list.emplace_back(new FileRARAnalyser);
    list.emplace_back(new FileCABAnalyser);
    list.emplace_back(new FileTARAnalyser);
    list.emplace_back(new FileLZHAnalyser);
    list.emplace_back(new FileRTFAnalyser);
    list.emplace_back(new FileHTMAnalyser);
    list.emplace_back(new FileUnicodeHTMAnalyser);
    list.emplace_back(new FileCHMAnalyser);
    list.emplace_back(new FilePSTAnalyser);
    list.emplace_back(new FileDBXAnalyser);
    list.emplace_back(new FileMDBAnalyser);
    list.emplace_back(new FileDWGAnalyser);
    list.emplace_back(new FileDXFAnalyser);
    list.emplace_back(new FileEPSAnalyser);
    list.emplace_back(new FileONEAnalyser);
    list.emplace_back(new FileDATAnalyser);
    return list;
  }();
  for (const auto& analyser : analysers) {
    CRawFileInfo info;
    (void)analyser->CheckSignature(bytes.data(), info);
    info.startSector = 0;
    (void)analyser->DetermineSize(info, device);
    (void)analyser->GetTypeName();
  }
  return 0;
}
