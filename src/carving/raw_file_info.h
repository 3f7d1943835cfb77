// SPDX-License-Identifier: GPL-3.0-or-later
// One carved find (start sector, size, type) and the RAW result list that keeps the finds in the
// order of discovery and by start sector.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <unordered_set>

#include "model/file_condition.h"

namespace korvex {

class IRawFileAnalyser;

struct CRawFileInfo {
  static constexpr std::uint32_t kUnclaimed = 0xFFFF;

  std::uint64_t startSector = 0;  // in the sector numbering of the scanned device
  std::uint64_t size = 0;         // bytes; 0 until an analyser sets it
  std::uint32_t type = 0;         // catalogue id, possibly refined by the analyser
  std::uint32_t analyserType = kUnclaimed;
  IRawFileAnalyser* analyser = nullptr;  // not owned; null after a recovery state is loaded
  ConditionReport condition;             // judged after the size step; kept in recovery states
  // The find starts where a file that a file-system tree of the same scan lists starts: a carved copy
  // of that file, left out of the carved-file tree unless copies are asked for.
  bool listedCopy = false;
  // Bytes from the start that the format's own structure accounts for (a walk of its boxes, chunks,
  // packs or frames that reached them, a central directory, a JPEG's header segments): a sector that
  // starts inside them is part of this file, so no find of any analyser starts there. 0 when the size
  // came from a search for an end marker, a guess or a limit. Set by the size step; not kept in
  // recovery states.
  std::uint64_t enclosedBytes = 0;
  // A find in two pieces (a picture put together around data written into it): the first piece's
  // bytes from the start sector (whole sectors), and the sector where the second begins; both 0 for
  // a find in one piece.
  std::uint64_t firstPieceBytes = 0;
  std::uint64_t secondPieceSector = 0;
};

class RawFileList {
 public:
  // Appends a find; the by-start index keeps the first find of each start sector.
  void Add(const CRawFileInfo& info);
  void Clear();

  std::size_t Size() const { return inOrder_.size(); }
  bool Empty() const { return inOrder_.empty(); }
  // The find of position `i` in the order of discovery, to complete after the pass.
  CRawFileInfo& At(std::size_t i) { return inOrder_[i]; }
  // Finds in the order of discovery.
  const std::deque<CRawFileInfo>& InOrder() const { return inOrder_; }
  // The find that starts at `sector`, or null.
  const CRawFileInfo* FindByStart(std::uint64_t sector) const;
  // Marks the finds that start at one of `listedStarts` as carved copies of listed files, and only
  // those; returns how many were marked.
  std::size_t MarkListedCopies(const std::unordered_set<std::uint64_t>& listedStarts);
  // Finds by ascending start sector, one per start sector.
  const std::map<std::uint64_t, const CRawFileInfo*>& ByStart() const { return byStart_; }

 private:
  std::deque<CRawFileInfo> inOrder_;  // a deque keeps the index's pointers valid as it grows
  std::map<std::uint64_t, const CRawFileInfo*> byStart_;
};

}  // namespace korvex
