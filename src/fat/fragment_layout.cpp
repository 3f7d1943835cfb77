// SPDX-License-Identifier: GPL-3.0-or-later
// The candidate layouts of a FAT file without a chain, walked over the volume's free clusters.
#include "fat/fragment_layout.h"

#include <algorithm>
#include <utility>

#include "storage/device.h"

namespace korvex {

CFragmentLayouts::CFragmentLayouts(std::uint32_t clusters, std::function<bool(std::uint32_t)> inUse)
    : clusters_(clusters), inUse_(std::move(inUse)) {}

void CFragmentLayouts::AddDirectoryCluster(std::uint32_t cluster) {
  if (Valid(cluster))
    directories_.push_back(cluster);
}

void CFragmentLayouts::AddStart(std::uint32_t first, std::uint64_t clusters) {
  if (Valid(first) && clusters > 0)
    starts_.push_back({first, clusters});
}

bool CFragmentLayouts::IsDirectory(std::uint32_t c) const {
  return std::binary_search(directories_.begin(), directories_.end(), c);
}

bool CFragmentLayouts::IsStart(std::uint32_t c) const {
  const auto at = std::lower_bound(starts_.begin(), starts_.end(), c,
                                   [](const Start& s, std::uint32_t v) { return s.first < v; });
  return at != starts_.end() && at->first == c;
}

std::uint32_t CFragmentLayouts::FirstRunOwner(std::uint32_t c) const {
  const auto at = std::upper_bound(firstRuns_.begin(), firstRuns_.end(), c,
                                   [](std::uint32_t v, const Run& r) { return v < r.first; });
  if (at == firstRuns_.begin())
    return 0;
  const Run& run = *std::prev(at);
  return c < run.end ? run.first : 0;
}

void CFragmentLayouts::Seal() {
  std::sort(directories_.begin(), directories_.end());
  directories_.erase(std::unique(directories_.begin(), directories_.end()), directories_.end());
  // Entries that name one first cluster (a file and the older one whose clusters it took) share one
  // start: the longest counts.
  std::sort(starts_.begin(), starts_.end(), [](const Start& a, const Start& b) {
    return a.first != b.first ? a.first < b.first : a.clusters > b.clusters;
  });
  starts_.erase(std::unique(starts_.begin(), starts_.end(),
                            [](const Start& a, const Start& b) { return a.first == b.first; }),
                starts_.end());
  // A file's first run: the clusters it holds contiguously from its first, up to its size, ending at a
  // cluster in use, a directory or the next file's first cluster. The runs do not overlap: each ends
  // before the next start.
  firstRuns_.clear();
  for (const Start& s : starts_) {
    if (InUse(s.first) || IsDirectory(s.first))
      continue;
    std::uint64_t end = s.first + std::uint64_t{1};
    while (end - s.first < s.clusters && Valid(end) && steps_ < fragment_limits::kMaxWalkSteps) {
      const auto c = static_cast<std::uint32_t>(end);
      if (InUse(c) || IsDirectory(c) || IsStart(c))
        break;
      ++end;
      ++steps_;
    }
    firstRuns_.push_back({s.first, static_cast<std::uint32_t>(end)});
  }
}

bool CFragmentLayouts::Walk(std::uint32_t first, std::uint64_t clusters, Skip skip, ClusterLayout& layout) {
  layout.clear();
  std::uint64_t taken = 0;
  for (std::uint64_t c = first; taken < clusters; ++c) {
    if (!Valid(c))
      return false;
    // The plain walk is the one every file always had: it is not held to the budget.
    if (skip != Skip::kInUse && ++steps_ > fragment_limits::kMaxWalkSteps)
      return false;
    const auto cluster = static_cast<std::uint32_t>(c);
    if (InUse(cluster))
      continue;
    if (cluster != first && skip != Skip::kInUse) {
      if (IsDirectory(cluster))
        continue;
      if (skip == Skip::kFirstClusters) {
        if (IsStart(cluster))
          continue;
      } else if (const std::uint32_t owner = FirstRunOwner(cluster); owner != 0 && owner != first) {
        continue;
      }
    }
    if (!layout.empty() && layout.back().first + layout.back().count == cluster)
      ++layout.back().count;
    else
      layout.push_back({cluster, 1});
    ++taken;
  }
  return true;
}

std::vector<ClusterLayout> CFragmentLayouts::Candidates(std::uint32_t first, std::uint64_t clusters) {
  std::vector<ClusterLayout> candidates;
  if (!Valid(first) || clusters == 0 || clusters > clusters_ || InUse(first))
    return candidates;
  for (const Skip skip : {Skip::kFirstRuns, Skip::kFirstClusters, Skip::kInUse}) {
    // Past the budget only the plain walk is made, as it always was.
    if (skip != Skip::kInUse && steps_ >= fragment_limits::kMaxWalkSteps)
      continue;
    ClusterLayout layout;
    if (Walk(first, clusters, skip, layout) &&
        std::find(candidates.begin(), candidates.end(), layout) == candidates.end())
      candidates.push_back(std::move(layout));
  }
  return candidates;
}

std::optional<LayoutPieces> CFragmentLayouts::Pieces(std::uint32_t first, std::uint64_t clusters) {
  if (!Valid(first) || clusters == 0 || InUse(first) || IsDirectory(first))
    return std::nullopt;
  LayoutPieces result;
  // The file's own run: its first run when it has one (the longest entry of its first cluster may
  // have made it longer than the file), else its first cluster.
  std::uint64_t ownEnd = first + std::uint64_t{1};
  if (FirstRunOwner(first) == first) {
    const auto run = std::lower_bound(firstRuns_.begin(), firstRuns_.end(), first,
                                      [](const Run& r, std::uint32_t v) { return r.first < v; });
    ownEnd = std::min<std::uint64_t>(run->end, first + clusters);
  }
  result.own = {first, static_cast<std::uint32_t>(ownEnd - first)};
  std::uint32_t owner = 0;
  for (std::uint64_t c = ownEnd; Valid(c) && result.pieces.size() < fragment_limits::kMaxPieces; ++c) {
    if (++steps_ > fragment_limits::kMaxWalkSteps)
      break;
    const auto cluster = static_cast<std::uint32_t>(c);
    if (InUse(cluster) || IsDirectory(cluster)) {
      owner = 0xFFFFFFFF;  // the next free cluster begins a piece
      continue;
    }
    const std::uint32_t now = FirstRunOwner(cluster);
    ClusterSpan* last = result.pieces.empty() ? nullptr : &result.pieces.back();
    if (last && now == owner && !IsStart(cluster) && last->first + last->count == cluster)
      ++last->count;
    else
      result.pieces.push_back({cluster, 1});
    owner = now;
  }
  return result;
}

namespace {

// The depth-first search of SearchPieces.
class CPieceSearch {
 public:
  CPieceSearch(const LayoutPieces& pieces, std::uint64_t clusters,
               const std::function<bool(const ClusterLayout&, bool)>& test, std::uint32_t budget)
      : pieces_(pieces), clusters_(clusters), test_(test), budget_(budget) {}

  std::optional<ClusterLayout> Run() {
    ClusterLayout layout = {pieces_.own};
    const std::uint64_t have = pieces_.own.count;
    if (have >= clusters_)
      return Test(layout, true) ? std::optional<ClusterLayout>(layout) : std::nullopt;
    if (!Test(layout, false))
      return std::nullopt;
    if (Extend(layout, have, 0))
      return layout;
    return std::nullopt;
  }

 private:
  bool Test(const ClusterLayout& layout, bool whole) {
    if (budget_ == 0)
      return false;
    --budget_;
    return test_(layout, whole);
  }

  // Takes one of the pieces from `next` on after `layout` (which holds `have` clusters), the nearest
  // first, and goes on from it; true with `layout` whole when a layout passed.
  bool Extend(ClusterLayout& layout, std::uint64_t have, std::size_t next) {
    for (std::size_t i = next; i < pieces_.pieces.size() && budget_ > 0; ++i) {
      const ClusterSpan piece = pieces_.pieces[i];
      const std::uint64_t take = std::min<std::uint64_t>(piece.count, clusters_ - have);
      const bool adjacent = layout.back().first + layout.back().count == piece.first;
      if (adjacent)
        layout.back().count += static_cast<std::uint32_t>(take);
      else
        layout.push_back({piece.first, static_cast<std::uint32_t>(take)});
      const bool whole = have + take == clusters_;
      if (Test(layout, whole) && (whole || Extend(layout, have + take, i + 1)))
        return true;
      // Leave the piece out again.
      if (adjacent)
        layout.back().count -= static_cast<std::uint32_t>(take);
      else
        layout.pop_back();
    }
    return false;
  }

  const LayoutPieces& pieces_;
  std::uint64_t clusters_;
  const std::function<bool(const ClusterLayout&, bool)>& test_;
  std::uint32_t budget_;
};

}  // namespace

std::optional<ClusterLayout> SearchPieces(const LayoutPieces& pieces, std::uint64_t clusters,
                                          const std::function<bool(const ClusterLayout&, bool whole)>& test,
                                          std::uint32_t budget) {
  if (clusters == 0 || pieces.own.count == 0)
    return std::nullopt;
  return CPieceSearch(pieces, clusters, test, budget).Run();
}

std::uint64_t LayoutClusters(const ClusterLayout& layout) {
  std::uint64_t n = 0;
  for (const ClusterSpan& s : layout)
    n += s.count;
  return n;
}

bool ReadClusterLayout(const ClusterGeometry& volume, const ClusterLayout& layout, std::uint64_t bytes,
                       std::vector<std::uint8_t>& out) {
  constexpr std::uint64_t kPieceSectors = 1024;
  const std::uint32_t spc = volume.sectorsPerCluster;
  const std::uint32_t bps = volume.bytesPerSector;
  out.assign(LayoutClusters(layout) * volume.ClusterBytes(), 0);
  std::uint8_t* at = out.data();
  for (const ClusterSpan& s : layout) {
    if (s.first < 2)
      return false;
    const std::uint64_t lba = volume.dataLba + std::uint64_t{s.first - 2} * spc;
    const std::uint64_t sectors = std::uint64_t{s.count} * spc;
    if (lba >= volume.endLba || sectors > volume.endLba - lba)
      return false;
    for (std::uint64_t done = 0; done < sectors; done += kPieceSectors) {
      const std::uint64_t n = std::min(kPieceSectors, sectors - done);
      if (volume.device->Read(at, lba + done, n, bps) == 0)
        return false;
      at += n * bps;
    }
  }
  out.resize(std::min<std::uint64_t>(bytes, out.size()));
  return out.size() == bytes;
}

LayoutChoice ChooseLayout(CFragmentLayouts& layouts, const std::vector<ClusterLayout>& candidates,
                          const FileToPlace& file, const ClusterGeometry& volume,
                          const FileContentCheck& content, std::string_view guessReason,
                          std::chrono::steady_clock::time_point deadline) {
  auto read = [&](const ClusterLayout& layout, std::uint64_t bytes, std::vector<std::uint8_t>& out) {
    return ReadClusterLayout(volume, layout, bytes, out);
  };
  auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
  const bool checkable =
      content && file.size <= fragment_limits::kMaxCheckedBytes && content.applies(file.extension);
  ConditionReport fallback;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; checkable && i < candidates.size() && i < fragment_limits::kMaxCandidates; ++i) {
    if (!timeLeft() || !read(candidates[i], file.size, bytes))
      break;
    ConditionReport verdict = content.judge(file.extension, bytes);
    // The check passed over the whole file: this layout is the file.
    if (verdict.condition == FileCondition::kIntact)
      return {candidates[i], std::move(verdict)};
    if (i == 0)
      fallback = std::move(verdict);
  }
  // None of the candidates passed: a search through the pieces after the file's own run, where the
  // start of a file of its format can be judged piece by piece.
  if (checkable && content.appliesToStart && content.startLooksRight &&
      content.appliesToStart(file.extension) && timeLeft()) {
    if (const std::optional<LayoutPieces> pieces = layouts.Pieces(file.first, file.clusters)) {
      ConditionReport passed;
      auto test = [&](const ClusterLayout& layout, bool whole) {
        if (!timeLeft() ||
            !read(layout, whole ? file.size : LayoutClusters(layout) * volume.ClusterBytes(), bytes))
          return false;
        if (!whole)
          return content.startLooksRight(file.extension, bytes);
        passed = content.judge(file.extension, bytes);
        return passed.condition == FileCondition::kIntact;
      };
      if (std::optional<ClusterLayout> found =
              SearchPieces(*pieces, file.clusters, test, fragment_limits::kMaxSearchChecks))
        return {std::move(*found), std::move(passed)};
    }
  }
  // Nothing passed, or nothing could be checked: the likeliest layout, never more than unchecked.
  fallback.Doubt(std::string(guessReason));
  return {candidates.front(), std::move(fallback)};
}

}  // namespace korvex
