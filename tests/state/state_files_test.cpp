// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/state_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "environment.h"
#include "state/rs_data.h"
#include "state_test_support.h"

namespace korvex {
namespace {

using test::ScratchFolder;

// Each reservation creates the file it names, so the next call moves on. A file that exists counts
// as taken even when it is unreadable or not a valid state.
TEST(StateFiles, ReservationTakesTheFirstNameThatDoesNotExist) {
  ScratchFolder folder;
  EXPECT_EQ(ReserveStateFileName(folder.path), folder / "ts1.rs");
  // ts1.rs exists (the reservation, empty and not a valid state) and ts2.rs exists unreadable: both are
  // taken, so the next name is ts3.rs.
  test::WriteFileBytes(folder / "ts2.rs", {1});
  ::chmod((folder / "ts2.rs").c_str(), 0);
  EXPECT_EQ(ReserveStateFileName(folder.path), folder / "ts3.rs");
  // Neither file is a valid state, so the listing skips both.
  EXPECT_TRUE(ListStateFiles(folder.path).empty());
}

TEST(StateFiles, UnderSudoStatesBelongToTheInvokingUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  korvex::testing::ScopedEnvironment environment;
  // These ids are taken as the user who ran sudo; both the reserved file and the committed
  // replacement must end up owned by it.
  environment.Set("SUDO_UID", "65534");
  environment.Set("SUDO_GID", "65534");
  ScratchFolder folder;
  const auto reserved = ReserveStateFileName(folder.path);
  ASSERT_TRUE(reserved);
  // The reservation, then the state written over it through a replacement.
  struct stat st {};
  ASSERT_EQ(::lstat(reserved->c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  CRSDataEx writer(CRSData::kWrite);
  ASSERT_TRUE(writer.OpenReplacement(*reserved));
  writer.SetFormat(kStateFormat);
  writer.SetDescription("Recovery:test");
  writer.CommitFile();
  ASSERT_EQ(::lstat(reserved->c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  // The committed state is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(StateFiles, ConcurrentReservationsNeverShareAName) {
  ScratchFolder folder;
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  // Eight threads reserve at once. A failed reservation yields an empty string, and two of those
  // would also show as a duplicate.
  for (auto& name : names)
    threads.emplace_back([&] { name = ReserveStateFileName(folder.path).value_or(""); });
  for (auto& t : threads)
    t.join();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // One of the threads must have taken the lowest name.
  EXPECT_EQ(names.front(), folder / "ts1.rs");
}

TEST(StateFiles, NamesStayWithinTheListedRange) {
  ScratchFolder folder;
  for (int n = 1; n <= kLastListedStateNumber; ++n)
    test::WriteFileBytes(StateFileName(folder.path, n), {});
  // With every listed number in use, reservation fails instead of going past
  // kLastListedStateNumber.
  EXPECT_FALSE(ReserveStateFileName(folder.path));
  // Cleaning removes every file and returns the count, which frees ts1.rs again.
  EXPECT_EQ(CleanStateFiles(folder.path), kLastListedStateNumber);
  EXPECT_EQ(ReserveStateFileName(folder.path), folder / "ts1.rs");
}

TEST(StateFiles, DescriptionsFormatAndParse) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 11 is December; tm_year counts from 1900.
  t.tm_mon = 11;
  t.tm_mday = 11;
  t.tm_hour = 9;
  t.tm_min = 5;
  // Hour and minute are written without zero padding, and passing false appends no unallocated
  // marker to the name.
  EXPECT_EQ(FormatStateDescription(kModeLostFile, t, "card.img FAT32", false),
            "Recovery:Lost File RecoveryDate:2026-12-11:9:5Info:card.img FAT32");
  struct Case {
    std::string text;
    bool valid;
    std::string mode, time, name;
    bool unallocated;
  };
  // A trailing IsUnAllocated is stripped from the name and sets unallocated, but a name made only
  // of that word is kept as it is. An unknown mode, a missing Date or Info part, or empty text
  // gives no value.
  const std::vector<Case> cases = {
      {"Recovery:Lost File RecoveryDate:2026-12-11:9:5Info:card", true, "Lost File Recovery",
       "2026-12-11:9:5", "card", false},
      {"Recovery:Lost Partition RecoveryDate:1-2-3:4:5Info:Unallocated1IsUnAllocated", true,
       "Lost Partition Recovery", "1-2-3:4:5", "Unallocated1", true},
      {"Recovery:Lost Partition RecoveryDate:1-2-3:4:5Info:IsUnAllocated", true, "Lost Partition Recovery",
       "1-2-3:4:5", "IsUnAllocated", false},
      {"Recovery:Other RecoveryDate:1-2-3:4:5Info:x", false, "", "", "", false},
      {"Recovery:Lost File Recovery", false, "", "", "", false},
      {"", false, "", "", "", false},
  };
  for (const Case& c : cases) {
    const auto d = ParseStateDescription(c.text);
    ASSERT_EQ(d.has_value(), c.valid) << c.text;
    if (!d)
      continue;
    EXPECT_EQ(d->modeText, c.mode);
    EXPECT_EQ(d->time, c.time);
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->unallocated, c.unallocated);
  }
}

}  // namespace
}  // namespace korvex
