// SPDX-License-Identifier: GPL-3.0-or-later
// The content check over the analyser registry.
#include "output/content_check.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "carving/analyser_registry.h"
#include "model/data_run_list.h"
#include "model/file_node.h"
#include "storage/device.h"

namespace korvex {

namespace {

// Exact, case-sensitive comparison against a fixed list, so the extension must already be upper
// case.
template <std::size_t N>
bool OneOf(std::string_view extension, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

// Compares typeName with each known analyser name in turn and answers at the first match; a name
// with no branch reaches the final test, so for example "OLE" refuses "DOCX", which only "ZIP"
// takes.
bool AnalyserAppliesTo(std::string_view typeName, std::string_view extension) {
  static constexpr std::array<std::string_view, 11> kOle = {"DOC", "PPT", "XLS", "MOF", "MAX", "VSD",
                                                            "WPD", "SHW", "PUB", "MPP", "ADP"};
  static constexpr std::array<std::string_view, 8> kZip = {"DOCX", "ZIP", "XLSX", "PPTX",
                                                           "VSDX", "ODT", "ODS",  "ODP"};
  static constexpr std::array<std::string_view, 6> kTif = {"ARW", "CR2", "NEF", "RAF", "DNG", "PEF"};
  static constexpr std::array<std::string_view, 3> kAsf = {"WMA", "WMV", "ASF"};
  // Names that are no extension: the Matroska analyser's, and the AU analyser's (which never matches).
  static constexpr std::array<std::string_view, 2> kMatroska = {"MKV", "WEBM"};
  static constexpr std::array<std::string_view, 4> kMp4 = {"MP4", "M4A", "M4V", "M4B"};
  static constexpr std::array<std::string_view, 5> kRiff = {"RIFF", "WAV", "AVI", "CDR", "WEBP"};
  static constexpr std::array<std::string_view, 3> kHeif = {"HEIC", "HEIF", "AVIF"};
  static constexpr std::array<std::string_view, 4> kMpg = {"MPG", "MPEG", "VOB", "M2P"};
  static constexpr std::array<std::string_view, 2> kTs = {"TS", "M2T"};
  static constexpr std::array<std::string_view, 2> kMts = {"MTS", "M2TS"};
  static constexpr std::array<std::string_view, 4> kOgg = {"OGG", "OGA", "OGV", "OPUS"};
  static constexpr std::array<std::string_view, 3> kGz = {"GZ", "TGZ", "SVGZ"};
  static constexpr std::array<std::string_view, 2> kXz = {"XZ", "TXZ"};
  static constexpr std::array<std::string_view, 3> kBz2 = {"BZ2", "TBZ2", "TBZ"};
  static constexpr std::array<std::string_view, 4> kSqlite = {"SQLITE", "SQLITE3", "DB", "DB3"};
  static constexpr std::array<std::string_view, 9> kText = {"TXT", "CSV", "JSON", "XML", "SVG",
                                                            "LOG", "MD",  "INI",  "CFG"};
  // The comparisons are exact, so a type name must be spelled exactly as written in these
  // branches.
  if (typeName == "OLE")
    return OneOf(extension, kOle);
  if (typeName == "ZIP")
    return OneOf(extension, kZip);
  if (typeName == "TIF")
    return OneOf(extension, kTif);
  if (typeName == "ASF")
    return OneOf(extension, kAsf);
  if (typeName == "WMV")
    return OneOf(extension, kMatroska);
  if (typeName == "MP4")
    return OneOf(extension, kMp4);
  if (typeName == "RIFF")
    return OneOf(extension, kRiff);
  if (typeName == "OGG")
    return OneOf(extension, kOgg);
  if (typeName == "3GP")
    return extension == "3GP" || extension == "3G2";
  if (typeName == "HEIC")
    return OneOf(extension, kHeif);
  if (typeName == "MPG")
    return OneOf(extension, kMpg);
  if (typeName == "TS")
    return OneOf(extension, kTs);
  if (typeName == "MTS")
    return OneOf(extension, kMts);
  // Both HTML analysers (single-byte and UTF-16) judge .html and .htm files.
  if (typeName == "HTML" || typeName == "UTML")
    return extension == "HTML" || extension == "HTM";
  // This type name keeps its dot but matches the dotless extension "DAT".
  if (typeName == ".DAT")
    return extension == "DAT";
  if (typeName == "GZ")
    return OneOf(extension, kGz);
  if (typeName == "XZ")
    return OneOf(extension, kXz);
  if (typeName == "BZ2")
    return OneOf(extension, kBz2);
  if (typeName == "SQLITE")
    return OneOf(extension, kSqlite);
  if (typeName == "TXT")
    return OneOf(extension, kText);
  if (typeName == "NULL")
    return extension == "AU";
  // Fallback: an analyser applies only to the extension spelled exactly like its own type name.
  return typeName == extension;
}

// Works in order: node checks, run list, sector size, registry, start cluster; only once all pass
// is one device sector read and offered to the analysers.
std::uint32_t VerifyFileContentAt(IDevice& device, CFileNode* node, std::string_view extension,
                                  std::uint64_t volumeBase, std::uint32_t sectorsPerCluster,
                                  const AnalyserRegistry* registry) {
  if (!node || !node->properties || node->IsFolder())
    return 0;
  const IFileProperties& properties = *node->properties;
  const bool compressed = (properties.GetAttributes() & file_attr::kCompressed) != 0;
  // A compressed file is refused here when clusters exceed 8 sectors, and otherwise just after the
  // run list is built, so it always yields 0.
  if (compressed && sectorsPerCluster > 8)
    return 0;
  // The run list is owned here and released on return; a node that gives no list, or a list with
  // no first run, yields 0.
  const std::unique_ptr<IDataRunList> runs = properties.CreateDataRunList();
  const DataRun* first = runs ? runs->First() : nullptr;
  if (!first || runs->IsResident() || compressed)
    return 0;
  const std::uint32_t bytesPerSector = device.GetBytesPerSector();
  if (bytesPerSector != 512 && bytesPerSector != 4096)
    return 1;
  // A null registry falls back to the process-wide instance.
  const AnalyserRegistry& analysers = registry ? *registry : AnalyserRegistry::Instance();
  if (analysers.Empty())
    return 1;
  // A sparse start or one past what sector numbers address has no sector to look at.
  if (first->start < 0 || sectorsPerCluster == 0)
    return 0;
  const auto start = static_cast<std::uint64_t>(first->start);
  // Guarantees volumeBase + start * sectorsPerCluster fits in 64 bits: with volumeBase 2048 and 8
  // sectors per cluster, start may be at most (2^64 - 1 - 2048) / 8. The sectorsPerCluster == 0
  // test above keeps this division defined.
  if (start > (std::numeric_limits<std::uint64_t>::max() - volumeBase) / sectorsPerCluster)
    return 0;
  // One device sector, zero-filled before the read.
  std::vector<std::uint8_t> sector(bytesPerSector, 0);
  device.Read(sector.data(), volumeBase + start * sectorsPerCluster, 1, bytesPerSector);
  // Analysers are tried in registry order; one that applies but answers 0 lets the next applicable
  // one try, and the first nonzero answer becomes the result.
  for (const auto& analyser : analysers.Analysers()) {
    if (!AnalyserAppliesTo(analyser->GetTypeName(), extension))
      continue;
    // A fresh CRawFileInfo for each analyser, so none sees what another filled in; its content is
    // discarded.
    CRawFileInfo info;
    if (const int answer = analyser->CheckSignature(sector.data(), info))
      return static_cast<std::uint32_t>(answer);
  }
  return 0;
}

// Takes the volume's base sector and sectors per cluster from the node; a null node, or one that
// cannot supply them, yields 0 without touching the device.
std::uint32_t VerifyFileContent(IDevice& device, CFileNode* node, std::string_view extension,
                                const AnalyserRegistry* registry) {
  std::uint64_t base = 0;
  std::uint32_t sectors = 0;
  if (!node || !node->GetVolumeGeometry(base, sectors))
    return 0;
  return VerifyFileContentAt(device, node, extension, base, sectors, registry);
}

}  // namespace korvex
