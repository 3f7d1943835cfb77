// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/save_summary.h"

#include <cstring>

#include "common/text.h"
#include "storage/volume_entry.h"

namespace korvex {

namespace {

// Why a file that failed was not written: the system's reason when one failed it ("No space left on
// device", "File name too long"), else that it could not be made in the output folder or that its
// data could not be read from the medium whole.
std::string ReasonOf(const RecoveredFile& file) {
  // The system's error number wins over the other two reasons, even when the path is empty.
  if (file.error != 0)
    return std::strerror(file.error);
  if (file.path.empty())
    return "it could not be created in the output folder";
  return "its data could not be read from the medium";
}

}  // namespace

std::string SaveRefusalText(const std::string& reason) {
  std::string text = "The files cannot be saved there: " + reason;
  // A full stop is added only when the reason does not already end in one, so it is never doubled.
  if (!text.empty() && text.back() != '.')
    text += '.';
  return text + " Nothing was written.";
}

SaveSummary SummariseSave(const RecoverOutcome& outcome, std::uint32_t chosen, bool cancelled) {
  SaveSummary s;
  s.folder = outcome.outputFolder;
  s.chosen = chosen;
  s.written = outcome.written;
  s.writtenBytes = outcome.writtenBytes;
  s.incomplete = outcome.incomplete;
  s.unreadableSectors = outcome.unreadableSectors;
  s.cancelled = cancelled;
  s.diskFull = outcome.diskFull;
  // Only a written file can be listed as damaged, and only a failed one as a failure, so no file
  // appears in both lists.
  for (const RecoveredFile& file : outcome.files) {
    if (file.status == kWritten && file.condition.IsDamaged()) {
      std::string reasons;
      for (const std::string& problem : file.condition.problems)
        reasons += (reasons.empty() ? "" : "; ") + problem;
      s.damaged.push_back({file.path.empty() ? file.name : file.path, reasons.empty() ? "damaged" : reasons});
    }
    if (file.status != kFailed)
      continue;
    const std::string& name = file.path.empty() ? file.name : file.path;
    // The path below the output folder is preferred over the found name. A file with neither gets
    // a placeholder, so no line starts with a bare colon.
    s.failures.push_back({name.empty() ? "A file without a name" : name, ReasonOf(file)});
  }
  // Summing in 64 bits keeps three 32-bit counts from wrapping. For example, with 12 chosen, 5
  // written, 1 failed and 1 incomplete, a cancel leaves 5 not started. Without a cancel nothing
  // counts as not started.
  const std::uint64_t handled = std::uint64_t{outcome.written} + outcome.failed + outcome.incomplete;
  if (cancelled && handled < chosen)
    s.notStarted = static_cast<std::uint32_t>(chosen - handled);
  return s;
}

std::string SaveSummary::Headline() const {
  if (folder.empty())
    return "Nothing was saved.";
  // "of it" reads right when a single file was written.
  const std::string ofThem = damaged.empty() ? ""
                                             : ", " + std::to_string(damaged.size()) +
                                                   (written == 1 ? " of it" : " of them") + " damaged";
  const std::string saved = CountOf(written, "file") + " saved (" + SizeText(writtenBytes) + ")" + ofThem;
  // A cancel replaces the failure count in the headline. The failures still appear line by line in
  // Details().
  if (cancelled)
    return "The save was cancelled: " + std::to_string(written) + " of " + CountOf(chosen, "file") +
           " saved (" + SizeText(writtenBytes) + ")" + ofThem + ".";
  if (!failures.empty())
    return saved + ", " + std::to_string(failures.size()) + " could not be saved.";
  return saved + ".";
}

std::vector<std::string> SaveSummary::Details() const {
  std::vector<std::string> lines;
  // With no folder, no count or failure is reported, only this one line.
  if (folder.empty()) {
    lines.push_back("The output folder could not be made in the chosen folder.");
    return lines;
  }
  lines.push_back("They are in " + folder + ".");
  if (diskFull)
    lines.push_back(
        "The drive of the output folder is full: the save stopped there, and the file it was "
        "writing was removed.");
  if (incomplete > 0)
    lines.push_back(CountOf(incomplete, "file") + " cut short by the cancel " +
                    (incomplete == 1 ? "was" : "were") + " kept as far as written.");
  if (notStarted > 0)
    lines.push_back(CountOf(notStarted, "chosen file") + (notStarted == 1 ? " was" : " were") +
                    " not saved because the save was cancelled first.");
  if (unreadableSectors > 0)
    lines.push_back(CountOf(unreadableSectors, "sector") + " of the medium could not be read; " +
                    (unreadableSectors == 1 ? "it was" : "they were") +
                    " saved as zeros, so the files that hold them are damaged.");
  // Failures are listed before damaged files, each in the order of the outcome's files.
  for (const Failure& f : failures)
    lines.push_back(f.name + ": " + f.reason + ".");
  for (const Failure& f : damaged)
    lines.push_back(f.name + " is damaged: " + f.reason + ".");
  return lines;
}

}  // namespace korvex
