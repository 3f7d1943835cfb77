// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/lost_file_scan.h"

#include "carving/content_checks.h"
#include "carving/partial_checks.h"
#include "carving/raw_tree_builder.h"
#include "ext/ext_search_controller.h"
#include "fat/exfat_search_controller.h"
#include "fat/fat_search_controller.h"
#include "model/file_node.h"
#include "ntfs/ntfs_search_controller.h"
#include "output/content_check.h"

namespace korvex {

DriveTargets TargetsOfDrive(CDevice& drive) {
  DriveTargets targets;
  targets.drive = &drive;
  targets.volumes = VolumesOfDrive(drive.GetDriveNumber());
  std::vector<VolumeExtent> extents;
  for (const ListedVolume* v : targets.volumes)
    extents.push_back(v->entry.extents[0]);
  // The gap count that ListUnallocatedGaps writes here is not kept.
  int counter = 0;
  targets.gaps = ListUnallocatedGaps(extents, drive.GetSectorCount(), drive.GetBytesPerSector(), counter);
  return targets;
}

// A gap wins over a volume when both are given. Numbers are 1-based, so 0 or one past the end
// yields nothing.
std::optional<ScanTarget> ChooseTarget(const DriveTargets& targets, std::optional<std::size_t> volume,
                                       std::optional<std::size_t> gap) {
  ScanTarget target;
  if (gap) {
    if (*gap < 1 || *gap > targets.gaps.size())
      return std::nullopt;
    const UnallocatedGap& g = targets.gaps[*gap - 1];
    target.description = g.name;
    target.device = targets.drive;
    // A gap is read as a sector range of the drive itself, not through a volume device.
    target.range = true;
    target.rangeStart = g.startSector;
    target.rangeLength = g.sectorCount;
    target.drive = targets.drive;
    target.gap = true;
    return target;
  }
  // With no volume number, a drive holding exactly one volume picks that one (n = 1).
  if (volume || targets.volumes.size() == 1) {
    const std::size_t n = volume.value_or(1);
    if (n < 1 || n > targets.volumes.size())
      return std::nullopt;
    const ListedVolume& v = *targets.volumes[n - 1];
    target.description = VolumeDisplayName(v.entry);
    // The volume's own device, so its sectors count from the volume's start, not the drive's.
    target.device = v.volumeDevice.get();
    target.fileSystemType = v.entry.fsType;
    target.drive = targets.drive;
    target.volume = &v;
    return target;
  }
  // Reached when the drive has no volume or several and none was chosen.
  return WholeDriveTarget(*targets.drive);
}

ScanTarget WholeDriveTarget(CDevice& drive) {
  ScanTarget target;
  target.description = "the whole drive";
  target.device = &drive;
  target.drive = &drive;
  return target;
}

std::vector<std::unique_ptr<IFileSystemSearchController>> MakeFileSystemControllers(
    std::uint32_t bytesPerSector, RawFileList& finds) {
  std::vector<std::unique_ptr<IFileSystemSearchController>> controllers;
  // Adapts VerifyFileContentAt to a yes/no answer: any nonzero result counts as the content
  // matching.
  auto check = [](IDevice& device, CFileNode* file, std::string_view extension, std::uint64_t dataLba,
                  std::uint32_t sectorsPerCluster) {
    return VerifyFileContentAt(device, file, extension, dataLba, sectorsPerCluster) != 0;
  };
  // FAT first, then NTFS, then exFAT. FAT, like exFAT and NTFS, works in the device's sectors.
  if (bytesPerSector == 512 || bytesPerSector == 4096) {
    // Tells FAT whether a carved file starts at `sector`, and of which type. It holds a reference
    // to `finds`, so that list has to outlive the controller.
    auto carved = [&finds](std::uint64_t sector) -> std::optional<std::uint32_t> {
      const CRawFileInfo* find = finds.FindByStart(sector);
      return find ? std::optional<std::uint32_t>(find->type) : std::nullopt;
    };
    auto fat = std::make_unique<CFATSearchController>(check, carved, bytesPerSector);
    fat->SetContentCheck({HasContentCheck, CheckFileContent, HasPartialCheck, PartialLooksRight});
    controllers.push_back(std::move(fat));
  }
  if (bytesPerSector == 512 || bytesPerSector == 4096)
    controllers.push_back(std::make_unique<CNTFSSearchController>(bytesPerSector, check));
  // exFAT and ext work on either sector size.
  auto exfat = std::make_unique<CExFatSearchController>();
  exfat->SetContentCheck({HasContentCheck, CheckFileContent, HasPartialCheck, PartialLooksRight});
  controllers.push_back(std::move(exfat));
  controllers.push_back(std::make_unique<CExtSearchController>());
  return controllers;
}

// Order matters: the machine is given the file-system controllers first and the RAW controller
// last. Every controller shares finds_ as its list of carved files.
CLostFileScan::CLostFileScan(std::uint32_t bytesPerSector, bool fileSystems) {
  if (fileSystems)
    fileSystems_ = MakeFileSystemControllers(bytesPerSector, finds_);
  for (auto& c : fileSystems_) {
    c->SetRawFileList(&finds_);
    machine_.AddController(c.get());
  }
  raw_.SetRawFileList(&finds_);
  machine_.AddController(&raw_);
  machine_.SetRawFileList(&finds_);
  // The machine calls this to turn the carved list into a tree for a sector range.
  machine_.SetRawTreeBuilder([](const RawFileList& list, iSearch* sink, SectorRange range) {
    return RawTreeBuilder().Build(list, sink, range);
  });
}

CLostFileScan::~CLostFileScan() = default;

bool CLostFileScan::Run(const ScanTarget& target, iSearch& sink, IMessagePump* pump, RecoveryMode mode) {
  // Only sinks that keep found counters are reset.
  if (FoundCounters* found = sink.GetFoundCounters())
    found->Reset();
  // A fresh run drops earlier finds. Resume skips this, so finds loaded from a recovery state
  // survive.
  finds_.Clear();
  return Resume(target, 0, sink, pump, mode);
}

bool CLostFileScan::Resume(const ScanTarget& target, std::uint64_t resumeBlock, iSearch& sink,
                           IMessagePump* pump, RecoveryMode mode) {
  // Partition search is switched on only in lost-partition mode.
  machine_.SetPartitionSearch(mode == kLostPartitionRecovery);
  machine_.SetResumeBlock(resumeBlock);
  machine_.SetDevice(target.device);
  machine_.SetMessagePump(pump);
  // The range flag is passed as 1 or 0. The machine reports a start that failed as 0.
  return machine_.Start(&sink, target.range ? 1 : 0, target.rangeStart, target.rangeLength) != 0;
}

TreePtr CLostFileScan::BuildRawTree(iSearch* sink) {
  // A placeholder partition of RAW type makes the machine build the tree of carved files; only the
  // root of its result is kept.
  CSearchedPartitionInfo raw;
  raw.type = kFsRaw;
  return machine_.BuildResultTree(&raw, sink, AnalysisMode::kChosen, 0).root;
}

}  // namespace korvex
