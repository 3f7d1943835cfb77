// SPDX-License-Identifier: GPL-3.0-or-later
// Reading, writing and updating rescue maps in ddrescue's mapfile format.
#include "storage/mapfile.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace korvex {

namespace {

// Upper bound for every position, size and block end, so that pos + size in a Block never
// overflows a signed 64-bit value.
constexpr std::int64_t kMaxPos = std::numeric_limits<std::int64_t>::max();

// The five BlockStatus characters; Parse casts a character to BlockStatus only after this check
// passes.
bool IsBlockStatus(char c) {
  return c == '?' || c == '*' || c == '/' || c == '-' || c == '+';
}
// MapPhase characters are every block status plus F and G.
bool IsPhase(char c) {
  return IsBlockStatus(c) || c == 'F' || c == 'G';
}
// Newline is left out because Parse cuts the text into lines before Words sees it.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits a line into its whitespace-separated words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i]))
      ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsSpace(line[i]))
      ++i;
    // Empty runs are skipped, so a line of only blanks yields no words and no word is ever empty.
    if (i > start)
      words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A non-negative integer as C's strtoll reads it with base 0 (0x hexadecimal, a leading 0 octal, else
// decimal), the way ddrescue reads its maps; the whole word must be the number.
std::optional<std::int64_t> ParseNumber(std::string_view word) {
  // Examples: "0x1A" is read in base 16 over "1A", giving 26; "017" in base 8 over "17", giving
  // 15; a lone "0" stays decimal. "0x" alone has two characters, stays decimal and fails at the
  // 'x'.
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  } else if (word.size() > 1 && word[0] == '0') {
    base = 8;
    word.remove_prefix(1);
  }
  std::uint64_t value = 0;
  const char* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value, base);
  // from_chars into an unsigned value refuses a sign, so negatives fail; a word with trailing
  // characters such as "12k" fails, as does any value above kMaxPos.
  if (word.empty() || error != std::errc() || stop != end || value > static_cast<std::uint64_t>(kMaxPos))
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::string Hex(std::int64_t value) {
  char text[32];
  // At least eight uppercase hex digits, zero-padded: 4096 becomes "0x00001000", and wider values
  // take more digits.
  std::snprintf(text, sizeof text, "0x%08" PRIX64, static_cast<std::uint64_t>(value));
  return text;
}

}  // namespace

// A size of zero or less gives an empty map whose Size() is 0.
Mapfile::Mapfile(std::int64_t size) {
  if (size > 0)
    blocks_.push_back({Block(0, size), BlockStatus::kNonTried});
}

std::optional<Mapfile> Mapfile::Parse(std::string_view text, std::string* error) {
  Mapfile map;
  bool statusSeen = false;
  int lineNumber = 0;
  // Reports the number of the line being read when it fails; with no status line at all, that is
  // the last line's number.
  auto fail = [&](const char* reason) -> std::optional<Mapfile> {
    if (error)
      *error = "line " + std::to_string(lineNumber) + ": " + reason;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // A last line without a newline is taken whole and empties the text, which ends the loop.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const std::vector<std::string_view> words = Words(line);
    // words[0] is never empty, so its first character can be read; a '#' counts only at the start
    // of a line's first word.
    if (words.empty() || words[0][0] == '#')
      continue;
    if (!statusSeen) {
      // current_pos current_status [current_pass]
      if (words.size() < 2 || words.size() > 3)
        return fail("the status line needs a position, a status and maybe a pass");
      const auto pos = ParseNumber(words[0]);
      if (!pos || words[1].size() != 1 || !IsPhase(words[1][0]))
        return fail("malformed status line");
      map.currentPos = *pos;
      map.currentPhase = static_cast<MapPhase>(words[1][0]);
      if (words.size() == 3) {
        const auto pass = ParseNumber(words[2]);
        // Passes outside 1..1000000 are refused, so the cast to int cannot overflow.
        if (!pass || *pass < 1 || *pass > 1000000)
          return fail("malformed pass number");
        map.currentPass = static_cast<int>(*pass);
      }
      statusSeen = true;
      continue;
    }
    if (words.size() != 3)
      return fail("a block line needs a position, a size and a status");
    const auto pos = ParseNumber(words[0]);
    const auto size = ParseNumber(words[1]);
    if (!pos || !size || words[2].size() != 1 || !IsBlockStatus(words[2][0]))
      return fail("malformed block line");
    // The size must be positive and pos + size must fit below kMaxPos.
    if (*size <= 0 || *pos > kMaxPos - *size)
      return fail("block size out of range");
    // The blocks so far cover [0, end) without gaps, so the next one must start at or after end.
    const std::int64_t end = map.Size();
    if (*pos < end)
      return fail("block out of order or overlapping the one before");
    // A gap becomes not tried: after "0x0 0x200 +", a line "0x400 0x200 +" first adds [0x200,
    // 0x400) as '?'.
    if (*pos > end)
      map.blocks_.push_back({Block(end, *pos - end), BlockStatus::kNonTried});
    const auto status = static_cast<BlockStatus>(words[2][0]);
    // Joining with a previous block of the same status keeps neighbours distinct: "0 100 +" then
    // "100 50 +" give one block [0, 150), and a '?' block after a gap joins the gap's filler.
    if (!map.blocks_.empty() && map.blocks_.back().status == status)
      map.blocks_.back().block =
          Block(map.blocks_.back().block.pos(), *pos + *size - map.blocks_.back().block.pos());
    else
      map.blocks_.push_back({Block(*pos, *size), status});
  }
  if (!statusSeen)
    return fail("no status line");
  return map;
}

std::string Mapfile::Format(const std::vector<std::string>& comments) const {
  std::string text;
  for (const std::string& comment : comments)
    text += "# " + comment + "\n";
  text += "# current_pos  current_status  current_pass\n";
  // Positions are written in hex and the pass in decimal, spaced to sit under the header line.
  text += Hex(currentPos) + "     " + static_cast<char>(currentPhase) + "               " +
          std::to_string(currentPass) + "\n";
  text += "#      pos        size  status\n";
  for (const MapBlock& b : blocks_)
    text += Hex(b.block.pos()) + "  " + Hex(b.block.size()) + "  " + static_cast<char>(b.status) + "\n";
  return text;
}

void Mapfile::Resize(std::int64_t size) {
  // Any size of zero or less empties the map.
  if (size <= 0) {
    blocks_.clear();
    return;
  }
  if (size > Size()) {
    const std::int64_t end = Size();
    // Growing lengthens a trailing not-tried block, or else appends one, so neighbours still
    // differ: [0,100)+ resized to 150 gains [100,150)?.
    if (!blocks_.empty() && blocks_.back().status == BlockStatus::kNonTried)
      blocks_.back().block = Block(blocks_.back().block.pos(), size - blocks_.back().block.pos());
    else
      blocks_.push_back({Block(end, size - end), BlockStatus::kNonTried});
    return;
  }
  // Shrinking drops blocks starting at or past the new end, then cuts the last one:
  // [0,100)+,[100,200)- resized to 150 keeps [100,150)-; resized to 100 drops it.
  while (!blocks_.empty() && blocks_.back().block.pos() >= size)
    blocks_.pop_back();
  if (!blocks_.empty())
    blocks_.back().block = Block(blocks_.back().block.pos(), size - blocks_.back().block.pos());
}

std::size_t Mapfile::IndexAt(std::int64_t pos) const {
  // The last block starting at or before pos.
  const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), pos,
                                   [](std::int64_t p, const MapBlock& b) { return p < b.block.pos(); });
  // upper_bound finds the first block starting after pos, and the one before it holds pos: with
  // blocks at 0, 100 and 200, pos 150 gives 2 - 1 = 1. A pos below 0, or an empty map, wraps this
  // subtraction, hence the precondition.
  return static_cast<std::size_t>(it - blocks_.begin()) - 1;
}

void Mapfile::SetStatus(const Block& wanted, BlockStatus status) {
  // Clipping to the map keeps both ends within IndexAt's precondition.
  const Block b = wanted.Intersection(Block(0, Size()));
  if (b.size() <= 0)
    return;
  // The indexes of the blocks holding b's first and last byte.
  std::size_t first = IndexAt(b.pos());
  std::size_t last = IndexAt(b.end() - 1);
  // The parts of the first and last blocks outside b keep their status.
  const MapBlock head{Block(blocks_[first].block.pos(), b.pos() - blocks_[first].block.pos()),
                      blocks_[first].status};
  const MapBlock tail{Block(b.end(), blocks_[last].block.end() - b.end()), blocks_[last].status};
  std::vector<MapBlock> middle;
  if (head.block.size() > 0)
    middle.push_back(head);
  // Example: blocks [0,100)? and b = [20,30)+ give head [0,20)?, the new [20,30)+ and tail
  // [30,100)?.
  middle.push_back({b, status});
  if (tail.block.size() > 0)
    middle.push_back(tail);
  // Widen to the neighbours so that equal statuses can join.
  if (first > 0)
    middle.insert(middle.begin(), blocks_[--first]);
  // Example: [0,10)+ and [10,100)? with b = [10,20)+ widen to [0,10)+, [10,20)+, [20,100)? and
  // join into [0,20)+, [20,100)?.
  if (last + 1 < blocks_.size())
    middle.push_back(blocks_[++last]);
  // Head and tail may also share the new status, as when a range is set to the status it already
  // has; this pass folds them into one block.
  std::vector<MapBlock> joined;
  for (const MapBlock& m : middle) {
    if (!joined.empty() && joined.back().status == m.status)
      joined.back().block = Block(joined.back().block.pos(), m.block.end() - joined.back().block.pos());
    else
      joined.push_back(m);
  }
  // first and last were moved out to the neighbours taken in, so exactly the blocks that fed
  // middle are replaced.
  blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first),
                blocks_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(first), joined.begin(), joined.end());
}

BlockStatus Mapfile::StatusAt(std::int64_t pos) const {
  // pos must lie in [0, Size()), as IndexAt requires.
  return blocks_[IndexAt(pos)].status;
}

std::optional<Block> Mapfile::FindFrom(std::int64_t pos, BlockStatus status) const {
  // This also covers the empty map, whose Size() is 0, so IndexAt always has a block to find.
  if (pos >= Size())
    return std::nullopt;
  // A negative pos is looked up from byte 0; every block then starts at or after pos and is
  // returned whole. Example: [0,100)?,[100,200)+; FindFrom(150,+) gives [150,200), FindFrom(50,+)
  // gives [100,200).
  for (std::size_t i = IndexAt(std::max<std::int64_t>(pos, 0)); i < blocks_.size(); ++i) {
    if (blocks_[i].status == status) {
      const Block& b = blocks_[i].block;
      return b.pos() >= pos ? b : Block(pos, b.end() - pos);
    }
  }
  return std::nullopt;
}

std::optional<Block> Mapfile::FindBefore(std::int64_t end, BlockStatus status) const {
  if (end <= 0 || blocks_.empty())
    return std::nullopt;
  // Starts at the block holding the last byte before min(end, Size()) and walks down; `i-- > 0`
  // lets the unsigned index stop after block 0. Example: [0,100)+,[100,200)?; FindBefore(50,+)
  // gives [0,50), FindBefore(300,+) gives [0,100).
  for (std::size_t i = IndexAt(std::min(end, Size()) - 1) + 1; i-- > 0;) {
    if (blocks_[i].status == status) {
      const Block& b = blocks_[i].block;
      return b.end() <= end ? b : Block(b.pos(), end - b.pos());
    }
  }
  return std::nullopt;
}

MapTotals Mapfile::Totals() const {
  MapTotals totals;
  bool inBadArea = false;
  for (const MapBlock& b : blocks_) {
    const std::int64_t size = b.block.size();
    // Non-trimmed, non-scraped and bad-sector bytes count as bad; not-tried and finished bytes do
    // not.
    bool bad = true;
    switch (b.status) {
      case BlockStatus::kNonTried:
        totals.nonTried += size;
        bad = false;
        break;
      case BlockStatus::kNonTrimmed:
        totals.nonTrimmed += size;
        break;
      case BlockStatus::kNonScraped:
        totals.nonScraped += size;
        break;
      case BlockStatus::kBadSector:
        totals.badSector += size;
        break;
      case BlockStatus::kFinished:
        totals.finished += size;
        bad = false;
        break;
    }
    // A bad area is counted where a run of bad blocks begins: +, *, -, +, / give 2, since * and -
    // lie side by side.
    if (bad && !inBadArea)
      ++totals.badAreas;
    inBadArea = bad;
  }
  return totals;
}

std::vector<Block> NotFinishedRanges(const Mapfile& map) {
  std::vector<Block> ranges;
  for (const MapBlock& b : map.Blocks()) {
    if (b.status == BlockStatus::kFinished)
      continue;
    // Blocks are contiguous, so consecutive unfinished blocks always touch and join: ?[0,10),
    // -[10,20), +[20,30), *[30,40) give [0,20) and [30,40).
    if (!ranges.empty() && ranges.back().end() == b.block.pos())
      ranges.back() = Block(ranges.back().pos(), b.block.end() - ranges.back().pos());
    else
      ranges.push_back(b.block);
  }
  return ranges;
}

}  // namespace korvex
