// SPDX-License-Identifier: GPL-3.0-or-later
// The found-file tree at the size of a large card: 1,000,000 files in 10,000 folders with camera,
// office, music and other names. Times building, totals, the category view, checking and unchecking
// "All files", a search, and the release; the tree's heap size is reported as a counter.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>

#include "large_tree.h"
#include "model/file_node.h"
#include "model/file_views.h"

namespace korvex {
namespace {

using bench::BuildTree;
using bench::kFilesPerFolder;
using bench::kFolders;

// Holds one built tree for the benchmarks that only read or toggle it. Tree() constructs it on
// first call, before each benchmark's timed loop, so the build is never timed. The destructor
// frees the tree at program exit.
struct Shared {
  CFileSystemNode* root = BuildTree();
  // Totals are filled once here so that the toggle benchmark can compare checkedFiles against
  // totalFiles.
  Shared() { ComputeTotals(root, root); }
  ~Shared() { ReleaseTree(root); }
};

Shared& Tree() {
  static Shared shared;
  return shared;
}

void BM_BuildAndReleaseTree(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // uordblks is the heap space malloc has handed out, so the difference across BuildTree is the
    // tree's heap size; only the last iteration's figure is reported.
    const std::size_t before = mallinfo2().uordblks;
    CFileSystemNode* root = BuildTree();
    bytes = mallinfo2().uordblks - before;
    // Releasing inside the loop lets each iteration start from the same heap.
    ReleaseTree(root);
  }
  state.counters["tree_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  // The divisor is 10,000 × 100 = 1,000,000 files; folder and volume nodes add to bytes but not to
  // the count.
  state.counters["bytes_per_file"] = static_cast<double>(bytes) / (kFolders * kFilesPerFolder);
}

void BM_ComputeTotals(benchmark::State& state) {
  CFileSystemNode* root = Tree().root;
  for (auto _ : state) {
    // Statistics are cleared so that each iteration starts from the same empty totals.
    root->statistics = {};
    ComputeTotals(root, root);
  }
  state.counters["files"] = root->statistics.totalFiles;
}

void BM_BuildCategoryView(benchmark::State& state) {
  CFileSystemNode* root = Tree().root;
  std::size_t groups = 0;
  for (auto _ : state) {
    auto view = BuildCategoryView(root);
    groups = view->GroupList().size();
  }
  state.counters["groups"] = static_cast<double>(groups);
}

void BM_ToggleAllFilesOnAndOff(benchmark::State& state) {
  CFileSystemNode* root = Tree().root;
  // The view is built outside the loop so that only the toggling is timed.
  auto view = BuildCategoryView(root);
  for (auto _ : state) {
    // Toggling the view's root twice leaves the tree as it was, so every iteration starts
    // unchecked.
    root->ToggleNode(view->Root());
    if (root->statistics.checkedFiles != root->statistics.totalFiles)
      state.SkipWithError("All files did not check every file");
    root->ToggleNode(view->Root());
    if (root->statistics.checkedFiles != 0)
      state.SkipWithError("All files did not uncheck every file");
  }
}

void BM_Search(benchmark::State& state) {
  CFileSystemNode* root = Tree().root;
  auto category = BuildCategoryView(root);
  std::uint32_t hits = 0;
  for (auto _ : state) {
    // Only the music folders' names contain "Track".
    auto search = BuildSearchView(root, "Track 12");
    // A null search view counts as zero hits and is not toggled.
    hits = search ? search->HitCount() : 0;
    if (search)
      root->ToggleSearchFolder(search->Root(), category->Links(search->Root()));
  }
  state.counters["hits"] = hits;
}

void BM_BuildFolderView(benchmark::State& state) {
  CFileSystemNode* root = Tree().root;
  std::size_t items = 0;
  for (auto _ : state)
    items = BuildFolderView(root).size();
  state.counters["items"] = static_cast<double>(items);
}

// Fixed at three iterations because each one builds and frees the whole million-file tree.
BENCHMARK(BM_BuildAndReleaseTree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ComputeTotals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCategoryView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToggleAllFilesOnAndOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFolderView)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex

BENCHMARK_MAIN();
