// SPDX-License-Identifier: GPL-3.0-or-later
// The entry parser of the FAT directory analysis: walks the 32-byte entries of a directory's bytes,
// joins long-name pieces to the short entry they belong to, and guesses the cluster high word that
// FAT32 clears in deleted entries. Pure over bytes; the tree is built by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "fat/fat_volume.h"

namespace korvex {

// One short entry as the analysis sees it.
struct FatDirectoryEntry {
  const std::uint8_t* raw = nullptr;  // the 32 bytes, valid during the callback
  std::string name;                   // the long name when its pieces match, else the 8.3 name
  std::uint32_t cluster = 0;          // first cluster (FAT32 deleted files: high word guessed)
  bool deleted = false;
  bool directory = false;
  bool label = false;
};

// Joins the pieces of a long name. A sequence holds at most 20 pieces, restarts at a piece marked
// last (0x40) or carrying another checksum, and belongs only to the short entry right after it whose
// 8.3 name gives its checksum (any first byte for a deleted entry, whose first byte was overwritten).
class CLongNameAssembler {
 public:
  static constexpr std::size_t kMaxPieces = 20;

  void AddPiece(EntryView piece);
  // The long name for `shortEntry` (empty when there is no matching sequence); ends the sequence.
  std::string Finish(EntryView shortEntry);
  void Reset() {
    pieces_.clear();
    overflow_ = false;
  }

 private:
  std::vector<std::array<char16_t, 13>> pieces_;  // in the order read (the name's end first)
  std::uint8_t checksum_ = 0;
  bool overflow_ = false;
};

// The 8.3 checksum that long-name pieces carry.
std::uint8_t ShortNameChecksum(const std::uint8_t* name11);

class CFatEntryParser {
 public:
  enum class Result { kMore, kStopped, kError };
  // What the callback tells the parser: go on, or end the parse.
  using Take = std::function<bool(const FatDirectoryEntry&)>;

  // `fat32`: entries carry a high cluster word. `clusterCount`: valid clusters are 2..count+1.
  // `orphan`: an entry that fails the test or points outside the volume ends the parse.
  CFatEntryParser(bool fat32, std::uint32_t clusterCount, bool orphan)
      : fat32_(fat32), clusterCount_(clusterCount), orphan_(orphan) {}

  // Parses whole entries of `bytes` and hands each usable short entry to `take`. "." and ".." are
  // stepped over (their high word seeds the guess); a third dot entry is an error. State carries over
  // to the next call, so a directory may be fed run by run.
  Result Parse(ByteSpan bytes, const Take& take);

  bool ValidCluster(std::uint32_t c) const { return c >= 2 && c - 2 < clusterCount_; }
  std::uint32_t Entries() const { return entries_; }

 private:
  std::uint32_t GuessCluster(EntryView e, bool deleted, bool directory);

  bool fat32_;
  std::uint32_t clusterCount_;
  bool orphan_;
  CLongNameAssembler longName_;
  std::uint32_t dots_ = 0;
  std::uint32_t entries_ = 0;
  std::uint32_t high_ = 0;  // the high word of the entries met so far
  std::uint32_t previousLow_ = 0;
};

}  // namespace korvex
