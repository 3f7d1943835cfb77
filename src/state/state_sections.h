// SPDX-License-Identifier: GPL-3.0-or-later
// The sections of a recovery state and their layouts: the page list, the scanned target (a volume or
// a range of a drive, with the identities of its drives), the scan geometry (sector size, the drive's
// sector count, the range and the resume position), the scan controllers, the lost-partition
// candidates, the carved-file list and the found-file tree. Readers check every count and kind
// against what the file and the matched device can hold; nothing is allocated from a count.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_node.h"
#include "scan/partition_info.h"
#include "scan/scan_options.h"
#include "state/rs_data.h"
#include "storage/drive_list.h"
#include "storage/volume_entry.h"

namespace korvex {

class CDevice;
class CFileSystemNode;
class ICallback;
class IFileSystemSearchController;
class RawFileList;
struct ListedVolume;

namespace state_section {
StateGuid PageList();
StateGuid Volume();
StateGuid Range();
StateGuid Controllers();
StateGuid Candidates();
StateGuid CarvedFiles();
StateGuid Tree();
// Added by this system beside the others: sector size, sector count, range and resume position.
// Readers that do not know it skip it, so files stay readable both ways.
StateGuid ScanGeometry();
// Added by this system: the condition of each carved file, in the order of the carved files.
StateGuid CarvedConditions();
// Added by this system too: what the controllers gathered beyond their records, for a resumed scan.
StateGuid ControllerTraces();
}  // namespace state_section

// Page kinds of the page list: 1 device list, 2 partition selection, 3 found files.
inline constexpr std::uint32_t kPageDeviceList = 1;
inline constexpr std::uint32_t kPagePartitions = 2;
inline constexpr std::uint32_t kPageFoundFiles = 3;

// At most four kinds, each 0..4, in strictly increasing order (a repeated or falling kind would link
// the pages into a cycle). Reading returns the kinds that name a page (1..3) and error 9 otherwise.
void WritePageList(IRSData& stream, std::span<const std::uint32_t> kinds);
std::vector<std::uint32_t> ReadPageList(IRSData& stream, std::uint32_t format);

// Where and how the scan ran.
struct ScanGeometry {
  std::uint32_t bytesPerSector = 0;
  std::uint64_t driveSectors = 0;  // sectors of the scanned drive (of the volume device for a volume)
  std::uint32_t rangeMode = 0;     // 1: [rangeStart, rangeStart + rangeLength) of the drive was scanned
  std::uint64_t rangeStart = 0;
  std::uint64_t rangeLength = 0;
  RecoveryMode scanMode = kLostFileRecovery;  // stored as its number, 0 or 1
  std::uint32_t interrupted = 0;              // the scan was stopped; resumeBlock is where it goes on
  std::uint64_t resumeBlock = 0;
  std::uint64_t totalBlocks = 0;
  std::string targetPath;   // the path the user named (an image file or a device), for the terminal
  std::string description;  // the target as the user saw it ("the whole drive", a volume's name)

  friend bool operator==(const ScanGeometry&, const ScanGeometry&) = default;
};
void WriteScanGeometry(IRSData& stream, const ScanGeometry& geometry);
ScanGeometry ReadScanGeometry(IRSData& stream);

// The 62-byte drive item of a range state: 12 bytes that mean nothing in a file, then the drive text.
struct DriveItem {
  std::uint8_t kept[12];
  char driveText[50];
};
static_assert(sizeof(DriveItem) == 62);

// The scanned target's section: a range state (the drive item and the drive's identity) when `volume`
// is null, else a volume state (the entry and the identity of each extent's drive).
void WriteTargetSection(IRSData& stream, CDevice& drive, const VolumeEntry* volume);

// What a state's target resolves to among the drives and volumes listed now.
struct ResolvedTarget {
  CDevice* drive = nullptr;
  ListedVolume* volume = nullptr;  // null for a range state
};
// Reads the range section (`rangeState`) or the volume section and finds the one drive, or volume,
// that matches now: identities equal byte for byte, and, when the geometry section was read, the same
// sector size and sector count. No match or more than one gives error 10.
ResolvedTarget ResolveTarget(IRSData& stream, bool rangeState, const ScanGeometry* geometry);

// Controllers: u64 count, then per controller its kind (u32) and its record. Reading accepts at most
// three, each of a known kind, present in `controllers` and not repeated; error 9 otherwise.
void WriteControllers(IRSData& stream, std::span<IFileSystemSearchController* const> controllers);
void ReadControllers(IRSData& stream, std::span<IFileSystemSearchController* const> controllers);

// The controllers' traces (SaveTraces): the layout's version u32 (1), a u64 count, then per controller
// its kind (u32) and its traces. Reading takes the kinds as ReadControllers does; a state without the
// section (an older one) reads as false and leaves the controllers as its records set them.
void WriteControllerTraces(IRSData& stream, std::span<IFileSystemSearchController* const> controllers);
bool ReadControllerTraces(IRSData& stream, std::span<IFileSystemSearchController* const> controllers);

// Candidates: u64 count, then per candidate its kind (u32) and its record. Reading appends to
// `candidates`, names them again, and rejects unknown kinds, more than kMaxCandidates, and candidates
// that start beyond `deviceSectors` (when nonzero) with error 9.
inline constexpr std::uint64_t kMaxCandidates = 65536;
void WriteCandidates(IRSData& stream, const CandidateList& candidates);
void ReadCandidates(IRSData& stream, CandidateList& candidates, std::uint64_t deviceSectors);

// Carved files: u64 count, then per find start u64, size u64, type u32, analyser type u16. Reading
// appends to `list`; each find must start inside the device (`deviceSectors`, when nonzero) and the
// count may not exceed the device's sectors (one find per sector start at most), else error 9. The
// finds' conditions follow in a section of their own (u64 count, then per find its condition record);
// a state without it loads its finds unchecked.
void WriteCarvedFiles(IRSData& stream, const RawFileList& list);
void ReadCarvedFiles(IRSData& stream, RawFileList& list, std::uint64_t deviceSectors);

// The found-file tree, breadth first: the root's node and properties records, then per folder its
// children (a marker u32: 1 a CFileSystemNode with its node record, 0 a CFileNode), each followed by
// its properties record (kind 4 and nothing else for a node without properties), ended by 0xFFFFFFFF.
// Every node record carries `deviceText`.
void SaveTree(IRSData& stream, CFileSystemNode* root, std::string_view deviceText, ICallback* progress);
// The tree read back (children in the reverse of the saved order); the caller owns it. Checked
// counts and totals are computed again, never taken from the file. On an error nothing is leaked and
// the exception goes on.
TreePtr LoadTree(IRSData& stream, ICallback* progress);

}  // namespace korvex
