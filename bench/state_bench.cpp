// SPDX-License-Identifier: GPL-3.0-or-later
// Recovery states at scale, as one process: saving and loading the found-file tree of 1,000,000 files
// (time, and the peak memory of each against the tree's own), and the state file of a carved-only
// scan of a 32 GB card full of small finds (its size). Prints one line per figure.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "carving/raw_file_info.h"
#include "carving/raw_tree_builder.h"
#include "large_tree.h"
#include "model/file_node.h"
#include "state/rs_data.h"
#include "state/state_sections.h"

namespace {

using namespace korvex;
using Clock = std::chrono::steady_clock;

// Resident set size now and its peak since the last reset, in bytes (from /proc/self/status).
std::size_t StatusField(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0)
      return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double MiB(std::size_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/korvex-state-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  const std::string treeFile = folder + "/tree.rs";

  malloc_trim(0);
  const std::size_t base = StatusField("VmRSS");
  CFileSystemNode* root = bench::BuildTree();
  ComputeTotals(root, root);
  const std::size_t treeBytes = StatusField("VmRSS") - base;
  std::printf("tree: %u files, %.1f MiB resident\n", root->statistics.totalFiles, MiB(treeBytes));

  ResetPeak();
  auto start = Clock::now();
  {
    CRSDataEx writer(CRSData::kWrite);
    writer.OpenReplacement(treeFile);
    writer.SetFormat(kStateFormat);
    SaveTree(writer, root, "USB Flash Disk (15.9 GB)", nullptr);
    writer.CommitFile();
  }
  const double saveSeconds = Seconds(start);
  const std::size_t savePeak = StatusField("VmHWM") - base;
  std::printf("save: %.2f s, peak %.1f MiB (%.2fx the tree), file %.1f MiB\n", saveSeconds, MiB(savePeak),
              static_cast<double>(savePeak) / static_cast<double>(treeBytes),
              MiB(std::filesystem::file_size(treeFile)));
  ReleaseTree(root);
  malloc_trim(0);

  const std::size_t before = StatusField("VmRSS");
  ResetPeak();
  start = Clock::now();
  TreePtr loaded;
  {
    CRSDataEx reader(CRSData::kRead);
    reader.OpenFile(treeFile, false);
    loaded = LoadTree(reader, nullptr);
  }
  const double loadSeconds = Seconds(start);
  const std::size_t loadPeak = StatusField("VmHWM") - before;
  std::printf("load: %.2f s, %u files, peak %.1f MiB (%.2fx the tree)\n", loadSeconds,
              loaded->statistics.totalFiles, MiB(loadPeak),
              static_cast<double>(loadPeak) / static_cast<double>(treeBytes));
  loaded.reset();

  // A 32 GB card (62,500,000 sectors) carved full: a find every 128 sectors (64 KB), of four types.
  RawFileList finds;
  constexpr std::uint64_t kCardSectors = 62'500'000;
  for (std::uint64_t s = 2048; s + 128 <= kCardSectors; s += 128) {
    CRawFileInfo f;
    f.startSector = s;
    f.size = 20'000 + (s * 7919) % 45'000;
    f.type = static_cast<std::uint32_t>(1 + s / 128 % 4);
    f.analyserType = f.type;
    finds.Add(f);
  }
  const TreePtr carvedTree = RawTreeBuilder().Build(finds, nullptr);
  const std::string carvedFile = folder + "/carved.rs";
  start = Clock::now();
  {
    CRSDataEx writer(CRSData::kWrite);
    writer.OpenReplacement(carvedFile);
    writer.SetFormat(kStateFormat);
    WriteCarvedFiles(writer, finds);
    if (carvedTree)
      SaveTree(writer, carvedTree.get(), "SD card (32 GB)", nullptr);
    writer.CommitFile();
  }
  std::printf("carved-only 32 GB card: %zu finds, state file %.1f MiB (tree %s), %.2f s\n", finds.Size(),
              MiB(std::filesystem::file_size(carvedFile)), carvedTree ? "included" : "off", Seconds(start));
  std::filesystem::remove_all(folder);
  return 0;
}
