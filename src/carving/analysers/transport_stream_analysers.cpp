// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG transport streams: packets of 188 bytes (broadcast recordings, .TS) or of 192 bytes, a 4-byte
// arrival time before each (camera videos, .MTS and .M2TS), every packet opening with the sync byte
// 0x47. A stream is found where the packets a sector shows follow one another at the stride, and sized
// by walking packets until the sync byte stops at the stride: the walk is the check of its content.
#include <algorithm>
#include <array>
#include <cstdint>

#include "carving/analysers/container_walks.h"
#include "carving/analysers/media_analysers.h"
#include "carving/analysers/window_reader.h"

namespace korvex {

namespace {

constexpr std::uint8_t kSync = 0x47;
// What a packet header check reads: the 4-byte header and the adaptation field's length after it.
constexpr std::size_t kHeaderBytes = 5;
// A stream is believed only after this many packets in a row: more than a sector shows (three), and
// fewer than the tables and first frame of any stream a recorder writes.
constexpr std::uint32_t kMinPackets = 16;
// Walks stop after this many packets: 12 GB of 188-byte packets, more than any recording on a card,
// a stick or a disk holds in one file.
constexpr std::uint32_t kMaxPackets = 64u << 20;
// The packet identifiers remembered; a stream carries a handful.
constexpr std::size_t kMaxPids = 64;

// Where the packets lie: every `stride` bytes, the sync byte `sync` bytes into each.
struct PacketLayout {
  std::uint64_t stride;
  std::uint64_t sync;
};
constexpr PacketLayout kPlain{188, 0};
constexpr PacketLayout kTimed{192, 4};

// Whether the 5 bytes at `b` open a transport packet: the sync byte, no transport error, a payload or
// an adaptation field or both (never the reserved control 00), and an adaptation field that fits in
// the packet (all of it when there is no payload).
bool PacketHeader(const std::uint8_t* b) {
  if (b[0] != kSync || (b[1] & 0x80) != 0)
    return false;
  switch ((b[3] >> 4) & 3) {
    case 1:
      return true;
    case 2:
      return b[4] == 183;
    case 3:
      return b[4] <= 182;
    default:
      return false;
  }
}

std::uint16_t PacketId(const std::uint8_t* b) {
  return static_cast<std::uint16_t>((b[1] & 0x1F) << 8 | b[2]);
}

// Every packet whose header lies within the 512 bytes of `sector` is one.
bool SectorOfPackets(const std::uint8_t* sector, PacketLayout layout) {
  for (std::uint64_t at = layout.sync; at + kHeaderBytes <= 512; at += layout.stride) {
    if (!PacketHeader(sector + at))
      return false;
  }
  return true;
}

// Whether the packet at `b` opens a unit of its stream (a table or a PES packet).
bool StartsUnit(const std::uint8_t* b) {
  return (b[1] & 0x40) != 0;
}

// The program clock reference in the adaptation field of the packet at `b` (12 bytes), its 33-bit
// base; -1 when the packet carries none or flags a break of the clock.
std::int64_t ProgramClock(const std::uint8_t* b) {
  if ((b[3] & 0x20) == 0 || b[4] < 7 || (b[5] & 0x80) != 0 || (b[5] & 0x10) == 0)
    return -1;
  return std::int64_t{b[6]} << 25 | std::int64_t{b[7]} << 17 | std::int64_t{b[8]} << 9 |
         std::int64_t{b[9]} << 1 | b[10] >> 7;
}

// Walks the packets from the find's start. A packet counts when its header is one and the device holds
// all of it. A packet of a stream not met before must be followed by another packet: bytes after a
// stream's last packet may hold the sync byte at the stride by chance, but seldom two packet headers
// in a row. A recording written right after this one (its packets at the same stride) begins on a
// sector start with a table of the first packet's identifier, and its clock starts again: where the
// clock goes back, the stream ends at the last such packet since the clock's previous value.
int SizeTransportStream(CRawFileInfo& info, IDevice& device, PacketLayout layout) {
  const std::uint64_t deviceBytes = BytesToDeviceEnd(device, info.startSector);
  WindowReader r(device, info.startSector);
  std::array<std::uint16_t, kMaxPids> pids{};
  std::size_t known = 0;
  using Header = std::array<std::uint8_t, 12>;  // the packet header, the adaptation field's clock
  auto header = [&](std::uint64_t packet, Header& h) {
    return packet + layout.stride <= deviceBytes && r.Read(packet + layout.sync, h.data(), h.size()) &&
           PacketHeader(h.data());
  };
  Header h, next;
  if (!header(0, h))
    return 0;
  const std::uint16_t firstPid = PacketId(h.data());
  std::int64_t clock = -1;
  std::uint16_t clockPid = 0;
  std::uint64_t clockAt = 0, restart = 0;
  std::uint64_t at = 0;
  for (std::uint32_t step = 0; step < kMaxPackets && header(at, h); ++step, at += layout.stride) {
    const std::uint16_t pid = PacketId(h.data());
    const auto seen = pids.begin() + static_cast<std::ptrdiff_t>(known);
    if (std::find(pids.begin(), seen, pid) == seen) {
      const bool last = at + 2 * layout.stride > deviceBytes;
      if (!last && !header(at + layout.stride, next))
        break;
      if (known < kMaxPids)
        pids[known++] = pid;
    }
    if (at % 512 == 0 && at != 0 && pid == firstPid && StartsUnit(h.data()))
      restart = at;
    const std::int64_t pcr = ProgramClock(h.data());
    if (pcr >= 0 && (clock < 0 || pid == clockPid)) {
      if (clock >= 0 && pcr < clock && restart > clockAt) {
        at = restart;
        break;
      }
      clock = pcr;
      clockPid = pid;
      clockAt = at;
    }
  }
  if (at / layout.stride < kMinPackets)
    return 0;
  info.size = at;
  info.enclosedBytes = at;  // inside: the packets walked
  return 1;
}

}  // namespace

int FileTSAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (!SectorOfPackets(sector, kPlain))
    return 0;
  info.type = media_type::kTs;
  return 1;
}

int FileTSAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  return SizeTransportStream(info, device, kPlain);
}

int FileMTSAnalyser::CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) {
  if (sector[kTimed.sync] != kSync || !SectorOfPackets(sector, kTimed))
    return 0;
  info.type = media_type::kMts;
  return 1;
}

int FileMTSAnalyser::DetermineSize(CRawFileInfo& info, IDevice& device) {
  return SizeTransportStream(info, device, kTimed);
}

}  // namespace korvex
