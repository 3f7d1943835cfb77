// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/scan_state.h"

#include <filesystem>

#include "model/file_node.h"
#include "state/recovery_state.h"
#include "state/rs_data.h"
#include "state/state_files.h"
#include "storage/volume_list.h"

namespace korvex {

// Shown by StateErrorText instead of the stream's own text when a load fails with kRSWrongDrive.
const char* const kResumeFailMessage = "Resume fail, please check the device which you want to recover.";

// A volume target takes the lost-file mode text and any other target the lost-partition one. The
// info part is the file name of the source path, then the target's description. For example,
// "/dev/sdb" with the description "Volume 1" gives "sdb: Volume 1". The gap flag is passed through
// to the formatter.
std::string ScanStateDescription(const ScanTarget& target, const std::string& targetPath,
                                 const std::tm& local) {
  // A volume is a lost-file state; a whole drive or a gap is a range state.
  const std::string_view mode = target.volume ? kModeLostFile : kModeLostPartition;
  // Only the last path component is kept, so "/home/u/card.img" becomes "card.img".
  const std::string info = std::filesystem::path(targetPath).filename().string() + ": " + target.description;
  return FormatStateDescription(mode, local, info, target.gap);
}

// Fails with kRSWriteFailed before anything is read when the target has no drive or no device. The
// candidates and the carved-file list go into the save as pointers into `scan`, not as copies, so
// `scan` must stay alive and unchanged until SaveRecoveryState returns.
std::uint32_t SaveScanState(const std::string& path, CLostFileScan& scan, const ScanTarget& target,
                            CFileSystemNode* tree, const std::string& targetPath, ICallback* progress) {
  const CSearchMachine& machine = scan.Machine();
  if (!target.drive || !target.device)
    return kRSWriteFailed;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's `local` rather than a shared static buffer. That same reading
  // is the time written into the description.
  localtime_r(&now, &local);

  RecoveryStateSave save;
  save.description = ScanStateDescription(target, targetPath, local);
  // The device-list and partitions pages are always recorded. The found-files page is recorded
  // only when a tree is given.
  save.pages = {kPageDeviceList, kPagePartitions};
  if (tree)
    save.pages.push_back(kPageFoundFiles);
  save.drive = target.drive;
  // The volume entry is set only for a volume target. Null marks a whole-drive or range state, and
  // LoadScanState branches on that.
  save.volume = target.volume ? &target.volume->entry : nullptr;
  ScanGeometry& g = save.geometry;
  g.bytesPerSector = target.drive->GetBytesPerSector();
  g.driveSectors = target.device->GetSectorCount();
  g.rangeMode = target.range ? 1 : 0;
  g.rangeStart = target.rangeStart;
  g.rangeLength = target.rangeLength;
  g.scanMode = machine.IsPartitionSearch() ? kLostPartitionRecovery : kLostFileRecovery;
  g.interrupted = machine.Interrupted() ? 1 : 0;
  // A finished scan stores 0, so loading it restores a non-interrupted position at block 0. Only
  // an interrupted scan keeps the block to continue from.
  g.resumeBlock = g.interrupted ? machine.ResumeBlock() : 0;
  g.totalBlocks = machine.TotalBlocks();
  g.targetPath = targetPath;
  g.description = target.description;
  save.controllers = scan.Machine().Controllers();
  save.candidates = &scan.Machine().Candidates();
  save.carved = &scan.Finds();
  save.tree = tree;
  // The device text is the same string as the state's description.
  save.deviceText = save.description;
  return SaveRecoveryState(path, save, progress);
}

// The candidates and carved files are cleared before reading, so the loaded ones replace the
// current ones rather than adding to them. They are cleared again on any error, so a failed load
// never leaves a partly filled list behind.
LoadedScanState LoadScanState(const std::string& path, CLostFileScan& scan, ICallback* progress) {
  LoadedScanState loaded;
  RecoveryStateLoad load;
  load.controllers = scan.Machine().Controllers();
  load.candidates = &scan.Machine().Candidates();
  load.carved = &scan.Finds();
  scan.Machine().Candidates().clear();
  scan.Finds().Clear();
  loaded.error = LoadRecoveryState(path, load, progress);
  // A read that succeeds but has no geometry section is still turned into an error.
  if (loaded.error == 0 && !load.hasGeometry)
    loaded.error = kRSSectionNotFound;  // a state without geometry cannot be resumed or bounded
  if (loaded.error != 0) {
    scan.Machine().Candidates().clear();
    scan.Finds().Clear();
    return loaded;
  }
  loaded.geometry = load.geometry;
  loaded.description = load.description;
  loaded.tree = std::move(load.tree);
  // A volume state scans through the volume's own device and takes the volume's file-system type.
  // Otherwise the drive itself is the device and the range comes from the geometry. Any saved
  // range comes back marked as a gap.
  ScanTarget& t = loaded.target;
  t.drive = load.target.drive;
  t.description = load.geometry.description;
  if (load.target.volume) {
    t.volume = load.target.volume;
    t.device = load.target.volume->volumeDevice.get();
    t.fileSystemType = load.target.volume->entry.fsType;
  } else {
    t.device = load.target.drive;
    t.range = load.geometry.rangeMode != 0;
    t.rangeStart = load.geometry.rangeStart;
    t.rangeLength = load.geometry.rangeLength;
    t.gap = t.range;
  }
  // The loaded candidates' trees are built from the state's own target, even when nothing is rescanned.
  CSearchMachine& machine = scan.Machine();
  // The device, the search kind and the position are set here even when the state is only viewed.
  // This is what lets a resume go on from `resumeBlock` of `totalBlocks`.
  machine.SetDevice(t.device);
  machine.SetPartitionSearch(load.geometry.scanMode == kLostPartitionRecovery);
  machine.RestorePosition(load.geometry.resumeBlock, load.geometry.totalBlocks,
                          load.geometry.interrupted != 0);
  return loaded;
}

// The file is opened read-only. A failed open and any IRSException thrown while reading the format
// header or the geometry both give nullopt.
std::optional<ScanGeometry> PeekScanGeometry(const std::string& path) {
  CRSDataEx reader(CRSData::kRead);
  if (!reader.OpenFile(path, false))
    return std::nullopt;
  try {
    reader.GetFormat();
    return ReadScanGeometry(reader);
  } catch (const IRSException&) {
    return std::nullopt;
  }
}

// Every code other than kRSWrongDrive is turned into text through CRSException's what().
std::string StateErrorText(std::uint32_t error) {
  if (error == kRSWrongDrive)
    return kResumeFailMessage;
  return CRSException(error).what();
}

}  // namespace korvex
