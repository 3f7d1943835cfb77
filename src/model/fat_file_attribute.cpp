// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/fat_file_attribute.h"

#include "common/byte_reader.h"
#include "model/byte_stream.h"
#include "model/fat_directory_entry.h"

namespace korvex {

std::unique_ptr<CFATFileAttribute> CFATFileAttribute::FromDirectoryEntry(
    std::span<const std::uint8_t, 32> entry) {
  // Le8, Le16 and Le32 read little-endian values through this ByteSpan view of the entry, each at
  // its fat_entry offset.
  const ByteSpan bytes(entry.data(), entry.size());
  auto file = std::make_unique<CFATFileAttribute>();
  // The FAT size field is 32 bits wide and is widened into the record's 64-bit size.
  file->SetSize(Le32(bytes, fat_entry::kFileSize));
  file->SetAttributes(Le8(bytes, fat_entry::kAttribute));
  // The access date has no time word in the entry, so 0 is passed as its time.
  file->SetTimes(
      DosDateTimeToFileTime(Le16(bytes, fat_entry::kCreationDate), Le16(bytes, fat_entry::kCreationTime)),
      DosDateTimeToFileTime(Le16(bytes, fat_entry::kModificationDate),
                            Le16(bytes, fat_entry::kModificationTime)),
      DosDateTimeToFileTime(Le16(bytes, fat_entry::kAccessDate), 0));
  // Only the first byte decides. 0xE5 gives deleted; any other value, 0 included, gives existing.
  file->SetState(entry[0] == fat_entry::kDeleted ? file_state::kDeleted : file_state::kExisting);
  return file;
}

std::unique_ptr<CFATFileAttribute> CFATFileAttribute::MakeSyntheticFolder(std::string_view name,
                                                                          std::uint8_t state) {
  auto folder = std::make_unique<CFATFileAttribute>();
  folder->AssignName(name);
  // The OR keeps whatever attribute bits the new record already has and adds only the directory
  // bit.
  folder->SetAttributes(folder->GetAttributes() | file_attr::kDirectory);
  folder->SetState(state);
  return folder;
}

// This field order is the record layout that Load reads back, so the two must change together. The
// extension comes before the name, and the run list comes last.
std::uint32_t CFATFileAttribute::Save(IByteStream& stream) const {
  SaveExtension(stream);
  SaveName(stream);
  WriteU16(stream, GetTypeCode());
  WriteU64(stream, GetSize());
  // Attributes go out as 16 bits, although FromDirectoryEntry fills them from one byte.
  WriteU16(stream, GetAttributes());
  WriteU64(stream, creationTime_);
  WriteU64(stream, modificationTime_);
  WriteU64(stream, accessTime_);
  const std::uint8_t state = GetState();
  // The state and the sectors per cluster are each written as a single raw byte.
  stream.WriteBytes(&state, 1);
  WriteU32(stream, firstCluster_);
  WriteU32(stream, parentCluster_);
  stream.WriteBytes(&sectorsPerCluster_, 1);
  WriteU64(stream, dataAreaBase_);
  SaveRunList(stream);
  return 1;
}

// Load reads the fields in exactly Save's order; any mismatch shifts every later field of this
// record and of the records after it.
std::uint32_t CFATFileAttribute::Load(IByteStream& stream) {
  const std::string extension = LoadCounted(stream);
  const std::string name = LoadCounted(stream);
  // The extension was saved first, so it is read first, and then both are restored together.
  RestoreNameAndExtension(name, extension, true);
  SetTypeCode(ReadU16(stream));
  SetSize(ReadU64(stream));
  SetAttributes(ReadU16(stream));
  creationTime_ = ReadU64(stream);
  modificationTime_ = ReadU64(stream);
  accessTime_ = ReadU64(stream);
  std::uint8_t state = 0;
  stream.ReadBytes(&state, 1);
  SetState(state);
  firstCluster_ = ReadU32(stream);
  parentCluster_ = ReadU32(stream);
  stream.ReadBytes(&sectorsPerCluster_, 1);
  dataAreaBase_ = ReadU64(stream);
  LoadRunList(stream);
  // This runs only after every field is back, so it sees the restored values.
  ResetViewValues();
  return 1;
}

}  // namespace korvex
