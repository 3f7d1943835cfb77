// SPDX-License-Identifier: GPL-3.0-or-later
// CNTFSSearchController: the NTFS member of the scan's controllers. During the scan it looks at every
// sector start for NTFS boot sectors, FILE records and index records (a record cut by a block's end is
// carried into the next block), keeps where base records lie, the $MFT records with what follows them,
// directories with their index allocations and the index records, and
// afterwards places partition candidates from them and analyses a chosen one into "Normal Files" and
// "Unnormal Files". ProcessBlock never reads the device.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ntfs/ntfs_analysis.h"
#include "ntfs/ntfs_traces.h"
#include "scan/search_controller.h"
#include "scan/search_sink.h"

namespace korvex {

class CNTFSSearchController : public IFileSystemSearchController {
 public:
  // `bytesPerSector` is the scanned device's sector size (512 or 4096).
  explicit CNTFSSearchController(std::uint32_t bytesPerSector = 512, NtfsContentCheck check = {});

  void Attach(IDevice* device) override;
  void SetBlockSectors(std::uint32_t sectors) override { blockSectors_ = sectors; }
  // A fresh scan (resumeBlock 0) forgets the traces of the last one; a resumed scan adds to them.
  void Begin(bool resumed) override;
  // Drops a record carried past the last block: nothing follows it.
  void Finish(iSearch*) override;
  int ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                   FoundCounters* found) override;
  std::int32_t GetKind() override { return kControllerNtfs; }
  // Appends copies of the candidates the traces place, scored; the traces stay for a resumed scan.
  void CollectCandidates(CandidateList& candidates, IDevice* device) override;
  void SetRawFileList(RawFileList*) override {}
  // The $MFT entries (count u64; per entry LBA u64, the byte 2, sectors per cluster u8, run count u64,
  // per run LCN i64, length u64, VCN u64), then the record runs (count u64; first u64, count u64).
  void Save(IByteStream& stream) override;
  void Load(IByteStream& stream) override;
  // Every trace store, whole.
  void SaveTraces(IByteStream& stream) override;
  void LoadTraces(IByteStream& stream) override;
  // Analyses an NTFS `info` on a worker thread while the pump waits; the two folders or nulls.
  TreeBuild BuildTree(CSearchedPartitionInfo* info, IDevice* device, iSearch* sink,
                      const TreeBuildRequest& request) override;
  int Accepts(std::int32_t fileSystemType) override { return fileSystemType == 4 ? 1 : 0; }

  void SetMessagePump(IMessagePump* pump) { pump_ = pump; }
  const NtfsTraces& Traces() const { return traces_; }

 private:
  // A FILE or index record at `lba`, its bytes gathered; true for a valid FILE base record.
  bool Examine(std::vector<std::uint8_t>& bytes, std::uint64_t lba);
  void ExamineIndex(std::vector<std::uint8_t>& bytes, std::uint64_t lba);
  // A directory record with an index allocation (fixed up): where its index records lie.
  void AddDirectory(ByteSpan record);
  // A FILE record at `lba` whose bytes (its whole size, fixed up on this copy) were gathered; true for
  // a valid base record.
  bool ExamineRecord(std::vector<std::uint8_t>& record, std::uint64_t lba);
  // Upper-case and attribute-definition table sectors and log-file pages; true when the sector is one.
  bool ExamineContent(const std::uint8_t* block, std::size_t blockBytes, std::uint64_t i, std::uint64_t lba);
  bool ExamineAttrDef(const std::uint8_t* sector, std::uint64_t lba);
  void ExamineBoot(const std::uint8_t* sector, std::uint64_t lba);

  std::uint32_t bytesPerSector_;
  NtfsContentCheck check_;
  const std::array<std::uint16_t, 65536>& upCase_;
  struct AttrDefProbe {
    std::uint32_t offset;  // of the first nonzero word of a $AttrDef sector
    std::uint32_t word;
  };
  std::array<AttrDefProbe, 5> attrDefProbes_{};
  IDevice* device_ = nullptr;
  std::uint64_t deviceSectors_ = 0;
  std::uint32_t blockSectors_ = 0;
  IMessagePump* pump_ = nullptr;
  NtfsTraces traces_;

  // A FILE record cut by a block's end: its bytes so far, its LBA, and the LBA it continues at.
  std::vector<std::uint8_t> carry_;
  std::size_t carrySize_ = 0;
  std::uint64_t carryLba_ = 0;
  std::uint64_t carryNext_ = 0;
  std::vector<std::uint8_t> scratch_;
  // The $MFT entry whose group is open, and where its record lies.
  std::size_t openMft_ = SIZE_MAX;
};

}  // namespace korvex
