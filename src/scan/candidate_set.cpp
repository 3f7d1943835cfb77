// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/candidate_set.h"

#include <algorithm>

namespace korvex {

namespace {
// Binary search over items_, which must stay sorted by KeyOf; it returns the first candidate whose
// key is not less than `key`. The defaulted comparison orders by clusterBase first, then
// sectorsPerCluster.
auto LowerBound(const std::vector<std::unique_ptr<CSearchedPartitionInfo>>& items, CCandidateSet::Key key) {
  return std::lower_bound(items.begin(), items.end(), key,
                          [](const auto& c, CCandidateSet::Key k) { return CCandidateSet::KeyOf(*c) < k; });
}
}  // namespace

CSearchedPartitionInfo* CCandidateSet::Find(Key key) const {
  auto it = LowerBound(items_, key);
  // The lower bound is only a hit when its key equals `key` exactly; otherwise it is merely the
  // insertion point.
  return it != items_.end() && KeyOf(**it) == key ? it->get() : nullptr;
}

std::pair<CSearchedPartitionInfo*, bool> CCandidateSet::Insert(
    std::unique_ptr<CSearchedPartitionInfo> candidate) {
  // A null candidate is rejected the same way as a full set.
  if (!candidate)
    return {nullptr, false};
  const Key key = KeyOf(*candidate);
  auto it = LowerBound(items_, key);
  // On a duplicate identity the existing candidate wins, and the argument is destroyed when the
  // function returns.
  if (it != items_.end() && KeyOf(**it) == key)
    return {it->get(), false};
  // The capacity check comes after the duplicate lookup, so a full set still reports an identity
  // it already holds.
  if (items_.size() >= kMaxCandidates)
    return {nullptr, false};
  // The raw pointer is taken before the move, because the move empties `candidate`.
  CSearchedPartitionInfo* raw = candidate.get();
  // Inserting at the lower bound keeps items_ sorted, which LowerBound needs.
  items_.insert(it, std::move(candidate));
  return {raw, true};
}

void CCandidateSet::CopyTo(CandidateList& list) const {
  // Clone keeps the derived kind; `list` is appended to, not cleared.
  for (const auto& c : items_)
    list.push_back(c->Clone());
}

bool PassesProbe(const CSearchedPartitionInfo& candidate, const ProbeOutcome& outcome) {
  switch (candidate.type) {
    case 1:
    case 2:
    case 3: {
      if (outcome.rootHasDirectories || (outcome.tried && outcome.passed))
        return true;
      // A candidate of the group 1–3 that is not a FAT object fails the cast and is rejected here.
      const auto* fat = dynamic_cast<const CFATSearchedPartitionInfo*>(&candidate);
      return fat && (fat->flags & (fat_evidence::kBootSectors | fat_evidence::kBothFatsSeen)) != 0;
    }
    case 4:
      // The probe's result decides once it was tried; fileCount stands in only when it was not.
      return outcome.tried ? outcome.passed : outcome.fileCount > 0;
    case 9:
      return outcome.rootHasDirectories;
    default:
      return true;
  }
}

bool QualifiesForLostFiles(const CSearchedPartitionInfo& candidate) {
  return candidate.score >= 0.5 || candidate.matchCount != 0 || candidate.fileCount != 0;
}

}  // namespace korvex
