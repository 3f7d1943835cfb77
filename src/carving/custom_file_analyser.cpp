// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/custom_file_analyser.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "carving/analysers/window_reader.h"
#include "platform/app_folder.h"
#include "storage/device.h"

namespace korvex {

namespace {

// A function-local static, so the chosen folder exists from its first use and every caller of
// SetScriptFolder and ScriptFolder shares the same string.
std::string& ChosenFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

void SetScriptFolder(std::string folder) {
  ChosenFolder() = std::move(folder);
}

std::string ScriptFolder() {
  if (!ChosenFolder().empty())
    return ChosenFolder();
  const std::string app = platform::ApplicationFolder();
  // An empty application folder gives an empty path, and LoadScripts then returns a set with no
  // scripts, so MayAcceptFirstByte is false for every byte.
  return app.empty() ? "" : (std::filesystem::path(app) / CCustomHeaderManage::kFolderName).string();
}

std::shared_ptr<const CCustomHeaderManage> LoadScripts() {
  auto scripts = std::make_shared<CCustomHeaderManage>();
  const std::string folder = ScriptFolder();
  if (!folder.empty())
    scripts->Load(folder);
  return scripts;
}

int CustomFileAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  // Without a script set no sector matches, so a default-built analyser finds nothing until
  // SetScripts is called.
  const CCustomHeader* header = scripts_ ? scripts_->Match(sector) : nullptr;
  if (!header)
    return 0;
  info.type = header->typeId;
  // HeaderSize gives 0 for a script without a FILESIZE rule.
  info.size = header->HeaderSize(sector);
  return 1;
}

int CustomFileAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  const CCustomHeader* header = scripts_ ? scripts_->ByType(info.type) : nullptr;
  if (!header)
    return 0;
  // The bound stays the default unless the script has a FILEEND marker; the marker's limit then
  // also bounds the search for the next claimed sector.
  std::uint64_t bound = CCustomHeader::kDefaultBound;
  if (header->end.length) {
    bound = header->end.limit;
    WindowReader reader(device, info.startSector);
    const std::string_view marker(reinterpret_cast<const char*>(header->end.bytes.data()),
                                  header->end.length);
    std::uint64_t at = 0;
    // The first test keeps bound - marker.size() from wrapping. A 3-byte marker found at offset
    // 1000 gives a size of 1003, so the size includes the marker.
    if (bound >= marker.size() &&
        reader.Find(0, bound - marker.size(), marker, false, at) == WindowReader::Search::kFound) {
      info.size = at + marker.size();
      return 1;
    }
    // No end within the limit: the find is sized as one without a rule, up to the same limit.
  }
  info.size = SizeToNextClaim(info, device, bound);
  return info.size != 0;
}

std::uint64_t CustomFileAnalyser::SizeToNextClaim(const CRawFileInfo& info, IDevice& device,
                                                  std::uint64_t bound) const {
  const std::uint64_t sectorSize = device.GetBytesPerSector();
  const std::uint64_t sectors = device.GetSectorCount();
  // The probe reads 512 bytes per sector, so smaller sectors give no size.
  if (sectorSize < 512 || info.startSector >= sectors)
    return 0;
  // Bytes past the device's end are not part of the file.
  bound = std::min(bound, (sectors - info.startSector) * sectorSize);
  if (!probe_)
    return bound;
  WindowReader reader(device, info.startSector);
  // The search starts at the second sector, since the find's own first sector is the one this
  // script matched. With 512-byte sectors and 100 sectors left, the bound is 51200 and offsets 512
  // to 50688 are tried.
  for (std::uint64_t offset = sectorSize; offset < bound; offset += sectorSize) {
    std::uint64_t available = 0;
    const std::uint8_t* bytes = reader.Span(offset, available);
    // A short read ends the find where the readable bytes stop.
    if (!bytes || available < 512)
      return offset;
    // A sector whose first four bytes are zero is never claimed, as in the RAW walk.
    if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0 && probe_(bytes))
      return offset;
  }
  return bound;
}

}  // namespace korvex
