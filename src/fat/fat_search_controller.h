// SPDX-License-Identifier: GPL-3.0-or-later
// CFATSearchController: the FAT member of the scan's controllers. During the scan it classifies
// every sector of the device (boot sectors and their FAT32 backups, starts of FAT copies, directory
// sectors and subdirectory heads) and keeps compact sorted records; after it, it turns them into ranked
// partition candidates and analyses a chosen one into "Normal Files" and "Unnormal Files". It works in
// the device's sectors, 512 or 4096 bytes: a volume's geometry is taken in them (FatSectorScale), and a
// 4096-byte sector is classified whole, 128 directory entries at a time.
//
// The scan pass adds no reads of its own: the descent that confirms a derived partition looks its
// sectors up in the records, and runs when the candidates are collected.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fat/fat_analysis.h"
#include "scan/candidate_set.h"
#include "scan/search_controller.h"
#include "scan/search_sink.h"

namespace korvex {

// One plain file entry seen in a directory sector, for counting a candidate's files that the carving
// found at the place the entry names.
struct NameRecord {
  std::uint64_t directoryLba = 0;
  std::uint32_t clusterIndex = 0;  // first cluster - 2
  std::uint16_t type = 0;          // catalogue id of the 8.3 name's extension
};

class CFATSearchController : public IFileSystemSearchController {
 public:
  // The catalogue id of the carved file that starts at a sector of the scanned device, if any.
  using CarvedTypeAt = std::function<std::optional<std::uint32_t>(std::uint64_t sector)>;

  static constexpr std::size_t kMaxDirectoryRecords = 1u << 23;
  static constexpr std::size_t kMaxNameRecords = 1u << 23;
  static constexpr std::uint32_t kMaxDescent = 64;  // subdirectories followed to confirm a derivation

  // `bytesPerSector`: the device's sector size, 512 or 4096 (any other value is taken as 512).
  explicit CFATSearchController(ContentCheck check = {}, CarvedTypeAt carved = {},
                                std::uint32_t bytesPerSector = kFatSectorSize)
      : check_(std::move(check)),
        carved_(std::move(carved)),
        bytesPerSector_(bytesPerSector == 4096 ? 4096 : kFatSectorSize) {}

  void Attach(IDevice* device) override;
  void SetBlockSectors(std::uint32_t sectors) override { blockSectors_ = sectors; }
  void Begin(bool resumed) override;
  void Finish(iSearch*) override {}
  int ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                   FoundCounters* found) override;
  std::int32_t GetKind() override { return kControllerFat; }
  // Appends copies of the kept candidates, scored; the controller's own traces stay as they are, so
  // collecting again (after a resumed scan) starts from the same evidence.
  void CollectCandidates(CandidateList& candidates, IDevice* device) override;
  void SetRawFileList(RawFileList*) override {}
  // The directory-sector records: their count (u32), then each as LBA u64, dot u32, dotdot u32.
  void Save(IByteStream& stream) override;
  void Load(IByteStream& stream) override;
  // The whole directory-sector records, the boot candidates with their evidence, and the name records.
  void SaveTraces(IByteStream& stream) override;
  void LoadTraces(IByteStream& stream) override;
  // Analyses `info` on a worker thread while the pump waits: the pair of result folders or nulls, and
  // what a probe found.
  TreeBuild BuildTree(CSearchedPartitionInfo* info, IDevice* device, iSearch* sink,
                      const TreeBuildRequest& request) override;
  int Accepts(std::int32_t fileSystemType) override;

  // The whole-file check that chooses between the layouts of files without a chain.
  void SetContentCheck(FileContentCheck content) { content_ = std::move(content); }

  // How BuildTree waits for its worker; blocking when none is set.
  void SetMessagePump(IMessagePump* pump) { pump_ = pump; }

  const std::vector<DirectoryRecord>& Records() const { return records_; }
  const std::vector<NameRecord>& Names() const { return names_; }
  const CCandidateSet& BootCandidates() const { return boots_; }
  std::uint32_t BytesPerSector() const { return bytesPerSector_; }

 private:
  struct FatPosition {
    std::uint64_t lba;
    CFATSearchedPartitionInfo* candidate;
    bool second;
  };

  void ExamineSector(const std::uint8_t* bytes, std::uint64_t lba, FoundCounters* found);
  void AddBootCandidate(std::unique_ptr<CFATSearchedPartitionInfo> candidate);
  bool MarkFatStart(const std::uint8_t* bytes, std::uint64_t lba);
  void AddDirectorySector(const std::uint8_t* bytes, std::uint64_t lba, FoundCounters* found);
  const DirectoryRecord* FindRecord(std::uint64_t lba) const;
  // Whether the data area at `dataLba` with `spc` holds directories down the largest-cluster chain.
  bool DescentHolds(std::uint64_t dataLba, std::uint32_t spc) const;
  void DeriveFromHead(const DirectoryRecord& head, CCandidateSet& working) const;
  std::int64_t CountCarvedFiles(const CSearchedPartitionInfo& candidate) const;

  ContentCheck check_;
  FileContentCheck content_;
  CarvedTypeAt carved_;
  std::uint32_t bytesPerSector_;
  IDevice* device_ = nullptr;
  std::uint64_t deviceSectors_ = 0;
  std::uint32_t blockSectors_ = 0;
  IMessagePump* pump_ = nullptr;

  CCandidateSet boots_;                   // candidates of boot sectors, with the FAT copies seen
  std::vector<FatPosition> fatStarts_;    // where those candidates put their FAT copies, by LBA
  std::vector<DirectoryRecord> records_;  // by LBA
  std::vector<NameRecord> names_;         // by directory LBA
  ClaimedSectors claimed_;
};

}  // namespace korvex
