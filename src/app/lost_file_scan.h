// SPDX-License-Identifier: GPL-3.0-or-later
// The lost-file scan that both front ends run: a target chosen among a drive's volumes and gaps,
// the controllers made for it, one run of the search machine, and the tree of what was found.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carving/raw_file_info.h"
#include "carving/raw_search_controller.h"
#include "scan/search_machine.h"
#include "storage/volume_list.h"

namespace korvex {

class CFileSystemNode;

// What a scan reads: a volume's device, or a drive (whole, or a range of it for a gap).
struct ScanTarget {
  std::string description;
  IDevice* device = nullptr;
  std::int32_t fileSystemType = kFsRaw;
  bool range = false;
  std::uint64_t rangeStart = 0;
  std::uint64_t rangeLength = 0;
  CDevice* drive = nullptr;              // the drive the target lies on
  const ListedVolume* volume = nullptr;  // the volume scanned, null for a drive or a gap
  bool gap = false;                      // an unallocated gap of the drive
  std::uint64_t SectorsToScan() const { return range ? rangeLength : device ? device->GetSectorCount() : 0; }
};

// The whole of `drive` as a scan target ("the whole drive").
ScanTarget WholeDriveTarget(CDevice& drive);

// The volumes and gaps of a listed drive, as the drive list shows them.
struct DriveTargets {
  CDevice* drive = nullptr;
  std::vector<const ListedVolume*> volumes;
  std::vector<UnallocatedGap> gaps;
};
DriveTargets TargetsOfDrive(CDevice& drive);

// The target of a lost-file scan: volume `volume` (1-based) or gap `gap` (1-based) when given, else
// the only volume of a drive that has one, else the whole drive. Nothing when the number is not there.
std::optional<ScanTarget> ChooseTarget(const DriveTargets& targets, std::optional<std::size_t> volume,
                                       std::optional<std::size_t> gap);

// The file-system controllers of a scan, in the order the blocks are shown to them: FAT, NTFS, exFAT,
// then ext2/3/4 (which only places volumes).
// The RAW controller comes after them and is CLostFileScan's own. A controller's analysis finds the
// carved files through `finds` and checks contents through the output layer.
std::vector<std::unique_ptr<IFileSystemSearchController>> MakeFileSystemControllers(
    std::uint32_t bytesPerSector, RawFileList& finds);

class CLostFileScan {
 public:
  // With `fileSystems` false only the RAW controller takes part (the carved files alone).
  explicit CLostFileScan(std::uint32_t bytesPerSector = 512, bool fileSystems = true);
  ~CLostFileScan();

  // A fresh scan of `target` in `mode` with progress to `sink` (its found counters start at zero),
  // waiting through `pump` (blocking when null). False when the scan could not be started. The scan's
  // position is then the machine's.
  bool Run(const ScanTarget& target, iSearch& sink, IMessagePump* pump = nullptr,
           RecoveryMode mode = kLostFileRecovery);
  // Goes on with a stopped scan of `target` from block `resumeBlock`, keeping the finds made so far
  // (loaded from a recovery state into these controllers and this list). False when it cannot start.
  bool Resume(const ScanTarget& target, std::uint64_t resumeBlock, iSearch& sink,
              IMessagePump* pump = nullptr, RecoveryMode mode = kLostFileRecovery);
  // The tree of the carved files under a synthetic root.
  TreePtr BuildRawTree(iSearch* sink);

  const RawFileList& Finds() const { return finds_; }
  RawFileList& Finds() { return finds_; }
  CSearchMachine& Machine() { return machine_; }
  const CSearchMachine& Machine() const { return machine_; }

 private:
  CSearchMachine machine_;
  std::vector<std::unique_ptr<IFileSystemSearchController>> fileSystems_;
  CRAWSearchController raw_;
  RawFileList finds_;
};

}  // namespace korvex
