// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/partition_info.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "model/byte_stream.h"

namespace korvex {

void CSearchedPartitionInfo::Save(IByteStream& stream) const {
  // The write order defines the saved form, and Load must read it back in the same order.
  // totalSectors is cut to its low 32 bits below; the exFAT and ext kinds write the full value
  // again after their own fields.
  WriteU32(stream, type);
  stream.WriteBytes(&sectorsPerCluster, 1);
  WriteU64(stream, clusterBase);
  WriteU64(stream, partitionStart);
  WriteU64(stream, static_cast<std::uint64_t>(fileCount));
  WriteU64(stream, static_cast<std::uint64_t>(matchCount));
  WriteU64(stream, reserved1);
  WriteU64(stream, reserved2);
  WriteU32(stream, reserved3);
  WriteU32(stream, static_cast<std::uint32_t>(totalSectors));
  WriteU64(stream, static_cast<std::uint64_t>(bootScore));
  // The double is stored as its bit pattern, so Load restores the exact score.
  WriteU64(stream, std::bit_cast<std::uint64_t>(score));
}

void CSearchedPartitionInfo::Load(IByteStream& stream) {
  type = ReadU32(stream);
  stream.ReadBytes(&sectorsPerCluster, 1);
  clusterBase = ReadU64(stream);
  partitionStart = ReadU64(stream);
  // Signed counts go through unsigned 64 bits and come back unchanged by the casts.
  fileCount = static_cast<std::int64_t>(ReadU64(stream));
  matchCount = static_cast<std::int64_t>(ReadU64(stream));
  reserved1 = ReadU64(stream);
  reserved2 = ReadU64(stream);
  reserved3 = ReadU32(stream);
  // Only the low 32 bits come back here; the derived Loads restore the rest.
  totalSectors = ReadU32(stream);
  bootScore = static_cast<std::int64_t>(ReadU64(stream));
  score = std::bit_cast<double>(ReadU64(stream));
}

std::unique_ptr<CSearchedPartitionInfo> CSearchedPartitionInfo::Clone() const {
  return std::make_unique<CSearchedPartitionInfo>(*this);
}

void CFATSearchedPartitionInfo::Save(IByteStream& stream) const {
  // The FAT fields follow the base fields.
  CSearchedPartitionInfo::Save(stream);
  WriteU16(stream, reservedSectors);
  WriteU32(stream, fatSectors);
  WriteU32(stream, clusterCount);
  WriteU32(stream, root);
  WriteU32(stream, flags);
}

void CFATSearchedPartitionInfo::Load(IByteStream& stream) {
  CSearchedPartitionInfo::Load(stream);
  reservedSectors = ReadU16(stream);
  fatSectors = ReadU32(stream);
  clusterCount = ReadU32(stream);
  root = ReadU32(stream);
  flags = ReadU32(stream);
  // Not stored: any of the four boot-sector flags (mask 0x0F) gives 1, so a saved candidate
  // reloads with the same value.
  fromBootSector = (flags & fat_evidence::kBootSectors) != 0 ? 1 : 0;
}

std::unique_ptr<CSearchedPartitionInfo> CFATSearchedPartitionInfo::Clone() const {
  return std::make_unique<CFATSearchedPartitionInfo>(*this);
}

void CExFatSearchedPartitionInfo::Save(IByteStream& stream) const {
  CSearchedPartitionInfo::Save(stream);
  WriteU64(stream, fatLba);
  WriteU64(stream, fatSectors);
  // The list order fixes the saved order: clusterSectors, clusterCount, rootCluster, flags.
  for (std::uint32_t v : {clusterSectors, clusterCount, rootCluster, flags})
    WriteU32(stream, v);
  // The full 64-bit total, which replaces the truncated base value on Load.
  WriteU64(stream, totalSectors);
}

void CExFatSearchedPartitionInfo::Load(IByteStream& stream) {
  CSearchedPartitionInfo::Load(stream);
  fatLba = ReadU64(stream);
  fatSectors = ReadU64(stream);
  clusterSectors = ReadU32(stream);
  clusterCount = ReadU32(stream);
  rootCluster = ReadU32(stream);
  flags = ReadU32(stream);
  totalSectors = ReadU64(stream);
}

std::unique_ptr<CSearchedPartitionInfo> CExFatSearchedPartitionInfo::Clone() const {
  return std::make_unique<CExFatSearchedPartitionInfo>(*this);
}

void CSearchedNTFSPartitionInfo::Save(IByteStream& stream) const {
  CSearchedPartitionInfo::Save(stream);
  WriteU64(stream, volumeSerial);
  for (std::uint32_t v : {reservedA, evidenceFlags, mftKnown, reservedB})
    WriteU32(stream, v);
  for (std::uint64_t v : {clusterCount, logCount, attrDefCount, upCaseCount, mftPosition, logPosition,
                          attrDefPosition, upCasePosition, bitmapSectors})
    WriteU64(stream, v);
}

void CSearchedNTFSPartitionInfo::Load(IByteStream& stream) {
  CSearchedPartitionInfo::Load(stream);
  volumeSerial = ReadU64(stream);
  // The pointer lists mirror Save's value lists; reordering either one breaks reading back older
  // states.
  for (std::uint32_t* v : {&reservedA, &evidenceFlags, &mftKnown, &reservedB})
    *v = ReadU32(stream);
  for (std::uint64_t* v : {&clusterCount, &logCount, &attrDefCount, &upCaseCount, &mftPosition, &logPosition,
                           &attrDefPosition, &upCasePosition, &bitmapSectors})
    *v = ReadU64(stream);
  // Total sectors are saved as 32 bits; a volume of 2 TiB or more gets its high bits back from the
  // cluster count, which places the total within one cluster.
  std::uint64_t clustered = 0;
  // Skipped when the cluster count is unknown, the cluster size is 0, the product overflows, or
  // the product fits 32 bits, because then the saved 32 bits are already the whole total.
  if (clusterCount != kUnknown && sectorsPerCluster != 0 &&
      !__builtin_mul_overflow(clusterCount, std::uint64_t{sectorsPerCluster}, &clustered) &&
      clustered > 0xFFFFFFFFu) {
    // Takes the high bits from the cluster product and the low bits from the saved value. Example:
    // 8 sectors per cluster and 0x3FFFFFFF clusters give 0x1FFFFFFF8; a true total of 0x200000002
    // was saved as 2, so this yields 0x100000002.
    std::uint64_t total = (clustered & ~std::uint64_t{0xFFFFFFFF}) | (totalSectors & 0xFFFFFFFF);
    // That result is below the product, so it gains 2^32 and becomes 0x200000002.
    if (total < clustered)
      total += std::uint64_t{1} << 32;
    totalSectors = total;
  }
}

std::unique_ptr<CSearchedPartitionInfo> CSearchedNTFSPartitionInfo::Clone() const {
  return std::make_unique<CSearchedNTFSPartitionInfo>(*this);
}

void CExtSearchedPartitionInfo::Save(IByteStream& stream) const {
  CSearchedPartitionInfo::Save(stream);
  for (std::uint32_t v : {blockSize, flags, group, backups})
    WriteU32(stream, v);
  stream.WriteBytes(uuid.data(), uuid.size());
  std::array<char, kMaxLabel> stored{};
  // Labels longer than 16 bytes are cut; shorter ones are NUL-padded by the zeroed array. A
  // 16-byte label is stored with no terminator.
  std::copy_n(label.begin(), std::min(label.size(), kMaxLabel), stored.begin());
  stream.WriteBytes(stored.data(), stored.size());
  WriteU64(stream, totalSectors);
  WriteU64(stream, superblockOffset);
}

void CExtSearchedPartitionInfo::Load(IByteStream& stream) {
  CSearchedPartitionInfo::Load(stream);
  for (std::uint32_t* v : {&blockSize, &flags, &group, &backups})
    *v = ReadU32(stream);
  stream.ReadBytes(uuid.data(), uuid.size());
  std::array<char, kMaxLabel> stored{};
  stream.ReadBytes(stored.data(), stored.size());
  // Reads up to the first NUL, or all 16 bytes when there is none.
  label.assign(stored.begin(), std::find(stored.begin(), stored.end(), '\0'));
  totalSectors = ReadU64(stream);
  superblockOffset = ReadU64(stream);
}

std::unique_ptr<CSearchedPartitionInfo> CExtSearchedPartitionInfo::Clone() const {
  return std::make_unique<CExtSearchedPartitionInfo>(*this);
}

// Kind 2 and any unlisted value return null, so a reader must check the result before calling
// Load.
std::unique_ptr<CSearchedPartitionInfo> MakeCandidateOfKind(std::int32_t kind) {
  switch (kind) {
    case CSearchedPartitionInfo::kKindNtfs:
      return std::make_unique<CSearchedNTFSPartitionInfo>();
    case CSearchedPartitionInfo::kKindFat:
      return std::make_unique<CFATSearchedPartitionInfo>();
    case CSearchedPartitionInfo::kKindExFat:
      return std::make_unique<CExFatSearchedPartitionInfo>();
    case CSearchedPartitionInfo::kKindExt:
      return std::make_unique<CExtSearchedPartitionInfo>();
    case CSearchedPartitionInfo::kKindBase:
      return std::make_unique<CSearchedPartitionInfo>();
    default:
      return nullptr;
  }
}

void NameLoadedCandidates(CandidateList& candidates) {
  std::size_t number = 0;
  // The counter runs across both prefixes: the types FAT, RAW, NTFS in that order are named
  // Partition1, RAW2, Partition3.
  for (auto& c : candidates)
    c->name = (c->type == kFsRaw ? "RAW" : "Partition") + std::to_string(++number);
}

void RankCandidates(CandidateList& candidates) {
  auto evidence = [](const CSearchedPartitionInfo& c) {
    // Evidence weighs a match as 50 boot or file points.
    return static_cast<double>(50 * c.matchCount + c.bootScore + c.fileCount);
  };
  double best = 0;
  for (const auto& c : candidates)
    best = std::max(best, evidence(*c));
  // When the best evidence is 1 or less, log would give 0 or less and the division would fail, so
  // the divisor becomes 1 and scores equal the raw evidence.
  const double n = best > 1 ? std::log(best) : 1.0;
  for (auto& c : candidates) {
    const double r = evidence(*c);
    // Example: best evidence 100 and a candidate at 10 give ln 10 / ln 100 = 0.5. Evidence of 1 or
    // less is scaled linearly, since its log would be 0 or negative.
    c->score = r > 1 ? std::log(r) / n : r / n;
  }
  // A stable sort keeps load order among equal scores; an empty list is left as it is.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a->score > b->score; });
}

}  // namespace korvex
