// SPDX-License-Identifier: GPL-3.0-or-later
// A file whose headers repeat inside it (MPEG packs, archive members) is one find, and a scan dense with
// finds reads its medium once: the size steps' reads ahead are what the scan later takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "carving/analysers/document_analysers.h"
#include "carving/analysers/media_analysers.h"
#include "carving/raw_search_controller.h"
#include "carving/scan_medium.h"
#include "scan/progress_sink.h"
#include "scan/search_machine.h"
#include "storage/memory_device.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

namespace mt = media_type;
namespace dt = doc_type;
using test::Bytes;
using test::Medium;
using test::SampleCase;

// Samples whose sector starts inside the file hold headers the same analyser accepts.
const SampleCase kRepeating[] = {
    {"more/clip.mpg", mt::kMpg},                              // a pack header every 2048 bytes
    {"more/clip.vob", mt::kMpg}, {"docs/gnu.tar", dt::kTar},  // member headers on 512-byte boundaries
    {"docs/pax.tar", dt::kTar},  {"docs/ustar.tar", dt::kTar},
};

// The finds that start in [first, first + sectors).
std::vector<std::uint64_t> FindsIn(const Medium& medium, std::uint64_t first, std::uint64_t sectors) {
  std::vector<std::uint64_t> starts;
  for (std::uint64_t s = first; s < first + sectors; ++s) {
    if (medium.Find(s))
      starts.push_back(s);
  }
  return starts;
}

TEST(OneFindPerFile, RepeatedHeadersInsideAFoundFileAreNoFindsOfTheirOwn) {
  for (const SampleCase& c : kRepeating) {
    SCOPED_TRACE(c.name);
    const Bytes file = test::ReadFixture(c.name);
    Medium medium(512);
    const std::uint64_t start = medium.Put(file);
    // The same file again right after the first: the walk of the first ends where it ends, so the
    // second is a file of its own.
    const std::uint64_t sectors = (file.size() + 511) / 512;
    const std::uint64_t second = medium.Put(file, 0);
    ASSERT_EQ(second, start + sectors);
    medium.Scan();
    EXPECT_EQ(FindsIn(medium, start, 2 * sectors), (std::vector<std::uint64_t>{start, second}));
    for (std::uint64_t at : {start, second}) {
      const CRawFileInfo* find = medium.Find(at);
      ASSERT_NE(find, nullptr);
      EXPECT_EQ(find->type, c.type);
      EXPECT_EQ(medium.Recovered(*find), file);
    }
  }
}

TEST(OneFindPerFile, APhotoWrittenOverTheTailOfAnotherIsStillFound) {
  // The first photo's end is lost: its search for an end runs on into the second, which must still be
  // a find of its own, whole.
  const Bytes first = test::ReadFixture("pictures/progressive.jpg");
  const Bytes second = test::ReadFixture("pictures/baseline.jpg");
  Medium medium(512);
  const std::uint64_t cut = medium.Put(Bytes(first.begin(), first.begin() + first.size() / 2 / 512 * 512));
  const std::uint64_t whole = medium.Put(second, 0);
  medium.Scan();
  ASSERT_NE(medium.Find(cut), nullptr);
  EXPECT_GT(medium.Find(cut)->size, (whole - cut) * 512) << "the cut photo's find runs into the second";
  ASSERT_NE(medium.Find(whole), nullptr);
  EXPECT_EQ(medium.Recovered(*medium.Find(whole)), second);
}

// Every sample of the media, more and docs folders, each after a few sectors of noise.
Bytes DenseMedium(std::vector<std::string>& names) {
  Medium medium(512);
  for (const char* folder : {"media", "more", "docs"}) {
    for (const auto& entry : std::filesystem::directory_iterator(test::FixturePath(folder))) {
      names.push_back(entry.path().filename().string());
      medium.Put(test::ReadFileBytes(entry.path().string()), 2);
    }
  }
  medium.Put({}, 8);
  return medium.Raw();
}

TEST(OneFindPerFile, AScanDenseWithFindsReadsItsMediumOnce) {
  std::vector<std::string> names;
  CMemoryDevice device(DenseMedium(names), 512);
  ASSERT_GT(names.size(), 60u);
  RawFileList list;
  CRAWSearchController raw;
  raw.SetRawFileList(&list);
  CSearchMachine machine;
  machine.AddController(&raw);
  machine.SetDevice(&device);
  machine.SetRawFileList(&list);
  CSearchProgress sink;
  ASSERT_EQ(machine.Start(&sink, 0, 0, 0), 1);
  const double medium = static_cast<double>(device.Bytes().size());
  const double ratio = static_cast<double>(device.BytesRead()) / medium;
  RecordProperty("bytes_read_per_medium_byte", std::to_string(ratio));
  EXPECT_GE(list.Size(), names.size() * 9 / 10) << "most samples found";
  EXPECT_LE(ratio, 1.2) << "read " << device.BytesRead() << " bytes of a medium of " << medium;
}

}  // namespace
}  // namespace korvex
