// SPDX-License-Identifier: GPL-3.0-or-later
// The content checks over real samples (ImageMagick, exiftool, zip, 7-Zip and LibreOffice made them):
// every whole sample passes, or stays unchecked where it uses a part no check judges; a copy cut short,
// a copy with a flipped byte and a copy with a foreign cluster spliced in fail.
#include "carving/content_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "carving/scan_medium.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sample {
  const char* path;
  const char* type;
  FileCondition whole;
};

const Sample kSamples[] = {
    {"pictures/baseline.jpg", "JPG", FileCondition::kIntact},
    {"pictures/progressive.jpg", "JPG", FileCondition::kIntact},
    {"pictures/grey.jpg", "JPG", FileCondition::kIntact},
    {"pictures/grey_progressive.jpg", "JPG", FileCondition::kIntact},
    {"pictures/exif_make.jpg", "JPG", FileCondition::kIntact},
    {"pictures/exif_no_make.jpg", "JPG", FileCondition::kIntact},
    {"pictures/exif_thumbnail.jpg", "JPG", FileCondition::kIntact},
    {"pictures/odd_end.jpg", "JPG", FileCondition::kIntact},
    {"more/cmyk_adobe.jpg", "JPG", FileCondition::kIntact},
    {"more/comment_first.jpg", "JPG", FileCondition::kIntact},
    {"more/icc_first.jpg", "JPG", FileCondition::kIntact},
    {"more/photoshop_first.jpg", "JPG", FileCondition::kIntact},
    {"pictures/plain.png", "PNG", FileCondition::kIntact},
    {"docs/plain.zip", "ZIP", FileCondition::kIntact},
    {"docs/comment.zip", "ZIP", FileCondition::kIntact},
    {"docs/nested.zip", "ZIP", FileCondition::kIntact},
    {"docs/pipe.zip", "ZIP", FileCondition::kIntact},
    {"docs/text.docx", "DOCX", FileCondition::kIntact},
    {"docs/sheet.xlsx", "XLSX", FileCondition::kIntact},
    {"docs/slides.pptx", "PPTX", FileCondition::kIntact},
    {"docs/text.odt", "ODT", FileCondition::kIntact},
    {"docs/sheet.ods", "ODS", FileCondition::kIntact},
    {"docs/slides.odp", "ODP", FileCondition::kIntact},
    // Members no check can judge leave the archive unchecked, with the reason.
    {"docs/7z_lzma.zip", "ZIP", FileCondition::kUnchecked},
    {"docs/7z_bzip2.zip", "ZIP", FileCondition::kUnchecked},
    {"docs/7z_deflate64.zip", "ZIP", FileCondition::kUnchecked},
    {"docs/7z_aes.zip", "ZIP", FileCondition::kUnchecked},
    {"docs/zip64.zip", "ZIP", FileCondition::kUnchecked},
};

std::string Explain(const ConditionReport& report) {
  std::string text = ConditionName(report.condition);
  for (const std::string& problem : report.problems)
    text += "; " + problem;
  return text;
}

TEST(ContentChecks, EveryWholeSampleIsJudgedAsItIs) {
  for (const Sample& s : kSamples) {
    const ConditionReport report = CheckFileContent(s.type, test::ReadFixture(s.path));
    EXPECT_EQ(report.condition, s.whole) << s.path << ": " << Explain(report);
    // Only a file that is not intact says why.
    EXPECT_EQ(report.problems.empty(), s.whole == FileCondition::kIntact)
        << s.path << ": " << Explain(report);
  }
}

// The ways a carved or fragmented copy goes wrong, each made from a whole sample.
struct Fault {
  const char* name;
  Bytes (*make)(Bytes);
};

const Fault kFaults[] = {
    {"cut at two thirds",
     [](Bytes b) {
       b.resize(b.size() * 2 / 3);
       return b;
     }},
    {"a flipped byte in the middle",
     [](Bytes b) {
       b[b.size() / 2] ^= 0x5A;
       return b;
     }},
    {"a foreign cluster spliced in at a third",
     [](Bytes b) {
       std::mt19937 noise(7);
       const std::size_t at = b.size() / 3;
       for (std::size_t i = at; i < std::min(b.size(), at + 4096); ++i)
         b[i] = static_cast<std::uint8_t>(noise());
       return b;
     }},
};

TEST(ContentChecks, CutFlippedAndSplicedCopiesAreDamaged) {
  for (const Sample& s : kSamples) {
    if (s.whole != FileCondition::kIntact)
      continue;
    const Bytes whole = test::ReadFixture(s.path);
    for (const Fault& f : kFaults) {
      const ConditionReport report = CheckFileContent(s.type, f.make(whole));
      EXPECT_EQ(report.condition, FileCondition::kDamaged)
          << s.path << ", " << f.name << ": " << Explain(report);
      EXPECT_FALSE(report.problems.empty()) << s.path << ", " << f.name;
    }
  }
}

TEST(ContentChecks, FormatsWithoutACheckStayUnchecked) {
  const Bytes bytes = test::ReadFixture("pictures/v3.bmp");
  EXPECT_FALSE(HasContentCheck("BMP"));
  EXPECT_EQ(CheckFileContent("BMP", bytes), ConditionReport{});
  // A check goes by the type it is told, not by the bytes: a picture named as a zip is damaged.
  EXPECT_EQ(CheckFileContent("ZIP", test::ReadFixture("pictures/baseline.jpg")).condition,
            FileCondition::kDamaged);
}

// The scan judges each find right after its size step: the whole samples placed between noise come
// out intact, each spliced copy that is still found is damaged, and so is a copy cut by the device's end.
TEST(ContentChecks, CarvedFindsAreJudgedWhenTheScanSizesThem) {
  test::Medium medium(512);
  struct Placed {
    const Sample* sample;
    std::uint64_t whole;
    std::uint64_t spliced;
  };
  std::vector<Placed> placed;
  for (const Sample& s : kSamples) {
    if (s.whole != FileCondition::kIntact)
      continue;
    const Bytes bytes = test::ReadFixture(s.path);
    const std::uint64_t whole = medium.Put(bytes);
    const std::uint64_t spliced = medium.Put(kFaults[2].make(bytes));
    placed.push_back({&s, whole, spliced});
  }
  const Bytes last = test::ReadFixture("pictures/baseline.jpg");
  const std::uint64_t cut =
      medium.PutAtEnd(Bytes(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(last.size() / 2)));
  medium.Scan(0);
  std::size_t splicedFound = 0;
  for (const Placed& p : placed) {
    const CRawFileInfo* whole = medium.Find(p.whole);
    ASSERT_NE(whole, nullptr) << p.sample->path;
    if (medium.Recovered(*whole) == test::ReadFixture(p.sample->path)) {
      EXPECT_EQ(whole->condition.condition, FileCondition::kIntact)
          << p.sample->path << ": " << Explain(whole->condition);
    }
    if (const CRawFileInfo* spliced = medium.Find(p.spliced)) {
      ++splicedFound;
      EXPECT_EQ(spliced->condition.condition, FileCondition::kDamaged) << p.sample->path << " spliced";
    }
  }
  EXPECT_GT(splicedFound, 0u);
  if (const CRawFileInfo* find = medium.Find(cut)) {
    EXPECT_EQ(find->condition.condition, FileCondition::kDamaged) << Explain(find->condition);
  }
}

}  // namespace
}  // namespace korvex
