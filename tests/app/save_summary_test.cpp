// SPDX-License-Identifier: GPL-3.0-or-later
// The summary after a save: the headline and the lines under it for a full save, failures with their
// reasons, a cancel that cut one file and left others, unreadable sectors, and no output folder at all.
#include "app/save_summary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace korvex {
namespace {

// Builds one recovered file; a nonzero error is an errno value, whose standard message text then
// ends the file's detail line, as with ENAMETOOLONG and ENOSPC below.
RecoveredFile File(const std::string& path, const std::string& name, std::uint64_t size, RecoverResult status,
                   int error = 0) {
  RecoveredFile f;
  f.path = path;
  f.name = name;
  f.size = size;
  f.status = status;
  f.error = error;
  return f;
}

// Builds an outcome of a run and derives its counters from the statuses: kWritten adds one to
// written and its size to writtenBytes, kFailed adds to failed, and every other status, such as
// kCancelled, adds to incomplete. The folder text reappears in the first detail line.
RecoverOutcome Outcome(std::vector<RecoveredFile> files, std::uint64_t unreadable = 0, bool full = false) {
  RecoverOutcome o;
  o.ran = true;
  o.diskFull = full;
  o.outputFolder = "/media/backup/Recovered Files";
  o.unreadableSectors = unreadable;
  for (RecoveredFile& f : files) {
    if (f.status == kWritten) {
      o.written += 1;
      o.writtenBytes += f.size;
    } else if (f.status == kFailed) {
      o.failed += 1;
    } else {
      o.incomplete += 1;
    }
    o.files.push_back(std::move(f));
  }
  return o;
}

TEST(SaveSummary, HeadlineAndDetailsTellWhatTheSaveDid) {
  const RecoveredFile a = File("DCIM/IMG_0001.JPG", "IMG_0001.JPG", 3000, kWritten);
  const RecoveredFile b = File("DCIM/IMG_0002.JPG", "IMG_0002.JPG", 2000, kWritten);
  const RecoveredFile unread = File("DCIM/IMG_0003.JPG", "IMG_0003.JPG", 2000, kFailed);
  // With an empty path the detail line falls back to the name, and with no name either to "A file
  // without a name"; a failure with a path and no error reads as unreadable data, one without a
  // path as a file that could not be created.
  const RecoveredFile uncreated = File("", "notes.txt", 10, kFailed);
  const RecoveredFile nameless = File("", "", 10, kFailed);
  const RecoveredFile tooLong = File("", std::string(200, 'x') + ".txt", 10, kFailed, ENAMETOOLONG);
  const RecoveredFile full = File("", "MVI_0010.MP4", 900000, kFailed, ENOSPC);
  const RecoveredFile cut = File("DCIM/MVI_0009.MP4", "MVI_0009.MP4", 90000, kCancelled);
  RecoveredFile broken = File("DCIM/IMG_0004.JPG", "IMG_0004.JPG", 1000, kWritten);
  // Each Damage reason marks the file damaged; the detail line joins the reasons with "; ".
  broken.condition.Damage("unreadable sectors: 2");
  broken.condition.Damage("JPEG data ends early at byte 412,160");
  RecoveredFile doubtful = File("DCIM/IMG_0005.JPG", "IMG_0005.JPG", 1000, kWritten);
  // Doubt alone is not damage: the headline of that case counts one damaged file among three
  // written.
  doubtful.condition.Doubt("fragmented: contiguous guess");
  // chosen is how many files the save was asked for; cancelled is given apart from the outcome.
  struct Case {
    const char* what;
    RecoverOutcome outcome;
    std::uint32_t chosen;
    bool cancelled;
    std::string headline;
    std::vector<std::string> details;
  };
  RecoverOutcome none;  // the output folder could not be made
  // Sizes come from writtenBytes in units of 1024: 3000 + 2000 = 5000 B is 4.88 KiB, 3000 B is
  // 2.93 KiB, and 1000 B stays in bytes. After a cancel the files never reached are chosen minus
  // written minus incomplete, so 5 - 1 - 1 = 3 and 3 - 1 - 1 = 1; without a cancel, as in "output
  // full" with 3 chosen and 2 listed, no such line appears.
  const Case cases[] = {
      {"all written",
       Outcome({a, b}),
       2,
       false,
       "2 files saved (4.88 KiB).",
       {"They are in /media/backup/Recovered Files."}},
      {"one of one",
       Outcome({a}),
       1,
       false,
       "1 file saved (2.93 KiB).",
       {"They are in /media/backup/Recovered Files."}},
      {"failures with reasons",
       Outcome({a, unread, uncreated, nameless, tooLong}),
       5,
       false,
       "1 file saved (2.93 KiB), 4 could not be saved.",
       {"They are in /media/backup/Recovered Files.",
        "DCIM/IMG_0003.JPG: its data could not be read from the medium.",
        "notes.txt: it could not be created in the output folder.",
        "A file without a name: it could not be created in the output folder.",
        std::string(200, 'x') + ".txt: File name too long."}},
      {"output full",
       Outcome({a, full}, 0, true),
       3,
       false,
       "1 file saved (2.93 KiB), 1 could not be saved.",
       {"They are in /media/backup/Recovered Files.",
        "The drive of the output folder is full: the save stopped there, and the file it was writing was "
        "removed.",
        "MVI_0010.MP4: No space left on device."}},
      {"cancelled",
       Outcome({a, cut}),
       5,
       true,
       "The save was cancelled: 1 of 5 files saved (2.93 KiB).",
       {"They are in /media/backup/Recovered Files.",
        "1 file cut short by the cancel was kept as far as written.",
        "3 chosen files were not saved because the save was cancelled first."}},
      {"unreadable sectors",
       Outcome({a, b}, 3),
       2,
       false,
       "2 files saved (4.88 KiB).",
       {"They are in /media/backup/Recovered Files.",
        "3 sectors of the medium could not be read; they were saved as zeros, so the files that hold them "
        "are damaged."}},
      {"damaged among the written, an unchecked one not counted",
       Outcome({a, broken, doubtful, unread}),
       4,
       false,
       "3 files saved (4.88 KiB), 1 of them damaged, 1 could not be saved.",
       {"They are in /media/backup/Recovered Files.",
        "DCIM/IMG_0003.JPG: its data could not be read from the medium.",
        "DCIM/IMG_0004.JPG is damaged: unreadable sectors: 2; JPEG data ends early at byte 412,160."}},
      {"the only file written is damaged, then the save is cancelled",
       Outcome({broken, cut}),
       3,
       true,
       "The save was cancelled: 1 of 3 files saved (1000 B), 1 of it damaged.",
       {"They are in /media/backup/Recovered Files.",
        "1 file cut short by the cancel was kept as far as written.",
        "1 chosen file was not saved because the save was cancelled first.",
        "DCIM/IMG_0004.JPG is damaged: unreadable sectors: 2; JPEG data ends early at byte 412,160."}},
      {"no folder",
       none,
       4,
       false,
       "Nothing was saved.",
       {"The output folder could not be made in the chosen folder."}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure below with the case's label.
    SCOPED_TRACE(c.what);
    const SaveSummary s = SummariseSave(c.outcome, c.chosen, c.cancelled);
    EXPECT_EQ(s.Headline(), c.headline);
    EXPECT_EQ(s.Details(), c.details);
  }
}

}  // namespace
}  // namespace korvex
