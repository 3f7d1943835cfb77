// SPDX-License-Identifier: GPL-3.0-or-later
#include "ext/ext_search_controller.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "ext/ext_superblock.h"
#include "model/byte_stream.h"
#include "storage/device.h"

namespace korvex {

namespace {

namespace sb = ext_superblock;

// Evidence points: the primary superblock, any backup, and each backup a further confirmation.
constexpr std::int64_t kPrimaryScore = 50;
constexpr std::int64_t kBackupScore = 45;

// The first byte of the volume that the superblock `s` at device byte `position` places, when it lies
// on a sector boundary at or after the device's start.
std::optional<std::uint64_t> VolumeStart(const ExtSuperblock& s, std::uint64_t position,
                                         std::uint32_t bytesPerSector) {
  const std::uint64_t offset = s.OffsetInVolume();
  if (offset > position || (position - offset) % bytesPerSector != 0)
    return std::nullopt;
  return position - offset;
}

// Where a superblock may start inside a sector: every 512-byte sector start; inside a 4096-byte
// sector every 1024 bytes, since a volume starts on a sector and its superblocks lie on 1 KiB steps.
std::uint32_t SuperblockStep(std::uint32_t bytesPerSector) {
  return bytesPerSector == 512 ? 512 : 1024;
}

}  // namespace

void CExtSearchController::Attach(IDevice* device) {
  device_ = device;
  const std::uint32_t bytes = device ? device->GetBytesPerSector() : 0;
  bytesPerSector_ = bytes == 4096 ? 4096 : 512;
}

void CExtSearchController::Begin(bool resumed) {
  if (!resumed)
    superblocks_.clear();
}

int CExtSearchController::ProcessBlock(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                                       FoundCounters* /*found*/) {
  if (!block || count == 0)
    return 0;
  const std::uint64_t blockBytes = count * bytesPerSector_;
  const std::uint32_t step = SuperblockStep(bytesPerSector_);
  for (std::uint64_t at = 0; at < blockBytes; at += step) {
    // The magic alone costs one comparison; only a match is parsed.
    if (block[at + sb::kMagic] != 0x53 || block[at + sb::kMagic + 1] != 0xEF)
      continue;
    const ByteSpan bytes(block + at, std::min<std::uint64_t>(sb::kSize, blockBytes - at));
    const std::optional<ExtSuperblock> s = ParseExtSuperblock(bytes);
    const std::uint64_t position = first * bytesPerSector_ + at;
    if (!s || !VolumeStart(*s, position, bytesPerSector_) || superblocks_.size() >= kMaxSuperblocks)
      continue;
    if (superblocks_.empty() || superblocks_.back() < position)
      superblocks_.push_back(position);
    else if (const auto it = std::lower_bound(superblocks_.begin(), superblocks_.end(), position);
             it == superblocks_.end() || *it != position)
      superblocks_.insert(it, position);
  }
  return 1;
}

void CExtSearchController::CollectCandidates(CandidateList& candidates, IDevice* device) {
  IDevice* source = device ? device : device_;
  if (!source)
    return;
  const std::uint32_t bps = bytesPerSector_;
  struct Volume {
    ExtSuperblock best;  // the superblock of the lowest group seen
    bool primary = false;
    std::uint32_t backups = 0;
  };
  std::map<std::pair<std::uint64_t, std::array<std::uint8_t, 16>>, Volume> volumes;  // by start, UUID
  std::vector<std::uint8_t> buffer;
  for (const std::uint64_t position : superblocks_) {
    const std::uint64_t lba = position / bps;
    const std::uint64_t offset = position % bps;
    const std::uint64_t sectors = (offset + sb::kSize + bps - 1) / bps;
    buffer.assign(sectors * bps, 0);
    if (source->Read(buffer.data(), lba, sectors, bps) == 0)
      continue;
    const std::optional<ExtSuperblock> s = ParseExtSuperblock(ByteSpan(buffer).subspan(offset, sb::kSize));
    const std::optional<std::uint64_t> start = s ? VolumeStart(*s, position, bps) : std::nullopt;
    if (!start)
      continue;
    Volume& v = volumes[{*start, s->uuid}];
    const bool firstSeen = !v.primary && v.backups == 0;
    v.primary = v.primary || s->group == 0;
    v.backups += s->group != 0 ? 1 : 0;
    if (firstSeen || s->group < v.best.group)
      v.best = *s;
  }

  // Of the volumes of one UUID only the best attested stays; on a tie the first.
  auto evidence = [](const Volume& v) { return (v.primary ? 1u : 0u) + v.backups; };
  std::map<std::array<std::uint8_t, 16>, std::uint64_t> kept;  // UUID → start of the volume kept
  for (const auto& [key, v] : volumes) {
    auto [it, inserted] = kept.emplace(key.second, key.first);
    if (!inserted && evidence(v) > evidence(volumes.at({it->second, key.second})))
      it->second = key.first;
  }

  for (const auto& [key, v] : volumes) {
    if (kept.at(key.second) != key.first)
      continue;
    auto c = std::make_unique<CExtSearchedPartitionInfo>();
    const ExtSuperblock& s = v.best;
    c->type = static_cast<std::uint32_t>(s.type);
    c->partitionStart = key.first / bps;
    c->clusterBase = c->partitionStart;
    c->totalSectors = (s.VolumeBytes() + bps - 1) / bps;
    const std::uint32_t blockSectors = s.blockSize / bps;
    c->sectorsPerCluster =
        blockSectors >= 1 && blockSectors <= 255 ? static_cast<std::uint8_t>(blockSectors) : 0;
    c->blockSize = s.blockSize;
    c->group = s.group;
    c->superblockOffset = s.OffsetInVolume();
    c->backups = v.backups;
    c->flags = (v.primary ? ext_evidence::kPrimary : 0) | (v.backups ? ext_evidence::kBackup : 0) |
               (s.checksummed ? ext_evidence::kChecksummed : 0);
    c->uuid = s.uuid;
    c->label = s.label;
    c->bootScore = (v.primary ? kPrimaryScore : 0) + (v.backups ? kBackupScore : 0);
    c->matchCount = v.backups;
    candidates.push_back(std::move(c));
  }
}

void CExtSearchController::Save(IByteStream& stream) {
  WriteU32(stream, static_cast<std::uint32_t>(superblocks_.size()));
  for (const std::uint64_t position : superblocks_)
    WriteU64(stream, position);
}

void CExtSearchController::Load(IByteStream& stream) {
  superblocks_.clear();
  const std::uint32_t count = ReadU32(stream);
  // Read one by one: a count larger than the stream ends in the stream's error; past the cap, read over.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t position = ReadU64(stream);
    if (superblocks_.size() < kMaxSuperblocks)
      superblocks_.push_back(position);
  }
  std::sort(superblocks_.begin(), superblocks_.end());
  superblocks_.erase(std::unique(superblocks_.begin(), superblocks_.end()), superblocks_.end());
}

}  // namespace korvex
