// SPDX-License-Identifier: GPL-3.0-or-later
// The traces of NTFS volumes that a scan collects (boot sectors, the system records that open an MFT
// and its mirror, where FILE records lie) and the partition candidates they place. Stores are compact
// vectors appended in scan order and capped; the candidates are worked out from them afterwards, so
// a resumed scan only adds to them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/mapping_pairs.h"
#include "scan/candidate_set.h"

namespace korvex {

// Evidence flags of an NTFS candidate.
namespace ntfs_evidence {
constexpr std::uint32_t kBootSector = 0x01;  // a boot sector at the candidate's start
constexpr std::uint32_t kBackupBoot = 0x02;  // its backup at the volume's last sector
constexpr std::uint32_t kMftAndMirror = 0x04;
constexpr std::uint32_t kMft = 0x08;     // an $MFT record at the start of the MFT places it
constexpr std::uint32_t kMirror = 0x10;  // the $MFT copy at the start of the mirror places it
constexpr std::uint32_t kIndex = 0x20;
constexpr std::uint32_t kLogRestart = 0x40;        // a restart page at the start of the $LogFile
constexpr std::uint32_t kLogSecondRestart = 0x80;  // and the second one 4 KiB after it
}  // namespace ntfs_evidence

// A boot sector seen at `lba` (all counts in the device's sectors).
struct NtfsBootTrace {
  std::uint64_t lba = 0;
  std::uint64_t totalSectors = 0;  // the boot sector's field, all 64 bits
  std::uint64_t serial = 0;
  std::uint8_t sectorsPerCluster = 0;
};

// An $MFT record seen at `lba`: the runs of its data, its cluster size, and what the records after
// it in the same group told (the mirror's first cluster, the cluster count of $Bitmap).
struct NtfsMftEntry {
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

  std::uint64_t lba = 0;
  std::uint8_t sectorsPerCluster = 0;
  std::vector<MappingPairsRun> runs;
  std::uint32_t recordSectors = 0;  // sectors of one FILE record (0 when not known, as after a load)
  std::uint64_t mirrorCluster = kUnknown;
  std::uint64_t bitmapClusters = kUnknown;

  // The cluster of virtual cluster 0; nothing when it is sparse or missing.
  std::optional<std::uint64_t> FirstCluster() const;
  // The volume start the entry implies when it lies at cluster `cluster`, at least `minSectors` after
  // it (the boot area); nothing when it cannot.
  std::optional<std::uint64_t> StartFor(std::uint64_t cluster, std::uint64_t minSectors) const;
};

// A system file's record ($LogFile, $AttrDef, $UpCase) at `lba` and the runs of its data.
struct NtfsSystemFileTrace {
  std::uint64_t lba = 0;
  std::uint8_t sectorsPerCluster = 0;
  std::vector<MappingPairsRun> runs;
};

// A directory record with an index allocation: where its index records lie.
struct NtfsDirectoryTrace {
  std::uint64_t recordNumber = 0;
  std::uint32_t indexBlockSize = 0;  // bytes of one index record, from the index root
  std::uint8_t sectorsPerCluster = 0;
  std::vector<MappingPairsRun> runs;
};

// An index record seen at `lba`: its virtual cluster in its index and the directory it belongs to.
struct NtfsIndexTrace {
  std::uint64_t lba = 0;
  std::uint64_t vcn = 0;
  std::uint64_t parent = 0;
};

// Sectors that hold FILE base records: [first, first + count), appended in rising order.
struct NtfsRecordRun {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

struct NtfsTraces {
  static constexpr std::size_t kMaxBootTraces = 1u << 16;
  static constexpr std::size_t kMaxMftEntries = 1u << 16;
  static constexpr std::size_t kMaxRunsPerMft = 1u << 16;
  static constexpr std::size_t kMaxRecordRuns = 1u << 23;  // 128 MiB at most
  static constexpr std::size_t kMaxDirectories = 1u << 20;
  static constexpr std::size_t kMaxDirectoryRuns = 256;
  static constexpr std::size_t kMaxIndexRecords = 1u << 22;  // 96 MiB at most

  std::vector<NtfsBootTrace> boots;  // by LBA
  std::vector<NtfsMftEntry> mfts;    // by LBA
  std::vector<NtfsRecordRun> records;
  std::vector<NtfsDirectoryTrace> directories;
  std::vector<NtfsIndexTrace> indexes;
  static constexpr std::size_t kMaxSystemFiles = 1u << 16;
  static constexpr std::size_t kMaxSectorRuns = 500'000;
  std::vector<NtfsSystemFileTrace> logFiles, attrDefFiles, upCaseFiles;  // by LBA
  std::vector<std::uint64_t> restartPages;                               // log restart pages, by LBA
  std::vector<NtfsRecordRun> logPageSectors, attrDefSectors, upCaseSectors;

  // Adds `sectors` sectors at `lba` to a sector set kept in rising runs.
  static void AddSectors(std::vector<NtfsRecordRun>& set, std::uint64_t lba, std::uint64_t sectors);

  void Clear();
  // Adds `sectors` sectors of records at `lba`, extending the last run when it ends there. Positions
  // already covered (a block shown twice) are ignored.
  void AddRecord(std::uint64_t lba, std::uint64_t sectors);
};

// The candidates the traces place on a device of `deviceSectors` sectors, scored, in identity order.
// A boot sector places its volume (and, read as a backup, the volume ending there); an $MFT record
// places the volume whose MFT starts at its cluster, and, read as the copy in a mirror, the one whose
// mirror starts there. A derived candidate whose start holds a boot sector of another cluster size is
// dropped.
// Counts are in the device's sectors of `bytesPerSector` bytes; a volume spans at least 4 KiB.
void MakeNtfsCandidates(const NtfsTraces& traces, std::uint64_t deviceSectors, std::uint32_t bytesPerSector,
                        CCandidateSet& out);

}  // namespace korvex
