// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/raw_file_properties.h"

#include <string>

#include "model/byte_stream.h"
#include "model/data_run_list.h"
#include "model/extension_classification.h"
#include "model/stored_run_list.h"

namespace korvex {

namespace {
constexpr std::uint16_t kFolderBits = file_attr::kDirectory;  // 16: attributes and state of folders
constexpr std::uint16_t kFileAttributes = file_attr::kArchive;
// Start sector of a folder's run, which becomes -1 when cast to int64 in SetRunOf.
constexpr std::uint64_t kFolderStart = ~std::uint64_t{0};
}  // namespace

CRAWFileProperties::CRAWFileProperties() {
  // Records start with the unset type code; MakeFile then sets one from the extension.
  SetTypeCode(kTypeCarvedUnset);
}

std::unique_ptr<CRAWFileProperties> CRAWFileProperties::MakeFolder(std::string_view name) {
  auto folder = std::make_unique<CRAWFileProperties>();
  // An empty extension still becomes an owned copy of empty text.
  folder->AssignNameAndExtension(name, {});
  folder->SetAttributes(kFolderBits);
  // The directory bit also serves as the state, 16 in one byte.
  folder->SetState(static_cast<std::uint8_t>(kFolderBits));
  // Size 0 gives a run of (0 + 511) / 512 = 0 sectors.
  folder->SetRunOf(kFolderStart, 0);
  return folder;
}

std::unique_ptr<CRAWFileProperties> CRAWFileProperties::MakeFile(
    std::string_view name, std::uint64_t startSector, std::uint64_t size, std::string_view extension,
    std::uint64_t firstPieceBytes, std::uint64_t secondPieceSector) {
  auto file = std::make_unique<CRAWFileProperties>();
  // Appended rather than "." + std::string: GCC 12 at -O3 warns falsely (-Wrestrict) on the latter.
  std::string dotted(1, '.');
  // E.g. "jpg" becomes ".jpg", which is kept as the extension and classified.
  dotted += extension;
  file->AssignNameAndExtension(name, dotted);
  file->SetTypeCode(ClassifyExtension(dotted));
  file->SetAttributes(kFileAttributes);
  file->SetSize(size);
  file->SetRunOf(startSector, size, firstPieceBytes, secondPieceSector);
  return file;
}

void CRAWFileProperties::Rename(std::string_view name) {
  // Copied first because AssignNameAndExtension releases the current extension, which this object
  // may own. A view into that extension would be freed before it was copied.
  const std::string extension = GetExtension() ? GetExtension() : "";
  AssignNameAndExtension(name, extension);
}

FileTime* CRAWFileProperties::Zero(FileTime* time) {
  if (time)
    *time = 0;
  return time;
}

void CRAWFileProperties::SetRunOf(std::uint64_t startSector, std::uint64_t size,
                                  std::uint64_t firstPieceBytes, std::uint64_t secondPieceSector) {
  CRAWDataRunList runs;
  // Two pieces only when the first piece is non-empty and shorter than the file; otherwise one run
  // covers the whole size.
  if (firstPieceBytes != 0 && firstPieceBytes < size) {
    runs.Push({static_cast<std::int64_t>(startSector), firstPieceBytes / 512});
    // E.g. size 10000 with a first piece of 4096 gives 8 sectors from the start. The second piece
    // then gets (5904 + 511) / 512 = 12 sectors.
    runs.Push({static_cast<std::int64_t>(secondPieceSector), (size - firstPieceBytes + 511) / 512});
  } else {
    // Rounded up to whole sectors, so 1000 bytes take 2.
    runs.Push({static_cast<std::int64_t>(startSector), (size + 511) / 512});
  }
  std::optional<StoredRunList> stored = ToStored(runs);
  // When ToStored gives nothing, no stored run list is kept.
  SetStoredRunList(stored ? std::make_unique<StoredRunList>(std::move(*stored)) : nullptr);
}

std::uint32_t CRAWFileProperties::Save(IByteStream& stream) const {
  // One byte of length, counting the NUL that this class adds to the name length.
  const auto nameLength = static_cast<std::uint8_t>(GetNameLength());
  stream.WriteBytes(&nameLength, 1);
  stream.WriteBytes(GetName(), nameLength);  // the length counts the NUL, which is written too
  WriteU64(stream, GetSize());
  WriteU16(stream, GetAttributes());
  const std::uint8_t state = GetState();
  stream.WriteBytes(&state, 1);
  // Stored relative to 1024: 1030 gives 6 and 1000 gives -24 (E8). Load adds 1024 back.
  const auto typeCode = static_cast<std::uint8_t>(static_cast<std::int8_t>(GetTypeCode() - 1024));
  stream.WriteBytes(&typeCode, 1);
  const std::string extension = GetExtension() ? GetExtension() : "";
  // Counts the NUL written after the extension. An empty extension writes 0 and no bytes.
  const auto extensionLength = static_cast<std::uint8_t>(extension.empty() ? 0 : extension.size() + 1);
  stream.WriteBytes(&extensionLength, 1);
  if (extensionLength)
    stream.WriteBytes(extension.c_str(), extensionLength);
  // A missing list is saved as an empty one, so Load always finds a list to read.
  SaveStoredRunList(stream, GetStoredRunList() ? *GetStoredRunList() : StoredRunList{});
  return 1;
}

std::uint32_t CRAWFileProperties::Load(IByteStream& stream) {
  auto readCounted = [&stream] {
    std::uint8_t length = 0;
    stream.ReadBytes(&length, 1);
    std::string text(length, '\0');
    stream.ReadBytes(text.data(), length);
    // Cut at the first NUL, which drops the NUL that Save counts in the length.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
  };
  const std::string name = readCounted();
  SetSize(ReadU64(stream));
  SetAttributes(ReadU16(stream));
  std::uint8_t state = 0;
  stream.ReadBytes(&state, 1);
  SetState(state);
  std::uint8_t typeCode = 0;
  stream.ReadBytes(&typeCode, 1);
  SetTypeCode(static_cast<std::uint16_t>(1024 + static_cast<std::int8_t>(typeCode)));
  const std::string extension = readCounted();
  // Set once both texts are read. The extension becomes an owned copy, and the type code read
  // above stays.
  AssignNameAndExtension(name, extension);
  // Every loaded record gets a stored list, whether or not it is empty.
  SetStoredRunList(std::make_unique<StoredRunList>(LoadStoredRunList(stream)));
  ResetViewValues();
  return 1;
}

}  // namespace korvex
