// SPDX-License-Identifier: GPL-3.0-or-later
// A file whose headers repeat inside it (MPEG packs and packets, MP3 and AAC frames, archive members) is
// one find, a file held inside another whose structure accounts for it (a picture in a document, a sound
// in a video) is part of that one, and a scan dense with finds reads its medium once: the size steps' reads
// ahead are what the scan later takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "carving/analysers/document_analysers.h"
#include "carving/analysers/media_analysers.h"
#include "carving/analysers/picture_analysers.h"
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
namespace pt = picture_type;
using test::Bytes;
using test::Medium;
using test::SampleCase;

// Samples whose sector starts inside the file hold headers the same analyser accepts.
const SampleCase kRepeating[] = {
    {"more/clip.mpg", mt::kMpg},                                    // a pack header every 2048 bytes
    {"more/clip.vob", mt::kMpg},       {"docs/gnu.tar", dt::kTar},  // member headers on 512-byte boundaries
    {"docs/pax.tar", dt::kTar},        {"docs/ustar.tar", dt::kTar},
    {"streams/bare32k.mp3", mt::kMp3},  // no tag: found by its frames, every eighth on a sector start
    {"streams/clip.ts", mt::kTs},       // a 188-byte packet on every 47th sector start
    {"streams/camera.mts", mt::kMts},   // a 192-byte packet on every third sector start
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

// Every stream sample (MP3, MPEG transport stream, AAC), in a raw medium where noise and zeros alternate
// between them: each is one find, sized to its last frame or packet (and its tags) whatever follows it.
struct StreamKind {
  const char* extension;
  std::uint32_t type;
  bool (*header)(const std::uint8_t*);  // a frame or packet header at a sector start
};
const StreamKind kStreamKinds[] = {
    {".mp3", mt::kMp3, [](const std::uint8_t* b) { return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0; }},
    {".ts", mt::kTs, [](const std::uint8_t* b) { return b[0] == 0x47; }},
    {".mts", mt::kMts, [](const std::uint8_t* b) { return b[4] == 0x47; }},
    {".aac", mt::kAac, [](const std::uint8_t* b) { return b[0] == 0xFF && (b[1] & 0xF6) == 0xF0; }},
};

TEST(OneFindPerFile, EachStreamBetweenNoiseAndZerosIsOneFindByteExact) {
  std::vector<std::pair<std::string, const StreamKind*>> samples;
  for (const auto& entry : std::filesystem::directory_iterator(test::FixturePath("streams"))) {
    for (const StreamKind& kind : kStreamKinds) {
      if (entry.path().extension() == kind.extension)
        samples.emplace_back(entry.path().filename().string(), &kind);
    }
  }
  std::sort(samples.begin(), samples.end());
  ASSERT_GE(samples.size(), 13u);
  Medium medium(512);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> placed;  // start and sectors of each
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Bytes file = test::ReadFixture("streams/" + samples[i].first);
    // Noise before the odd ones, zeros before the even ones; either may follow the last frame.
    if (i % 2 == 0)
      medium.Put(Bytes(5 * 512, 0), 0);
    const std::uint64_t start = medium.Put(file, i % 2 ? 5 : 0);
    placed.emplace_back(start, (file.size() + 511) / 512);
  }
  medium.Scan();
  std::size_t headerSectors = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].first);
    const auto [start, sectors] = placed[i];
    EXPECT_EQ(FindsIn(medium, start, sectors), std::vector<std::uint64_t>{start});
    const CRawFileInfo* find = medium.Find(start);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->type, samples[i].second->type);
    EXPECT_EQ(medium.Recovered(*find), test::ReadFixture("streams/" + samples[i].first));
    for (std::uint64_t s = start + 1; s < start + sectors; ++s)
      headerSectors += samples[i].second->header(medium.Raw().data() + s * 512);
  }
  EXPECT_GT(headerSectors, 10u) << "frames and packets start sectors inside the streams";
}

// A file that another holds, starting on a sector of it, where the holder's structure accounts for
// the bytes: one find, the holder, whole. The same inner file right after the holder is a find.
struct Held {
  const char* holder;
  const char* inner;
  std::uint32_t innerType;
};
const Held kHeld[] = {
    {"streams/photo_in.docx", "streams/inner.jpg", pt::kJpg},  // a stored member of the archive
    {"streams/photo_in.pdf", "streams/inner.jpg", pt::kJpg},   // an image stream of the document
    {"streams/wav_in.avi", "streams/inner.wav", mt::kWav},     // a JUNK chunk of the video's form
    {"pictures/exif_thumbnail.jpg", "pictures/exif_thumbnail.thumb.jpg", pt::kJpg},  // in the Exif
};

TEST(OneFindPerFile, AFileHeldInsideAnotherIsPartOfIt) {
  for (const Held& c : kHeld) {
    SCOPED_TRACE(c.holder);
    const Bytes holder = test::ReadFixture(c.holder);
    const Bytes inner = test::ReadFixture(c.inner);
    const auto at = std::search(holder.begin() + 1, holder.end(), inner.begin(), inner.end());
    ASSERT_NE(at, holder.end());
    ASSERT_EQ((at - holder.begin()) % 512, 0) << "the fixture lines the inner file up with a sector";
    Medium medium(512);
    const std::uint64_t start = medium.Put(holder);
    const std::uint64_t alone = medium.Put(inner, 0);
    medium.Scan();
    EXPECT_EQ(FindsIn(medium, start, alone - start), std::vector<std::uint64_t>{start});
    ASSERT_NE(medium.Find(start), nullptr);
    EXPECT_EQ(medium.Recovered(*medium.Find(start)), holder);
    ASSERT_NE(medium.Find(alone), nullptr);
    EXPECT_EQ(medium.Find(alone)->type, c.innerType);
    EXPECT_EQ(medium.Recovered(*medium.Find(alone)), inner);
  }
}

TEST(OneFindPerFile, AFileWrittenOverAVideosTailIsStillFound) {
  // The AVI's length still claims its whole size, but its chunks end in the photo written over its
  // second half: the photo is a find of its own.
  const Bytes avi = test::ReadFixture("streams/wav_in.avi");
  const Bytes photo = test::ReadFixture("streams/inner.jpg");
  Medium medium(512);
  const std::uint64_t cut = medium.Put(Bytes(avi.begin(), avi.begin() + avi.size() / 2 / 512 * 512));
  const std::uint64_t over = medium.Put(photo, 0);
  medium.Scan(200);  // room for the whole length after the photo
  ASSERT_NE(medium.Find(cut), nullptr);
  EXPECT_EQ(medium.Find(cut)->size, avi.size()) << "the AVI's length runs into the photo";
  ASSERT_NE(medium.Find(over), nullptr);
  EXPECT_EQ(medium.Recovered(*medium.Find(over)), photo);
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
