// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/raw_search_controller.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "carving/analysers/text_analyser.h"
#include "carving/carved_file_check.h"
#include "model/file_type_catalogue.h"
#include "model/found_counters.h"
#include "scan/scan_options.h"
#include "storage/device.h"

namespace korvex {

void CRAWSearchController::Begin(bool resumed) {
  registry_->Rebuild(ScanOptions::Instance().enabledTypes);
  checks_.Drain();  // of a pass that never finished: its finds are no longer in view
  claimedEnd_ = 0;
  enclosedEnd_ = 0;
  streamEnds_.clear();
  if (!resumed || !list_ || !device_)
    return;
  // A resumed scan goes on past the finds made before the stop, as if it had never stopped: a text's
  // later sectors, or a header recurring inside a found stream, give no new find.
  const std::uint32_t sectorSize = device_->GetBytesPerSector();
  if (sectorSize == 0)
    return;
  for (const CRawFileInfo& info : list_->InOrder()) {
    const std::uint64_t end = info.startSector + info.size / sectorSize + (info.size % sectorSize != 0);
    claimedEnd_ = std::max(claimedEnd_, end);
    for (const auto& analyser : registry_->Analysers()) {
      if (analyser->HeadersRecurInFile() &&
          (static_cast<std::uint32_t>(analyser->TypeId()) & 0xFFFF) == info.analyserType) {
        std::uint64_t& streamEnd = StreamEnd(analyser.get());
        streamEnd = std::max(streamEnd, end);
      }
    }
  }
}

std::uint64_t& CRAWSearchController::StreamEnd(const IRawFileAnalyser* analyser) {
  for (auto& [owner, end] : streamEnds_) {
    if (owner == analyser)
      return end;
  }
  return streamEnds_.emplace_back(analyser, 0).second;
}

int CRAWSearchController::ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                                       FoundCounters* found) {
  if (registry_->Empty() || !device_)
    return 1;
  const std::uint32_t sectorSize = device_->GetBytesPerSector();
  if (sectorSize < 512)
    return 1;
  found_ = found;
  // Only the first 512 bytes of each device sector are offered; a unit starting with four zero
  // bytes costs one comparison.
  for (std::uint64_t s = 0; s < count; ++s) {
    const std::uint8_t* unit = block + s * sectorSize;
    std::uint32_t head;
    std::memcpy(&head, unit, sizeof head);
    if (head != 0)
      ExamineSector(unit, first + s, sectorSize);
  }
  return 1;
}

namespace {

// The analyser's check; one that throws counts as no. Inlined, so that each loop that calls it has a
// call site of its own.
[[gnu::always_inline]] inline bool SectorAccepted(IRawFileAnalyser* analyser, const std::uint8_t* unit,
                                                  CRawFileInfo& info) {
  try {
    return analyser->CheckSignature(unit, info) != 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

void CRAWSearchController::ExamineSector(const std::uint8_t* unit, std::uint64_t sector,
                                         std::uint32_t sectorSize) {
  // Inside the structure of a file found whole: part of that file.
  if (sector < enclosedEnd_)
    return;
  const auto& candidates = registry_->CandidatesFor(unit[0]);
  const std::size_t runningLast = registry_->RunningLastFrom(unit[0]);
  bool scriptAsked = false, scriptAccepted = false;
  for (std::size_t i = 0; i < runningLast; ++i) {
    IRawFileAnalyser* analyser = candidates[i];
    // The scripts are one analyser, asked once; their finds never keep a built-in analyser from
    // claiming the same sector.
    const bool script = analyser->IsScriptAnalyser();
    if (script && scriptAsked)
      continue;
    scriptAsked = scriptAsked || script;
    CRawFileInfo info;
    if (!SectorAccepted(analyser, unit, info))
      continue;
    // A recurring header inside a file this analyser has already found is part of that file; the
    // sector stays claimed by it, so no analyser after it is asked.
    if (analyser->HeadersRecurInFile() && sector < StreamEnd(analyser))
      return;
    Claim(analyser, info, sector, sectorSize);
    if (!script)
      return;
    scriptAccepted = true;
  }
  // Those that run last come after all others in the list: a sector a script accepted, or that an
  // earlier find covers, is not theirs. The one that runs last is the text analyser: its first look is
  // made here without a call, which for most sectors is the only look.
  if (!MayStartText(unit) || runningLast == candidates.size() || scriptAccepted || sector < claimedEnd_)
    return;
  for (std::size_t i = runningLast; i < candidates.size(); ++i) {
    CRawFileInfo info;
    if (SectorAccepted(candidates[i], unit, info)) {
      Claim(candidates[i], info, sector, sectorSize);
      return;
    }
  }
}

void CRAWSearchController::Claim(IRawFileAnalyser* analyser, CRawFileInfo& info, std::uint64_t sector,
                                 std::uint32_t sectorSize) {
  info.startSector = sector;
  info.analyser = analyser;
  info.analyserType = static_cast<std::uint32_t>(analyser->TypeId()) & 0xFFFF;
  // The first analyser that accepts claims the sector, even when its size step then fails; a size
  // step that throws has failed.
  bool sized = info.size != 0;
  if (!sized) {
    try {
      sized = device_ && analyser->DetermineSize(info, *device_) != 0;
    } catch (...) {
      sized = false;
    }
  }
  if (!sized)
    return;
  if (device_ && list_) {
    // The find's bytes are read here, through the scan's cache; its content check runs beside the
    // scan and gives the find its condition in Finish.
    CarvedFindBytes read = ReadCarvedFind(info, *device_, sectorSize, checks_.TakeBuffer());
    info.condition = read.report;
    if (!read.extension.empty())
      checks_.Submit(list_->Size(), read.extension, std::move(read.bytes));
  }
  if (list_)
    list_->Add(info);
  if (found_)
    found_->Count(FileTypeCatalogue::Instance().GetCounter(info.type));
  const std::uint64_t sectors = info.size / sectorSize + (info.size % sectorSize != 0);
  claimedEnd_ = std::max(claimedEnd_, sector + sectors);
  const std::uint64_t enclosed = std::min(info.enclosedBytes, info.size);
  enclosedEnd_ = std::max(enclosedEnd_, sector + enclosed / sectorSize + (enclosed % sectorSize != 0));
  if (analyser->HeadersRecurInFile()) {
    std::uint64_t& end = StreamEnd(analyser);
    end = std::max(end, sector + sectors);
  }
}

void CRAWSearchController::Finish(iSearch*) {
  for (ContentCheckWorker::Result& result : checks_.Drain()) {
    if (list_ && result.id < list_->Size())
      list_->At(result.id).condition = std::move(result.report);
  }
}

}  // namespace korvex
