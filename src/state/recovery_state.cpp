// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/recovery_state.h"

#include <algorithm>

#include "carving/raw_file_info.h"
#include "model/file_node.h"
#include "scan/search_sink.h"
#include "state/rs_data.h"
#include "state/state_files.h"
#include "storage/volume_list.h"

namespace korvex {

namespace {

// Saves and loads a recovery state through one CRSDataEx stream, writing or reading only the
// sections whose page kinds appear in the page list. A save writes the format, then the page list,
// then for each listed page its target, geometry, controllers, candidates, carved files or tree,
// and commits only after all of them. A load reads the header and page list first, and refuses a
// file whose pages lack kPageDeviceList. Both catch every stream exception and turn it into a
// numeric code, where 0 means success. Has is the linear membership test that every page check
// uses.
bool Has(const std::vector<std::uint32_t>& pages, std::uint32_t kind) {
  return std::find(pages.begin(), pages.end(), kind) != pages.end();
}

// The sectors records may lie in: the scanned device's.
std::uint64_t DeviceSectors(const RecoveryStateLoad& load) {
  // 0 when the file had no geometry section.
  return load.hasGeometry ? load.geometry.driveSectors : 0;
}

}  // namespace

std::uint32_t SaveRecoveryState(const std::string& path, const RecoveryStateSave& save, ICallback* progress) {
  if (progress)
    progress->BeginProgress("Saving recovery states...", 100);
  std::uint32_t result = 0;
  // A replacement file is opened, so a throw before CommitFile leaves the earlier file at path
  // untouched, and CloseFile below deletes the temporary one.
  CRSDataEx writer(CRSData::kWrite);
  try {
    if (!writer.OpenReplacement(path))
      throw CRSException(kRSWriteFailed);
    // SetFormat must come before SetDescription, which refuses to write until the header exists.
    writer.SetFormat(kStateFormat);
    if (progress)
      progress->StepProgress(5);
    WritePageList(writer, save.pages);
    if (progress)
      progress->StepProgress(5);
    if (Has(save.pages, kPageDeviceList)) {
      writer.SetDescription(save.description);
      // A save that lists the device page but has no drive fails here instead of writing an
      // incomplete target section.
      if (!save.drive)
        throw CRSException(kRSWriteFailed);
      WriteTargetSection(writer, *save.drive, save.volume);
      WriteScanGeometry(writer, save.geometry);
    }
    if (Has(save.pages, kPagePartitions)) {
      WriteControllers(writer, save.controllers);
      WriteControllerTraces(writer, save.controllers);
      const CandidateList none;
      // An empty list is written when the caller gives none, so the candidates section exists
      // whenever this page is listed.
      WriteCandidates(writer, save.candidates ? *save.candidates : none);
      if (save.carved)
        WriteCarvedFiles(writer, *save.carved);
    }
    if (Has(save.pages, kPageFoundFiles) && save.tree)
      SaveTree(writer, save.tree, save.deviceText, progress);
    writer.CommitFile();
  } catch (const CRSException& e) {
    result = e.Code();
  } catch (const IRSException&) {
    result = kRSWriteFailed;
  } catch (const std::bad_alloc&) {
    result = kRSWriteFailed;
  }
  // Runs on success and on failure; after a commit it only resets state, otherwise it deletes the
  // uncommitted temporary file.
  writer.CloseFile();
  if (progress)
    progress->CompleteProgress();
  return result;
}

std::uint32_t LoadRecoveryState(const std::string& path, RecoveryStateLoad& load, ICallback* progress) {
  CRSDataEx reader(CRSData::kRead);
  // A missing or non-regular file returns kRSShortRead before any progress is shown.
  if (!reader.OpenFile(path, false))
    return kRSShortRead;
  if (progress)
    progress->BeginProgress("Loading recovery states...", 100);
  std::uint32_t result = 0;
  TreePtr tree;
  try {
    const std::uint32_t format = reader.GetFormat();
    if (progress)
      progress->StepProgress(5);
    load.description = reader.GetDescription();
    load.pages = ReadPageList(reader, format);
    if (progress)
      progress->StepProgress(5);
    if (!Has(load.pages, kPageDeviceList))
      throw CRSException(kRSBadRecord);  // without its target a state cannot be checked or used
    const auto described = ParseStateDescription(load.description);
    if (!described)
      throw CRSException(kRSBadHeader);
    // A file without a geometry section still loads, with hasGeometry left false; any other error
    // from this read aborts the load.
    try {
      load.geometry = ReadScanGeometry(reader);
      load.hasGeometry = true;
    } catch (const CRSException& e) {
      if (e.Code() != kRSSectionNotFound)
        throw;
    }
    // The geometry is passed only when it was read, otherwise null.
    load.target =
        ResolveTarget(reader, described->StateKind() == 1, load.hasGeometry ? &load.geometry : nullptr);
    if (progress)
      progress->StepProgress(10);
    if (Has(load.pages, kPagePartitions)) {
      ReadControllers(reader, load.controllers);
      ReadControllerTraces(reader, load.controllers);
      // Without a caller list the records are still read into a scratch list and discarded, so
      // they pass the same checks against the device's sector count.
      CandidateList scratch;
      ReadCandidates(reader, load.candidates ? *load.candidates : scratch, DeviceSectors(load));
      RawFileList carvedScratch;
      ReadCarvedFiles(reader, load.carved ? *load.carved : carvedScratch, DeviceSectors(load));
      if (progress)
        progress->StepProgress(10);
    }
    if (Has(load.pages, kPageFoundFiles)) {
      tree = LoadTree(reader, progress);
      if (progress)
        progress->StepProgress(10);
    }
  } catch (const CRSException& e) {
    result = e.Code();
  } catch (const IRSException&) {
    result = kRSShortRead;
  } catch (const std::bad_alloc&) {
    result = kRSBadRecord;
  }
  // On any failure the partly built tree is dropped, so load.tree ends up empty and any tree it
  // held before is released.
  if (result != 0)
    tree.reset();
  load.tree = std::move(tree);
  if (progress)
    progress->CompleteProgress();
  reader.CloseFile();
  return result;
}

bool ReadRecoveryStateDescription(const std::string& path, std::string& description) {
  CRSDataEx reader(CRSData::kRead);
  if (!reader.OpenFile(path, false) || !reader.IsValidFile())
    return false;
  try {
    description = reader.GetDescription();
    return true;
  } catch (const IRSException&) {
    return false;
  }
}

}  // namespace korvex
