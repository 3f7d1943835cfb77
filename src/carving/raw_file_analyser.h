// SPDX-License-Identifier: GPL-3.0-or-later
// IRawFileAnalyser: one file format recognised by content. The check looks at the first 512 bytes
// of a sector; the size step reads forward on the device through a RawReadWindow of its own.
#pragma once

#include <cstdint>

#include "carving/raw_file_info.h"

namespace korvex {

class IDevice;

class IRawFileAnalyser {
 public:
  explicit IRawFileAnalyser(std::int32_t typeId = -1) : typeId_(typeId) {}
  virtual ~IRawFileAnalyser() = default;
  // Nonzero when the file's size could be determined (written to info.size); may refine info.type.
  // The base answers yes and changes nothing: the size must have come from the check.
  virtual int DetermineSize(CRawFileInfo& info, IDevice& device);
  // Nonzero when `sector` (512 bytes) starts a file of this format; may set info.type and info.size.
  virtual int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) = 0;
  virtual const char* GetTypeName() const = 0;
  // False only when no sector starting with `firstByte` can pass CheckSignature; the RAW search then
  // skips this analyser for such sectors.
  virtual bool MayAcceptFirstByte(std::uint8_t /*firstByte*/) const { return true; }
  // True for the analyser of the user's signature scripts: its finds come in addition to those of
  // the built-in analysers, which are still asked about a sector that a script matched.
  virtual bool IsScriptAnalyser() const { return false; }
  // True for the text analyser: the RAW search asks it after all others, and only about a sector that
  // none of them accepted and that no earlier find covers.
  virtual bool RunsLast() const { return false; }
  // True when headers this analyser accepts recur inside its own files (MPEG packs, archive members):
  // a sector it accepts inside a file it has already found is part of that file, not a file of its own.
  // Formats whose files are often cut short and overwritten (a photo) keep every header a find, so
  // that a file written over the tail of another is still found.
  virtual bool HeadersRecurInFile() const { return false; }

  std::int32_t TypeId() const { return typeId_; }

 private:
  std::int32_t typeId_;
};

inline int IRawFileAnalyser::DetermineSize(CRawFileInfo&, IDevice&) {
  return 1;
}

}  // namespace korvex
