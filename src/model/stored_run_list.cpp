// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/stored_run_list.h"

#include <algorithm>

#include "model/mapping_pairs.h"

namespace korvex {

std::optional<StoredRunList> ToStored(const IDataRunList& list) {
  // Nothing to encode, so a run-less list leaves its owner without stored runs instead of storing
  // an empty record.
  if (list.Count() == 0)
    return std::nullopt;
  StoredRunList stored;
  // Only a resident NTFS list keeps its offset. Every other kind is stored with 0, which
  // CreateDataRunList reads back as non-resident.
  stored.residentOffset = list.GetKind() == kResidentNtfsRunList ? list.GetResidentOffset() : 0;
  stored.bytes = EncodeMappingPairs(list);
  return stored;
}

std::unique_ptr<IDataRunList> CreateDataRunList(const StoredRunList& stored) {
  const std::vector<MappingPairsRun> runs = DecodeMappingPairs(stored.bytes);
  if (stored.residentOffset == 0) {
    auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
    for (const MappingPairsRun& decoded : runs)
      list->Push(decoded.run);
    return list;
  }
  // A resident offset with no decodable run cannot name the record that holds the value, so no
  // list is made.
  if (runs.empty())
    return nullptr;
  auto list = std::make_unique<CResidentNTFSDataRunList>();
  // A resident list needs only its first run, the record holding the value. Any further decoded
  // runs are ignored.
  list->Push(runs.front().run);
  list->SetResidentOffset(stored.residentOffset);
  return list;
}

std::unique_ptr<IDataRunList> CreateDataRunList(const StoredRunList* stored) {
  return stored ? CreateDataRunList(*stored) : nullptr;
}

void SaveStoredRunList(IByteStream& stream, const StoredRunList& stored) {
  WriteU32(stream, static_cast<std::uint32_t>(stored.bytes.size()));
  stream.WriteBytes(stored.bytes.data(), stored.bytes.size());
  WriteU16(stream, static_cast<std::uint16_t>(stored.residentOffset));
}

StoredRunList LoadStoredRunList(IByteStream& stream) {
  StoredRunList stored;
  std::uint32_t remaining = ReadU32(stream);
  // The bytes are read in pieces of at most 64 KiB, and the buffer grows only as each piece
  // arrives. A count such as 0x10000000 therefore reserves memory piece by piece, not all at once.
  constexpr std::uint32_t kPiece = 64 * 1024;
  while (remaining > 0) {
    const std::uint32_t n = std::min(remaining, kPiece);
    const std::size_t at = stored.bytes.size();
    stored.bytes.resize(at + n);
    stream.ReadBytes(stored.bytes.data() + at, n);
    remaining -= n;
  }
  // The offset is read last, matching the save order: count, bytes, offset.
  stored.residentOffset = ReadU16(stream);
  return stored;
}

}  // namespace korvex
