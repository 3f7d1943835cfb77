// SPDX-License-Identifier: GPL-3.0-or-later
// What saving shows of a file: the content check of the saved bytes, run once per file.
#include "output/saved_file_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "model/fat_file_attribute.h"
#include "model/raw_file_properties.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

TEST(SavedFileCheck, ACarvedFindTheScanJudgedIntactIsNotDecodedAgain) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "saved_file_check";
  std::filesystem::create_directories(folder);
  const std::vector<std::uint8_t> whole = test::ReadFixture("pictures/baseline.jpg");
  std::vector<std::uint8_t> flipped = whole;
  flipped[flipped.size() / 2] = 0xFF;  // a marker inside the entropy-coded data
  flipped[flipped.size() / 2 + 1] = 0xD9;
  std::ofstream(folder / "WHOLE.JPG", std::ios::binary)
      .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
  std::ofstream(folder / "FLIPPED.JPG", std::ios::binary)
      .write(reinterpret_cast<const char*>(flipped.data()), static_cast<std::streamsize>(flipped.size()));
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);

  ConditionReport intact;
  intact.Pass();
  struct Case {
    const char* what;
    bool carved;
    ConditionReport found;
    const char* file;
    std::uint64_t unreadable;
    FileCondition saved;
  };
  const Case cases[] = {
      // The scan's check passed over these bytes: the saved copy is taken at its word (the second
      // decode would only repeat it); the flipped copy shows that no second decode runs.
      {"carved, judged intact", true, intact, "FLIPPED.JPG", 0, FileCondition::kIntact},
      {"carved, not judged", true, {}, "FLIPPED.JPG", 0, FileCondition::kDamaged},
      {"carved, not judged, whole", true, {}, "WHOLE.JPG", 0, FileCondition::kIntact},
      {"carved, intact, read with an unreadable sector", true, intact, "WHOLE.JPG", 1,
       FileCondition::kDamaged},
      // A file-system record's intact says nothing of the content: its bytes are checked.
      {"listed, intact by its record", false, intact, "FLIPPED.JPG", 0, FileCondition::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t size = std::string(c.file) == "WHOLE.JPG" ? whole.size() : flipped.size();
    std::unique_ptr<IFileProperties> properties;
    if (c.carved) {
      properties = CRAWFileProperties::MakeFile("File001", 0, size, "JPG");
    } else {
      // A FAT directory entry of the file: PHOTO.JPG, an archive, its size.
      std::array<std::uint8_t, 32> entry{};
      std::memcpy(entry.data(), "PHOTO   JPG", 11);
      entry[11] = 0x20;
      for (int i = 0; i < 4; ++i)
        entry[28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
      properties = CFATFileAttribute::FromDirectoryEntry(entry);
      if (properties)
        properties->SetName("PHOTO.JPG");
    }
    ASSERT_NE(properties, nullptr);
    ASSERT_EQ(properties->GetSize(), size);
    ASSERT_NE(properties->GetExtension(), nullptr);
    properties->SetCondition(c.found);
    EXPECT_EQ(JudgeSavedFile(*properties, dir.Get(), c.file, c.unreadable).condition, c.saved);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvex
