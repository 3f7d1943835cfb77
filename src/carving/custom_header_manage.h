// SPDX-License-Identifier: GPL-3.0-or-later
// CCustomHeaderManage: the signature scripts of one folder, loaded in the sorted order of their file
// names (so that type ids and saved states stay the same from run to run), with the reasons why any
// script was ignored, and an index by first byte so that a sector asks only the scripts that can match.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carving/custom_script.h"

namespace korvex {

class CCustomHeaderManage {
 public:
  // The folder name of the scripts inside the application folder.
  static constexpr const char* kFolderName = "CustomFileScript";

  // Drops what it holds, then parses every "*.fhs" file of `folder` (the ending in any letter case) in
  // the byte order of the names. A script is kept when it parses, its type name is not claimed by an
  // earlier script and the catalogue has a type id for it; every other one gets a problem. False when
  // the folder cannot be listed (`folderError` tells why); a missing folder then holds no scripts.
  bool Load(const std::string& folder);
  // Keeps already parsed headers, as Load does after parsing (for tests and fuzzers).
  void Adopt(std::vector<CCustomHeader> headers);

  // The first script, in list order, that matches `sector` (512 bytes) and whose size rule (if it
  // reads one from the header) gives a size; null when none does.
  const CCustomHeader* Match(const std::uint8_t* sector) const;
  // The same without the first-byte index: every script in list order.
  const CCustomHeader* MatchPlain(const std::uint8_t* sector) const;
  // False only when no script can match a sector that starts with `firstByte`.
  bool MayMatchFirstByte(std::uint8_t firstByte) const { return !byFirstByte_[firstByte].empty(); }
  // The script of catalogue type `typeId`, or null.
  const CCustomHeader* ByType(std::uint32_t typeId) const;

  const std::vector<std::unique_ptr<CCustomHeader>>& Headers() const { return headers_; }
  const std::vector<ScriptProblem>& Problems() const { return problems_; }
  const std::string& FolderError() const { return folderError_; }

 private:
  void Keep(std::unique_ptr<CCustomHeader> header);
  static bool Accepts(const CCustomHeader& header, const std::uint8_t* sector);

  std::vector<std::unique_ptr<CCustomHeader>> headers_;
  std::vector<ScriptProblem> problems_;
  std::string folderError_;
  // The scripts whose pattern at offset 0 starts with the byte, and those without such a pattern.
  std::array<std::vector<const CCustomHeader*>, 256> byFirstByte_;
};

}  // namespace korvex
