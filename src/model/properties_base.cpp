// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/properties_base.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "model/byte_stream.h"
#include "model/data_run_list.h"
#include "model/extension_classification.h"
#include "model/stored_run_list.h"

namespace korvex {
namespace {

// Shared empty text that extension_ points at when there is no extension. It is not const because
// extension_ is a char*, and it is never deleted because ownsExtension_ is then false.
char kEmptyText[1] = {0};

std::unique_ptr<char[]> CopyText(std::string_view text) {
  // make_unique value-initialises: the copy ends in its NUL; an empty view may have no data at all.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  if (!text.empty())
    std::memcpy(copy.get(), text.data(), text.size());
  return copy;
}

// The most that the u16 nameLength_ can count; longer names are cut to it.
constexpr std::size_t kMaxNameLength = 0xFFFF;

}  // namespace

void CViewValueProperties::ResetViewValues() {
  inOtherFiles_ = otherFilesIndex_ = checkedCount_ = fileCount_ = 0;
  searchHit_ = searchIndex_ = extracted_ = 0;
  checkState_ = kUnchecked;
  mark_ = 0;
  condition_ = {};  // a record of its own follows the properties in states that keep it
}

// extension_ starts at the shared empty text, not null. It becomes null only through a restore
// with nullWhenEmpty.
CFoundFileProperties::CFoundFileProperties() : extension_(kEmptyText) {}

CFoundFileProperties::~CFoundFileProperties() {
  // Frees an owned extension copy; name_ and runs_ are freed by their unique_ptrs.
  ReleaseExtension();
}

// Must run before name_ is replaced, because extension_ may point into the old name. Only an owned
// copy is deleted, and extension_ then falls back to the shared empty text.
void CFoundFileProperties::ReleaseExtension() {
  if (ownsExtension_)
    delete[] extension_;
  ownsExtension_ = false;
  extension_ = kEmptyText;
}

std::unique_ptr<IDataRunList> CFoundFileProperties::CreateDataRunList() const {
  return runs_ ? korvex::CreateDataRunList(*runs_) : nullptr;
}

void CFoundFileProperties::SetStoredRunList(std::unique_ptr<StoredRunList> runs) {
  runs_ = std::move(runs);
}

void CFoundFileProperties::AssignName(std::string_view name) {
  name = name.substr(0, kMaxNameLength);
  ReleaseExtension();
  name_ = CopyText(name);
  nameLength_ = static_cast<std::uint16_t>(name.size());
  // E.g. "photo.jpg" has its dot at 5, so extension_ points at ".jpg" inside the copy. It is
  // upper-cased there, which turns the name into "photo.JPG". Without a dot the extension stays
  // the shared empty text.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    extension_ = name_.get() + dot;
    for (char* p = extension_; *p; ++p)
      *p = AsciiUpperChar(*p);
  }
  // Classified from the upper-cased extension, or from "" when there is none.
  typeCode_ = ClassifyExtension(std::string_view(extension_));
}

void CFoundFileProperties::AssignNameAndExtension(std::string_view name, std::string_view extension) {
  name = name.substr(0, kMaxNameLength);
  ReleaseExtension();
  name_ = CopyText(name);
  nameLength_ = static_cast<std::uint16_t>(name.size());
  // Always an owned copy, even when empty, and not cut to kMaxNameLength.
  extension_ = CopyText(extension).release();
  ownsExtension_ = true;
}

void CFoundFileProperties::SaveName(IByteStream& stream) const {
  WriteU16(stream, nameLength_);
  // GetName gives "" when no name was set, and nameLength_ is then 0.
  stream.WriteBytes(GetName(), nameLength_);
}

void CFoundFileProperties::SaveExtension(IByteStream& stream) const {
  // extension_ is null after a restore with nullWhenEmpty, and is then written as length 0 with no
  // bytes.
  const std::size_t length = extension_ ? std::min(std::strlen(extension_), kMaxNameLength) : 0;
  WriteU16(stream, static_cast<std::uint16_t>(length));
  stream.WriteBytes(extension_ ? extension_ : kEmptyText, length);
}

std::string CFoundFileProperties::LoadCounted(IByteStream& stream) {
  // Zero-filled to the u16 count, then overwritten by the stream.
  std::string text(ReadU16(stream), '\0');
  stream.ReadBytes(text.data(), text.size());
  return text;
}

void CFoundFileProperties::RestoreNameAndExtension(std::string_view name, std::string_view extension,
                                                   bool nullWhenEmpty) {
  ReleaseExtension();
  name_ = CopyText(name);
  nameLength_ = static_cast<std::uint16_t>(name.size());
  // A NUL inside a loaded name ends it for every reader; the length stays as stored.
  if (extension.empty()) {
    extension_ = nullWhenEmpty ? nullptr : kEmptyText;
  } else if (name.ends_with(extension) && name.find('\0') == std::string_view::npos) {
    // E.g. name "a.TXT" with extension ".TXT" makes extension_ point at offset 1 of the name copy.
    extension_ = name_.get() + (name.size() - extension.size());
  } else {
    extension_ = CopyText(extension).release();
    ownsExtension_ = true;
  }
}

void CFoundFileProperties::SaveRunList(IByteStream& stream) const {
  // Flag 1 is followed by the list; flag 0 stands alone.
  WriteU32(stream, runs_ ? 1 : 0);
  if (runs_)
    SaveStoredRunList(stream, *runs_);
}

void CFoundFileProperties::LoadRunList(IByteStream& stream) {
  // Reset first, so any flag other than 1 leaves the file without runs.
  runs_.reset();
  if (ReadU32(stream) == 1)
    runs_ = std::make_unique<StoredRunList>(LoadStoredRunList(stream));
}

}  // namespace korvex
