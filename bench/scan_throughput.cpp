// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-process benchmark of a scan: with controllers that do nothing (the machine's own overhead), or
// with the RAW controller and every analyser there is (--raw), optionally with the signature scripts of
// a folder (--scripts DIR). scripts/bench_scan.sh compares it with `cat` of the same image.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <memory>
#include <vector>

#include "app/volume_probe.h"
#include "carving/custom_file_analyser.h"
#include "carving/raw_search_controller.h"
#include "fat/exfat_search_controller.h"
#include "fat/fat_search_controller.h"
#include "ntfs/ntfs_search_controller.h"
#include "scan/progress_sink.h"
#include "scan/search_machine.h"

namespace {

class IdleController : public korvex::IFileSystemSearchController {
 public:
  void Attach(korvex::IDevice*) override {}
  void SetBlockSectors(std::uint32_t) override {}
  void Begin(bool) override {}
  void Finish(korvex::iSearch*) override {}
  int ProcessBlock(const std::uint8_t* block, std::uint64_t, std::uint64_t, korvex::FoundCounters*) override {
    checksum += block[0];  // touch the block so that nothing is optimised away
    return 1;
  }
  std::int32_t GetKind() override { return korvex::kControllerRaw; }
  void CollectCandidates(korvex::CandidateList&, korvex::IDevice*) override {}
  void SetRawFileList(korvex::RawFileList*) override {}
  void Save(korvex::IByteStream&) override {}
  void Load(korvex::IByteStream&) override {}
  korvex::TreeBuild BuildTree(korvex::CSearchedPartitionInfo*, korvex::IDevice*, korvex::iSearch*,
                              const korvex::TreeBuildRequest&) override {
    return {};
  }
  int Accepts(std::int32_t) override { return 0; }
  std::uint64_t checksum = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The scripts of --scripts DIR, or an empty folder's none (the application folder is not read).
  if (argc >= 4 && std::strcmp(argv[1], "--scripts") == 0) {
    korvex::SetScriptFolder(argv[2]);
    argc -= 2;
    argv += 2;
  } else {
    korvex::SetScriptFolder("/nonexistent");
  }
  // --exfat: the exFAT controller beside whatever the mode runs.
  const bool exfatScan = argc >= 3 && std::strcmp(argv[1], "--exfat") == 0;
  if (exfatScan) {
    --argc;
    ++argv;
  }
  // --raw: the RAW controller alone; --fat, --ntfs: one file-system controller alone; --all: FAT, NTFS
  // and RAW as a scan runs them.
  const char* mode = argc == 3 ? argv[1] : "";
  const bool all = std::strcmp(mode, "--all") == 0;
  const bool rawScan = std::strcmp(mode, "--raw") == 0 || all;
  const bool fatScan = std::strcmp(mode, "--fat") == 0 || all;
  const bool ntfsScan = std::strcmp(mode, "--ntfs") == 0 || all;
  if (argc != 2 && !rawScan && !fatScan && !ntfsScan) {
    std::fprintf(stderr, "usage: %s [--scripts DIR] [--exfat] [--raw | --fat | --ntfs | --all] IMAGE\n",
                 argv[0]);
    return 2;
  }
  const char* path = argv[argc - 1];
  auto device = korvex::OpenDrivePath(path, 512);
  if (!device) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  IdleController fat, ntfs, idleRaw;
  korvex::CRAWSearchController raw;
  korvex::CFATSearchController fatController;
  korvex::CNTFSSearchController ntfsController(512);
  korvex::RawFileList finds;
  raw.SetRawFileList(&finds);
  korvex::CSearchMachine machine;
  machine.AddController(fatScan ? static_cast<korvex::IFileSystemSearchController*>(&fatController) : &fat);
  machine.AddController(ntfsScan ? static_cast<korvex::IFileSystemSearchController*>(&ntfsController)
                                 : &ntfs);
  korvex::CExFatSearchController exfatController;
  if (exfatScan)
    machine.AddController(&exfatController);
  machine.AddController(rawScan ? static_cast<korvex::IFileSystemSearchController*>(&raw) : &idleRaw);
  machine.SetDevice(device.get());
  korvex::CSearchProgress sink;

  const auto start = std::chrono::steady_clock::now();
  machine.Start(&sink, 0, 0, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mib = static_cast<double>(device->GetSectorCount()) * device->GetBytesPerSector() / (1 << 20);
  std::printf(
      "%.3f s  %.0f MiB/s  (%.0f MiB, %zu finds, %zu directory sectors, %zu FILE-record runs, %zu "
      "candidates, "
      "checksum %llu)\n",
      seconds, mib / seconds, mib, finds.Size(), fatController.Records().size(),
      ntfsController.Traces().records.size(), machine.Candidates().size(),
      static_cast<unsigned long long>(fat.checksum));
  return 0;
}
