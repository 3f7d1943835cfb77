// SPDX-License-Identifier: GPL-3.0-or-later
// The refusals of sources that are no disk image or block device, or that hold no sector.
#include "app/source_check.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform/block_device.h"
#include "storage/device.h"

namespace korvex {

namespace {

// The pieces appended in order.
std::string Joined(std::initializer_list<std::string_view> pieces) {
  // An empty list gives an empty string.
  std::string text;
  for (std::string_view piece : pieces)
    text += piece;
  return text;
}

}  // namespace

// Only a regular file or a block device goes on to the size checks, in this order: a supported
// sector size, then a nonzero length, then at least one whole sector. For example, a 300-byte file
// read with 512-byte sectors gives "it is 300 bytes long, less than one sector of 512 bytes". An
// empty return means the source is accepted.
std::string SourceRefusal(const std::string& path, std::uint32_t imageSectorSize) {
  const platform::SourceFacts facts = platform::InspectSource(path, imageSectorSize);
  constexpr const char* kNotASource = ", not a disk image or block device";
  switch (facts.kind) {
    case platform::SourceKind::kUnopened:
      // The source could not be opened, so the system's text for the recorded errno is the whole
      // answer.
      return std::strerror(facts.error);
    case platform::SourceKind::kDirectory:
      return std::string("it is a directory") + kNotASource;
    case platform::SourceKind::kCharacterDevice:
      return std::string("it is a character device") + kNotASource;
    case platform::SourceKind::kFifo:
      return std::string("it is a pipe (FIFO)") + kNotASource;
    case platform::SourceKind::kOther:
      return std::string("it is neither a regular file nor a block device");
    case platform::SourceKind::kRegularFile:
    case platform::SourceKind::kBlockDevice:
      break;
  }
  // The size is checked first, so the messages below can divide the length by a known sector size
  // in their wording.
  if (!IsSupportedSectorSize(facts.sectorSize))
    return Joined(
        {"its sectors are ", std::to_string(facts.sectorSize), " bytes; only 512 and 4096 are read"});
  // Zero is tested before "less than one sector" so that an empty file gets its own message.
  if (facts.bytes == 0)
    return "it is empty: there is no sector to read";
  if (facts.bytes < facts.sectorSize)
    return Joined({"it is ", std::to_string(facts.bytes), " bytes long, less than one sector of ",
                   std::to_string(facts.sectorSize), " bytes"});
  return {};
}

}  // namespace korvex
