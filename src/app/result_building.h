// SPDX-License-Identifier: GPL-3.0-or-later
// Building the result trees after a scan, shared by both front ends: the lost-file mode (the carved
// files, then the trees of the qualifying candidates) and the lost-partition mode (probing the
// candidates, naming those that pass, then the trees of the partitions the user chooses).
//
// The trees come from CSearchMachine::BuildResultTree, so a file-system controller added to the
// machine (FAT, NTFS) takes part by accepting its candidates' types; nothing here names one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/file_node.h"
#include "scan/partition_info.h"

namespace korvex {

class CSearchMachine;
class RawFileList;
class iSearch;

// One root of a lost-file result: its display name ("Found Files(n)") and the tree under it.
struct ResultRoot {
  std::string name;
  TreePtr root;                      // the tree, until a device root holds it (MakeDeviceRoot)
  CFileSystemNode* tree = nullptr;   // the same tree, owned here or by the device root
  std::uint32_t fileSystemType = 0;  // the type of the candidate it came from, 8 for the carved files
};

// Number of files below `node`.
std::uint64_t CountFiles(CFileSystemNode* node);

// Lost-file mode after a run of `machine`: the carved-file tree as "Found Files(1)" when it has files,
// then, built for a lost-file scan, the tree of each qualifying candidate among the first 10 in ranking
// order that holds files, named "Found Files(2)", "Found Files(3)", … (from "Found Files(1)" only when
// nothing was carved at all: a carved tree emptied by leaving its copies out keeps its number, so the
// numbers do not depend on which roots are shown). A candidate whose build yields
// no tree is passed over, so one spurious candidate cannot hide the real volume behind it. After a
// stopped run the builds report no progress. The roots' folders are named as the roots.
// A carved find that starts where a file of one of the file-system trees starts (live, or deleted with
// its start known) is a copy of that file: it is left out of the carved files unless `withCopies`;
// `copiesLeftOut` receives how many were.
std::vector<ResultRoot> BuildLostFileResults(CSearchMachine& machine, iSearch* sink, bool withCopies = false,
                                             std::uint64_t* copiesLeftOut = nullptr);

// The carved-file root ("All RAW Files" below it) of `machine`'s finds, by the rule both front ends use:
// a find that starts where a file of one of the `listing` trees starts is a copy of that file, left out
// unless `withCopies`; `copiesLeftOut` receives how many were. Null when no carved file is shown.
TreePtr BuildCarvedFiles(CSearchMachine& machine, const std::vector<CFileSystemNode*>& listing,
                         bool withCopies, iSearch* sink, std::uint64_t* copiesLeftOut);

// Names the roots (and their folders) "Found Files(n)": the carved root 1, the others 2, 3, … in their
// order, from 1 only when `machine` carved nothing at all, so that a root's number does not depend on
// whether the carved root is shown.
void NameResultRoots(std::vector<ResultRoot>& roots, CSearchMachine& machine);

// The device sectors at which the files below `tree` start (the first run of each file with data).
std::unordered_set<std::uint64_t> ListedFileStarts(CFileSystemNode* tree);

// A file below `tree` whose only doubt is that its clusters were guessed contiguous (a deleted FAT file
// without its chain) takes the condition of the carved find that starts where it starts, when that find
// is one piece of the file's very size: they hold the same bytes, and the find's content check judged
// them. An intact find makes the file intact; a damaged one makes it damaged. Returns how many files
// were judged so.
std::size_t JudgeGuessesByCarvedFinds(CFileSystemNode* tree, const RawFileList& finds);

// Lost-partition mode: the first 20 candidates are probed; those that pass (PassesProbe) come back as
// copies named "Partition1" … (at most 10), followed by a type-8 entry "Raw Partition" of
// `deviceSectors` sectors.
CandidateList ProbeLostPartitions(CSearchMachine& machine, std::uint64_t deviceSectors, iSearch* sink);

// The "Raw Partition" entry that ends a list of lost partitions: the carved files of `sectors` sectors.
std::unique_ptr<CSearchedPartitionInfo> RawPartition(std::uint64_t sectors);

// The tree of one chosen partition (built with the final acceptance rule), or null.
TreePtr BuildPartitionTree(CSearchMachine& machine, CSearchedPartitionInfo& partition, iSearch* sink);

}  // namespace korvex
