// SPDX-License-Identifier: GPL-3.0-or-later
// The save and load drivers of recovery states. A save writes a new temporary file beside its target
// and renames it over the target only when everything is written and synced, so a failed save never
// harms the earlier file. A load checks the file's target against the drives present now before it
// restores the controllers' records, the candidates, the carved files and the found-file tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/partition_info.h"
#include "state/state_sections.h"

namespace korvex {

class CDevice;
class CFileSystemNode;
class ICallback;
class IFileSystemSearchController;
class RawFileList;
struct VolumeEntry;

// What one save writes. The pages decide the sections: 1 the target and its geometry, 2 the
// controllers, candidates and carved files, 3 the found-file tree.
struct RecoveryStateSave {
  std::string description;
  std::vector<std::uint32_t> pages;
  CDevice* drive = nullptr;             // the scanned drive
  const VolumeEntry* volume = nullptr;  // the scanned volume; null for a range (a drive or a gap)
  ScanGeometry geometry;
  std::vector<IFileSystemSearchController*> controllers;
  const CandidateList* candidates = nullptr;
  const RawFileList* carved = nullptr;  // null when there is no carved-file list
  CFileSystemNode* tree = nullptr;
  std::string deviceText;
};

// Writes the state to `path` atomically; 0 on success, else the stream's error code (the earlier
// file at `path`, if any, is left as it was).
std::uint32_t SaveRecoveryState(const std::string& path, const RecoveryStateSave& save, ICallback* progress);

// What one load restores into, and what it found.
struct RecoveryStateLoad {
  // In: the objects that take the saved records.
  std::vector<IFileSystemSearchController*> controllers;
  CandidateList* candidates = nullptr;
  RawFileList* carved = nullptr;
  // Out.
  std::string description;
  std::vector<std::uint32_t> pages;
  bool hasGeometry = false;
  ScanGeometry geometry;
  ResolvedTarget target;
  TreePtr tree;  // after a successful load
};

// Reads `path`; 0 on success, else the error code (kRSWrongDrive when the saved drive is not present
// exactly once). On failure nothing is left allocated, the lists given may hold what was read so far
// and the caller resets them.
std::uint32_t LoadRecoveryState(const std::string& path, RecoveryStateLoad& load, ICallback* progress);

// The description of a state file, or nothing when its header is not valid.
bool ReadRecoveryStateDescription(const std::string& path, std::string& description);

}  // namespace korvex
