// SPDX-License-Identifier: GPL-3.0-or-later
// Where a FAT file lies whose chain is gone (deleted, or a lost folder's file on a formatted volume):
// the free clusters from its first on, in cluster order, skipping the clusters other files hold. Which
// clusters those are is not certain, so the layouts come as candidates, most likely first, for a
// content check to choose between.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/byte_reader.h"
#include "model/file_condition.h"

namespace korvex {

// A content check of whole files, handed in by the layer that owns the checks: whether one exists for
// an extension (upper case, no dot), and the verdict on a file's bytes.
struct FileContentCheck {
  std::function<bool(std::string_view extension)> applies;
  std::function<ConditionReport(std::string_view extension, ByteSpan data)> judge;
  // Optional: whether the start of a file can be judged, and whether a start holds no error yet.
  std::function<bool(std::string_view extension)> appliesToStart;
  std::function<bool(std::string_view extension, ByteSpan start)> startLooksRight;

  explicit operator bool() const { return applies && judge; }
};

// Clusters first .. first + count - 1.
struct ClusterSpan {
  std::uint32_t first = 0;
  std::uint32_t count = 0;

  friend bool operator==(const ClusterSpan&, const ClusterSpan&) = default;
};
using ClusterLayout = std::vector<ClusterSpan>;

// Limits that keep a crafted or huge volume from making the rebuilding endless.
namespace fragment_limits {
constexpr std::uint32_t kMaxCandidates = 8;                // layouts tried per file
constexpr std::uint64_t kMaxCheckedBytes = 64ull << 20;    // files above this are not read to check
constexpr std::uint64_t kMaxWalkSteps = 1ull << 26;        // clusters looked at in one volume's walks
constexpr std::uint64_t kMaxRebuildMilliseconds = 60'000;  // rebuilding one volume
constexpr std::size_t kMaxPieces = 512;                    // pieces a search may take or leave
constexpr std::uint32_t kMaxSearchChecks = 96;             // checks one file's search may make
}  // namespace fragment_limits

// A file's own first run, and the free clusters after it cut into pieces that a search takes or leaves
// whole: a piece ends where a cluster in use or a directory interrupts, where another file's first run
// begins or ends.
struct LayoutPieces {
  ClusterSpan own;
  std::vector<ClusterSpan> pieces;
};

// What the volume tells about its clusters, and the walks over it.
class CFragmentLayouts {
 public:
  // `clusters`: the volume's count (clusters 2 .. clusters + 1). `inUse`: whether a live file's chain
  // holds a cluster (from the table; null when there is none: nothing is known in use).
  CFragmentLayouts(std::uint32_t clusters, std::function<bool(std::uint32_t)> inUse);

  // A cluster holding directory entries: no file's data.
  void AddDirectoryCluster(std::uint32_t cluster);
  // The first cluster and cluster count of a file whose chain is gone.
  void AddStart(std::uint32_t first, std::uint64_t clusters);
  // Computes what the walks need; call after the last Add.
  void Seal();

  // The candidate layouts of the file that starts at `first` with `clusters` clusters, distinct, most
  // likely first:
  // 1. free clusters, skipping directories and the first runs of the other files (the clusters each
  //    holds contiguously from its own first cluster: files written earlier, deleted later);
  // 2. free clusters, skipping directories and only the first clusters of the other files;
  // 3. free clusters, skipping only those in use.
  // Empty when the first cluster is not free or the volume ends before the file does. The first two
  // walks count against the volume's step budget; once it is spent only the third is made.
  std::vector<ClusterLayout> Candidates(std::uint32_t first, std::uint64_t clusters);

  // The pieces a search for the file that starts at `first` goes through, at most kMaxPieces; none
  // when the first cluster is not free.
  std::optional<LayoutPieces> Pieces(std::uint32_t first, std::uint64_t clusters);

 private:
  enum class Skip { kFirstRuns, kFirstClusters, kInUse };
  bool Valid(std::uint64_t c) const { return c >= 2 && c - 2 < clusters_; }
  bool InUse(std::uint32_t c) const { return inUse_ && inUse_(c); }
  bool IsDirectory(std::uint32_t c) const;
  bool IsStart(std::uint32_t c) const;
  // The first cluster of the first run that holds `c`, or 0.
  std::uint32_t FirstRunOwner(std::uint32_t c) const;
  bool Walk(std::uint32_t first, std::uint64_t clusters, Skip skip, ClusterLayout& layout);

  struct Start {
    std::uint32_t first;
    std::uint64_t clusters;
  };
  struct Run {
    std::uint32_t first;
    std::uint32_t end;  // one past the last cluster
  };
  std::uint32_t clusters_;
  std::function<bool(std::uint32_t)> inUse_;
  std::vector<std::uint32_t> directories_;  // sorted after Seal
  std::vector<Start> starts_;               // sorted by first cluster, one per cluster, after Seal
  std::vector<Run> firstRuns_;              // sorted, not overlapping
  std::uint64_t steps_ = 0;
};

// Puts a file of `clusters` clusters together from its own run and a choice of the pieces after it, in
// their order: a depth-first search that takes each piece while `test` finds the start so made right
// (`whole` false) and ends at the first layout of the whole size `test` passes (`whole` true). Makes at
// most `budget` tests; nothing when no layout passed within them.
std::optional<ClusterLayout> SearchPieces(const LayoutPieces& pieces, std::uint64_t clusters,
                                          const std::function<bool(const ClusterLayout&, bool whole)>& test,
                                          std::uint32_t budget);

// How many clusters a layout holds.
std::uint64_t LayoutClusters(const ClusterLayout& layout);

class IDevice;

// Where a volume's clusters lie: cluster 2 at `dataLba`, each `sectorsPerCluster` sectors of
// `bytesPerSector`; nothing is read at or past `endLba`.
struct ClusterGeometry {
  IDevice* device = nullptr;
  std::uint64_t dataLba = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 512;
  std::uint64_t endLba = 0;

  std::uint64_t ClusterBytes() const { return std::uint64_t{sectorsPerCluster} * bytesPerSector; }
};

// Reads the first `bytes` bytes that `layout` holds into `out`; false when they cannot all be read.
bool ReadClusterLayout(const ClusterGeometry& volume, const ClusterLayout& layout, std::uint64_t bytes,
                       std::vector<std::uint8_t>& out);

// A file whose clusters are to be chosen: its first cluster, its size in clusters and in bytes, and
// its extension (upper case, no dot), which names its content check.
struct FileToPlace {
  std::uint32_t first = 0;
  std::uint64_t clusters = 0;
  std::uint64_t size = 0;
  std::string_view extension;
};

struct LayoutChoice {
  ClusterLayout layout;
  ConditionReport condition;
};

// Chooses the layout of `file` among `candidates` (not empty, most likely first): the first whose
// bytes pass the file's content check (intact), else the first a search through the pieces of
// `layouts` after the file's own run finds (intact), else the first candidate, never more than
// unchecked, with `guessReason` and what its check found. Without a check for the file's format the
// first candidate is taken at once. Stops trying at `deadline`.
LayoutChoice ChooseLayout(CFragmentLayouts& layouts, const std::vector<ClusterLayout>& candidates,
                          const FileToPlace& file, const ClusterGeometry& volume,
                          const FileContentCheck& content, std::string_view guessReason,
                          std::chrono::steady_clock::time_point deadline);

}  // namespace korvex
