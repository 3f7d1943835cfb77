// SPDX-License-Identifier: GPL-3.0-or-later
// The judgement of a saved file: its found condition, its unreadable sectors, its length and its
// content check.
#include "output/saved_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "carving/content_checks.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "model/file_properties.h"

namespace korvex {

namespace {

// The whole file behind `fd`, or false when it cannot be read whole.
bool ReadWhole(int fd, std::uint64_t size, std::vector<std::uint8_t>& bytes) {
  bytes.resize(size);
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

ConditionReport JudgeSavedFile(const IFileProperties& properties, int folder, const std::string& name,
                               std::uint64_t unreadable) {
  ConditionReport report = properties.GetCondition();
  if (unreadable > 0)
    report.Damage("unreadable sectors: " + std::to_string(unreadable));
  UniqueFd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    return report;
  const auto saved = static_cast<std::uint64_t>(info.st_size);
  if (saved < properties.GetSize()) {
    report.Damage("data ends early at byte " + std::to_string(saved));
    return report;
  }
  // A carved find in one piece that the scan judged intact passed its content check over the very
  // bytes saved (nothing unreadable, nothing short): a file is checked once, not decoded again.
  if (properties.GetKind() == kRawProperties && report.condition == FileCondition::kIntact)
    return report;
  std::string type = properties.GetExtension() ? properties.GetExtension() : "";
  if (!type.empty() && type.front() == '.')
    type.erase(0, 1);
  type = AsciiUpper(type);
  if (!HasContentCheck(type) || saved > kLargestCheckedFile)
    return report;
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(fd.Get(), saved, bytes))
    return report;
  report.Merge(CheckFileContent(type, bytes));
  return report;
}

}  // namespace korvex
