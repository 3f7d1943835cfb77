// SPDX-License-Identifier: GPL-3.0-or-later
// A carved JPEG that fails its decode because something else was written into the middle of it: the
// picture put together again from two pieces with a gap between them. Its coded data is walked code by
// code with its own tables: the walk stops soon after the data stops being the picture's, and the first
// piece ends at a sector at or a little before that point. The second begins at a sector after the gap;
// a join is kept only when the walk goes on through it to the picture's last MCU and its end-of-image
// marker comes right after that MCU (and, with restart markers, every marker comes in its place), and
// the whole then decodes. Where joins near it pass too, only the smoothest picture is kept, and only when
// it is clearly the smoothest. Coded data walks past a wrong join now and then, so a join is a likely
// layout, never a proven one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

namespace korvex {

class IDevice;
class RawFileList;
class iSearch;

// Two pieces of one file: `firstBytes` from its start sector (whole sectors), then from `secondSector`
// to the file's end; `size` the file's bytes in all.
struct TwoPieces {
  std::uint64_t firstBytes = 0;
  std::uint64_t secondSector = 0;
  std::uint64_t size = 0;

  friend bool operator==(const TwoPieces&, const TwoPieces&) = default;
};

namespace gap_limits {
constexpr std::uint64_t kMaxWindowBytes = 16ull << 20;  // read from the start of the picture
constexpr std::uint64_t kMaxSplitsTried = 64;           // first-piece lengths tried, in sectors back
constexpr std::uint64_t kFirstSplitsTried = 4;          // the nearest, tried with every gap first
constexpr std::uint32_t kMaxChecks = 20000;             // joins walked for one picture
// The times are a net for what the counts above do not bound (huge pictures, a slow device). They are
// wide, so that a slower machine joins what a faster one joins: the joins found on the test images take
// milliseconds each.
constexpr std::chrono::seconds kMaxTime{2};       // for one picture's tries
constexpr std::chrono::seconds kMaxWalkTime{4};   // for one picture, with the walks begun
constexpr std::chrono::seconds kMaxScanTime{30};  // for the pictures of one scan
// What the searches of one scan may read from the device after its pass, in all: a fifth of the medium,
// and at least one window's worth, so that a medium is read at most 1.2 times over (a small one, twice).
constexpr std::uint64_t kReadShare = 5;
constexpr std::uint64_t kMinReadBytes = kMaxWindowBytes;
// After a join passes, the second-piece starts (sectors either side) and the first-piece lengths around
// it that are tried for other joins that pass too, and how many such joins are weighed (with more, none
// is kept).
constexpr std::uint64_t kAmbiguityLook = 32;
constexpr std::uint64_t kAmbiguitySplits = 8;
constexpr std::size_t kMaxJoins = 32;
}  // namespace gap_limits

// The two pieces of the JPEG that starts at `startSector` of `device` (sectors of `sectorSize`), or
// nothing when none is found within the limits or before `deadline`; `tryTime` is the time its tries
// may begin in.
std::optional<TwoPieces> FindJpegPieces(IDevice& device, std::uint64_t startSector, std::uint32_t sectorSize,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds tryTime = gap_limits::kMaxTime);

// Puts the damaged carved JPEGs of `list` together from their two pieces where they are found, and
// says so in their condition ("fragmented: joined from two pieces", unchecked). A find that starts
// where a file system of the same scan lists a file (`listedStarts`) is left as it is: it is a copy of
// that file, whose layout the file system gives. Only on devices of 512-byte sectors. The searches read
// each sector once, and no more than `readBudget` bytes (by default the share above). Returns how many
// were joined.
std::size_t JoinSplitPictures(RawFileList& list, IDevice& device,
                              const std::unordered_set<std::uint64_t>& listedStarts, iSearch* sink,
                              std::chrono::milliseconds tryTime = gap_limits::kMaxTime,
                              std::optional<std::uint64_t> readBudget = std::nullopt);

}  // namespace korvex
