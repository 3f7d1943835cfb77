// SPDX-License-Identifier: GPL-3.0-or-later
// The map of a disk image being rescued, in GNU ddrescue's mapfile format: which byte ranges of the
// source were copied, which failed and which are still to try. Parsed from and formatted to text apart
// from any I/O, so that `ddrescue`, `ddrescuelog` and this program can continue one another's maps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// A range of bytes [pos, end()). Positions and sizes stay within a signed 64-bit offset, as a file's do.
class Block {
 public:
  constexpr Block(std::int64_t pos = 0, std::int64_t size = 0) : pos_(pos), size_(size) {}
  constexpr std::int64_t pos() const { return pos_; }
  constexpr std::int64_t size() const { return size_; }
  constexpr std::int64_t end() const { return pos_ + size_; }
  constexpr bool includes(std::int64_t pos) const { return pos >= pos_ && pos < end(); }
  constexpr bool includes(const Block& b) const { return b.pos_ >= pos_ && b.end() <= end(); }
  constexpr bool overlaps(const Block& b) const { return pos_ < b.end() && b.pos_ < end(); }
  // The part of this block inside `b` (empty, at this block's position, when they do not overlap).
  constexpr Block Intersection(const Block& b) const {
    const std::int64_t p = pos_ > b.pos_ ? pos_ : b.pos_;
    const std::int64_t e = end() < b.end() ? end() : b.end();
    return p < e ? Block(p, e - p) : Block(pos_, 0);
  }
  friend constexpr bool operator==(const Block&, const Block&) = default;

 private:
  std::int64_t pos_;
  std::int64_t size_;
};

// What is known of a range, with ddrescue's status characters.
enum class BlockStatus : char {
  kNonTried = '?',    // not read yet
  kNonTrimmed = '*',  // a read over it failed; its edges are still to try sector by sector
  kNonScraped = '/',  // its edges failed; its inner sectors are still to try one by one
  kBadSector = '-',   // failed when read as single sectors
  kFinished = '+',    // copied
};

// The pass a rescue was in when the map was saved: the block statuses it works on, plus these.
enum class MapPhase : char {
  kCopying = '?',
  kTrimming = '*',
  kScraping = '/',
  kRetrying = '-',
  kFilling = 'F',
  kGenerating = 'G',
  kFinished = '+',
};

struct MapBlock {
  Block block;
  BlockStatus status;
  friend bool operator==(const MapBlock&, const MapBlock&) = default;
};

// Bytes of each status in a map, and the number of areas not copied.
struct MapTotals {
  std::int64_t nonTried = 0;
  std::int64_t nonTrimmed = 0;
  std::int64_t nonScraped = 0;
  std::int64_t badSector = 0;
  std::int64_t finished = 0;
  std::int64_t badAreas = 0;  // runs of non-trimmed, non-scraped or bad-sector blocks, however they mix
};

// The blocks of a map cover [0, Size()) one after another; neighbours never share a status.
class Mapfile {
 public:
  // A map of `size` bytes that are all still to try.
  explicit Mapfile(std::int64_t size = 0);

  // The map written in `text`; nothing (and the line and reason in `error`) when it is malformed.
  // Comment lines (#) and blank lines are skipped; a gap between blocks, or before the first, is
  // taken as not tried, as ddrescue does; blocks out of order or overlapping are refused.
  static std::optional<Mapfile> Parse(std::string_view text, std::string* error = nullptr);
  // The map as ddrescue writes it, after `comments` (each line written with a leading "# ").
  std::string Format(const std::vector<std::string>& comments = {}) const;

  const std::vector<MapBlock>& Blocks() const { return blocks_; }
  std::int64_t Size() const { return blocks_.empty() ? 0 : blocks_.back().block.end(); }
  // Makes the map cover exactly [0, size): blocks added at the end are still to try.
  void Resize(std::int64_t size);

  // Gives every byte of `b` (clipped to the map) the status `status`.
  void SetStatus(const Block& b, BlockStatus status);
  // The status of the byte at `pos`, which must lie inside the map.
  BlockStatus StatusAt(std::int64_t pos) const;
  // The first block at or after `pos` whose status is `status`, clipped to start at `pos`; nothing when none.
  std::optional<Block> FindFrom(std::int64_t pos, BlockStatus status) const;
  // The last block ending at or before `end` whose status is `status`, clipped to end there.
  std::optional<Block> FindBefore(std::int64_t end, BlockStatus status) const;
  MapTotals Totals() const;

  std::int64_t currentPos = 0;
  MapPhase currentPhase = MapPhase::kCopying;
  int currentPass = 1;

 private:
  // The index of the block holding `pos`, which must lie inside the map.
  std::size_t IndexAt(std::int64_t pos) const;
  std::vector<MapBlock> blocks_;
};

// Sorted, disjoint byte ranges of `map` that were not copied (every status but finished).
std::vector<Block> NotFinishedRanges(const Mapfile& map);

}  // namespace korvex
