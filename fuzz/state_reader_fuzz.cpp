// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery-state reader over any bytes, twice: the bytes as a whole state file (header, section
// search, chunks), and the bytes as the data of every section of a well-formed file, so that the
// section readers (page list, geometry, controllers, candidates, carved files, tree) see them after
// the chunk layer. Every failure must end in the stream's error, with nothing leaked.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "carving/raw_file_info.h"
#include "carving/raw_search_controller.h"
#include "model/file_node.h"
#include "state/rs_data.h"
#include "state/state_sections.h"

namespace {

using namespace korvex;

std::string ScratchPath(const char* name) {
  // In memory when possible: rewriting a truncated file on a disk file system waits for the disk.
  static const std::string folder = [] {
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/korvex-state-fuzz-XXXXXX"
                                                          : "/tmp/korvex-state-fuzz-XXXXXX";
    return std::string(::mkdtemp(pattern.data()));
  }();
  return folder + "/" + name;
}

void ReadEverySection(const std::string& path) {
  CRSDataEx reader(CRSData::kRead);
  if (!reader.OpenFile(path, false))
    return;
  (void)reader.IsValidFile();
  std::uint32_t format = 2;
  try {
    format = reader.GetFormat();
    (void)reader.GetDescription();
  } catch (const IRSException&) {
  }
  std::uint64_t deviceSectors = 1 << 20;
  try {
    (void)ReadPageList(reader, format);
  } catch (const IRSException&) {
  }
  try {
    deviceSectors = ReadScanGeometry(reader).driveSectors;
  } catch (const IRSException&) {
  }
  try {
    CRAWSearchController raw;
    IFileSystemSearchController* controllers[] = {&raw};
    ReadControllers(reader, controllers);
  } catch (const IRSException&) {
  }
  try {
    CandidateList candidates;
    ReadCandidates(reader, candidates, deviceSectors);
  } catch (const IRSException&) {
  }
  try {
    RawFileList carved;
    ReadCarvedFiles(reader, carved, deviceSectors);
  } catch (const IRSException&) {
  }
  try {
    LoadTree(reader, nullptr);
  } catch (const IRSException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw = ScratchPath("raw.rs");
  if (FILE* f = std::fopen(raw.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  ReadEverySection(raw);

  const std::string built = ScratchPath("built.rs");
  {
    CRSDataEx writer(CRSData::kWrite);
    if (!writer.OpenFile(built, true))
      return 0;
    writer.SetFormat(kStateFormat);
    writer.SetDescription(std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 100)));
    for (const StateGuid& guid :
         {state_section::PageList(), state_section::ScanGeometry(), state_section::Controllers(),
          state_section::Candidates(), state_section::CarvedFiles(), state_section::Tree()}) {
      writer.BeginSection(guid);
      writer.WriteBytes(data, size);
      writer.EndSection();
    }
    writer.CloseFile();
  }
  ReadEverySection(built);
  return 0;
}
