// SPDX-License-Identifier: GPL-3.0-or-later
// The files of the result roots as the front ends list and save them: which roots a user keeps (the
// file systems', the carved files', or all), every file with its folder path as the writer recreates
// it, and one root above the kept roots for the writer to walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/file_condition.h"

#include "app/result_building.h"

namespace korvex {

class CFileNode;

enum class ResultSource { kAll, kFileSystems, kRaw };

// Keeps the roots `from` selects, in their order; releases the others.
void SelectRoots(std::vector<ResultRoot>& roots, ResultSource from);

// "fat", "ntfs", "exfat" or "raw" for the file-system type a root came from.
const char* SourceName(std::uint32_t fileSystemType);

struct FoundFileEntry {
  std::string folder;  // the folders from the root's name down, joined by "/", as the writer names them
  std::string name;
  std::string extension;  // upper case, without its dot
  // What kind of file it is: a carved file's type (the folder it is listed in), else the catalogue's
  // description of the first type with its extension; empty when no type has it.
  std::string typeName;
  std::uint64_t size = 0;
  std::uint64_t startSector = 0;  // the first data sector on the scanned device
  bool deleted = false;
  ConditionReport condition;
  std::uint32_t fileSystemType = 0;  // of the root
  std::size_t root = 0;              // index into the roots
  CFileNode* node = nullptr;
};

// Every file of the roots (only the deleted ones with `deletedOnly`), root by root in tree order.
std::vector<FoundFileEntry> ListFoundFiles(const std::vector<ResultRoot>& roots, bool deletedOnly);

// The first data sector of a file through its runs and volume geometry; 0 when it has none.
std::uint64_t FirstDataSector(CFileNode* file);

}  // namespace korvex
