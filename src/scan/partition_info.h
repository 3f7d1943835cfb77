// SPDX-License-Identifier: GPL-3.0-or-later
// A lost-partition candidate or a chosen partition: where its file system lies, and the evidence
// that ranks it. The FAT and NTFS kinds add what their traces tell; the factory by kind makes the
// right one when a list is read back from a recovery state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/volume.h"

namespace korvex {

class IByteStream;

class CSearchedPartitionInfo {
 public:
  // The kinds GetKind reports and the recovery state stores before each candidate.
  static constexpr std::int32_t kKindNtfs = 0;
  static constexpr std::int32_t kKindFat = 1;
  static constexpr std::int32_t kKindBase = 3;
  static constexpr std::int32_t kKindExFat = 4;
  static constexpr std::int32_t kKindExt = 5;

  virtual ~CSearchedPartitionInfo() = default;
  // The saved form: the fields below in order except the name; total sectors as its low 32 bits.
  virtual void Save(IByteStream& stream) const;
  virtual void Load(IByteStream& stream);
  // 5 for ext2/3/4, 4 for exFAT, 3 for the base kind, 1 for FAT, 0 for NTFS (stored in recovery states).
  virtual std::int32_t GetKind() const { return kKindBase; }
  // A copy of the same kind with every field. The search machine empties its list on every run, so
  // the controllers hand over copies and keep their own candidates for a resumed scan.
  virtual std::unique_ptr<CSearchedPartitionInfo> Clone() const;

  std::uint32_t type = kFsUnknown;  // a FileSystemCode: kFsFat12..kFsFat32, kFsNtfs, kFsRaw, kFsExFat, ext
  std::uint8_t sectorsPerCluster = 0;
  std::string name;               // display name; not saved
  std::uint64_t clusterBase = 0;  // LBA cluster numbers count from: FAT cluster 2, NTFS the start
  std::uint64_t partitionStart = 0;
  std::int64_t fileCount = 0;   // carved files that agree with a directory entry of the candidate
  std::int64_t matchCount = 0;  // further structures that point at the candidate
  std::uint64_t reserved1 = 0;
  std::uint64_t reserved2 = 0;
  std::uint32_t reserved3 = 0;
  std::uint64_t totalSectors = 0;
  std::int64_t bootScore = 1;  // evidence from boot sectors, table copies and NTFS traces
  double score = 0;            // ranking score; 1.0 for the best candidate
};

// Evidence flags of a FAT candidate.
namespace fat_evidence {
constexpr std::uint32_t kFat12Boot = 0x01;
constexpr std::uint32_t kFat16Boot = 0x02;
constexpr std::uint32_t kFat32Boot = 0x04;
constexpr std::uint32_t kFat32Backup = 0x08;  // the backup boot sector, 6 sectors after the start
constexpr std::uint32_t kBootSectors = 0x0F;  // any of the four above
constexpr std::uint32_t kFromDirectory = 0x10;
constexpr std::uint32_t kFirstFatSeen = 0x40;
constexpr std::uint32_t kUseFirstFat = 0x80;  // always set with kFirstFatSeen
constexpr std::uint32_t kSecondFatSeen = 0x100;
constexpr std::uint32_t kUseSecondFat = 0x200;  // always set with kSecondFatSeen
constexpr std::uint32_t kBothFatsSeen = kFirstFatSeen | kSecondFatSeen;
}  // namespace fat_evidence

class CFATSearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  // Appends reserved sectors u16, FAT size u32, cluster count u32, root u32 and flags u32.
  void Save(IByteStream& stream) const override;
  // fromBootSector is not saved: it comes back from the boot-sector flags.
  void Load(IByteStream& stream) override;
  std::int32_t GetKind() const override { return kKindFat; }
  std::unique_ptr<CSearchedPartitionInfo> Clone() const override;

  // The LBAs of the two FAT copies the candidate puts its tables at.
  std::uint64_t FirstFatLba() const { return partitionStart + reservedSectors; }
  std::uint64_t SecondFatLba() const { return FirstFatLba() + fatSectors; }

  std::uint16_t reservedSectors = 0;
  std::uint32_t fatSectors = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t root = 0;            // FAT12/16 root-directory sectors, FAT32 root cluster
  std::uint32_t flags = 0;           // fat_evidence
  std::uint32_t fromBootSector = 0;  // 1 for a candidate built from a boot sector
};

class CSearchedNTFSPartitionInfo : public CSearchedPartitionInfo {
 public:
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

  CSearchedNTFSPartitionInfo() { type = kFsNtfs; }
  // Appends the fields below in order: serial u64, four u32, nine u64.
  void Save(IByteStream& stream) const override;
  void Load(IByteStream& stream) override;
  std::int32_t GetKind() const override { return kKindNtfs; }
  std::unique_ptr<CSearchedPartitionInfo> Clone() const override;

  std::uint64_t volumeSerial = 0;  // u64 at 0x48 of the boot sector; 0 for candidates made otherwise
  std::uint32_t reservedA = 2;
  std::uint32_t evidenceFlags = 0;
  std::uint32_t mftKnown = 0;  // 1 when the $MFT position is known after the evaluation
  std::uint32_t reservedB = 0;
  // From here on all ones means unknown; the evaluation sets a count to 0 when its record is missing.
  std::uint64_t clusterCount = kUnknown;
  std::uint64_t logCount = kUnknown;      // log-file page sectors inside the candidate's $LogFile
  std::uint64_t attrDefCount = kUnknown;  // $AttrDef sectors inside its $AttrDef
  std::uint64_t upCaseCount = kUnknown;   // $UpCase sectors inside its $UpCase
  std::uint64_t mftPosition = kUnknown;   // LBA of the $MFT record that placed it
  std::uint64_t logPosition = kUnknown;
  std::uint64_t attrDefPosition = kUnknown;
  std::uint64_t upCasePosition = kUnknown;
  std::uint64_t bitmapSectors = kUnknown;  // sectors per cluster × the cluster count of $Bitmap
};

// Evidence flags of an exFAT candidate.
namespace exfat_evidence {
constexpr std::uint32_t kMainRegion = 0x01;       // the boot region at the start passes its checksum
constexpr std::uint32_t kBackupRegion = 0x02;     // the backup region 12 sectors on passes its checksum
constexpr std::uint32_t kFatSeen = 0x04;          // the active FAT starts with its two reserved entries
constexpr std::uint32_t kRootSeen = 0x08;         // the root cluster holds the allocation-bitmap entry
constexpr std::uint32_t kBootSector = 0x10;       // a boot sector was seen at the start in the scan
constexpr std::uint32_t kSecondFatActive = 0x20;  // TexFAT: the second FAT and bitmap are in use
}  // namespace exfat_evidence

// An exFAT volume: its layout in device sectors. The base sectorsPerCluster is the cluster size when it
// fits its byte, else 0; clusterSectors always holds it.
class CExFatSearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  CExFatSearchedPartitionInfo() { type = kFsExFat; }
  // Appends the fields below in order: FAT LBA u64, FAT sectors u64, the four u32 and the full total
  // sectors u64.
  void Save(IByteStream& stream) const override;
  void Load(IByteStream& stream) override;
  std::int32_t GetKind() const override { return kKindExFat; }
  std::unique_ptr<CSearchedPartitionInfo> Clone() const override;

  std::uint64_t fatLba = 0;  // the active FAT
  std::uint64_t fatSectors = 0;
  std::uint32_t clusterSectors = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t rootCluster = 0;
  std::uint32_t flags = 0;  // exfat_evidence
};

// Evidence flags of an ext2/3/4 candidate.
namespace ext_evidence {
constexpr std::uint32_t kPrimary = 0x01;      // the superblock 1024 bytes into the volume
constexpr std::uint32_t kBackup = 0x02;       // a backup superblock at the start of a later block group
constexpr std::uint32_t kChecksummed = 0x04;  // the superblock used passed its metadata checksum
}  // namespace ext_evidence

// An ext2/3/4 volume, placed by one of its superblocks; its files are not analysed. The type is
// kFsExt2, kFsExt3 or kFsExt4; the base sectorsPerCluster is the block size in sectors when it is one
// or more and fits its byte, else 0; cluster base and partition start are both the volume's first
// sector; the total is the superblock's blocks count × block size in sectors, rounded up, even where
// it reaches past the end of a cut image.
class CExtSearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  CExtSearchedPartitionInfo() { type = kFsExt4; }
  // Appends the fields below in order: block size u32, flags u32, group u32, backups u32, the UUID
  // (16 bytes), the label (16 bytes, NUL-padded), the full total sectors u64 and the superblock
  // offset u64.
  void Save(IByteStream& stream) const override;
  void Load(IByteStream& stream) override;
  std::int32_t GetKind() const override { return kKindExt; }
  std::unique_ptr<CSearchedPartitionInfo> Clone() const override;

  static constexpr std::size_t kMaxLabel = 16;

  std::uint32_t blockSize = 0;
  std::uint32_t flags = 0;                // ext_evidence
  std::uint32_t group = 0;                // the block group of the superblock the fields come from
  std::uint32_t backups = 0;              // backup superblocks seen
  std::uint64_t superblockOffset = 1024;  // bytes from the volume's start to the superblock used
  std::array<std::uint8_t, 16> uuid{};
  std::string label;  // s_volume_name as stored (at most 16 bytes)
};

using CandidateList = std::vector<std::unique_ptr<CSearchedPartitionInfo>>;

// A new candidate of a stored kind (0 NTFS, 1 FAT, 3 base, 4 exFAT, 5 ext); null for any other kind.
std::unique_ptr<CSearchedPartitionInfo> MakeCandidateOfKind(std::int32_t kind);

// Names a list read back in load order: "RAW" plus the number for type 8, else "Partition" plus it.
void NameLoadedCandidates(CandidateList& candidates);

// Gives every candidate its score on a logarithmic scale where the best scores 1.0, then sorts them
// by descending score, keeping the order of equal scores.
void RankCandidates(CandidateList& candidates);

}  // namespace korvex
