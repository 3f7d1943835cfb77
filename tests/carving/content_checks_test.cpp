// SPDX-License-Identifier: GPL-3.0-or-later
// The content checks over real samples (ImageMagick, exiftool, ffmpeg, Ghostscript, img2pdf, zip, 7-Zip
// and LibreOffice made them): every whole sample passes, or stays unchecked where it uses a part no
// check judges; a copy cut short, a copy with a changed byte and a copy with a foreign cluster spliced
// in fail, where the check reads the part that changed.
#include "carving/content_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "carving/scan_medium.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The faults a check must tell, of those made below.
enum Tells : unsigned { kCut = 1, kChange = 2, kSplice = 4, kEveryFault = kCut | kChange | kSplice };

struct Sample {
  const char* path;
  const char* type;
  FileCondition whole;
  // Where a check reads only the structure around the payload (the directories and strip tables of
  // TIFF, not its pixels; the boxes and sample tables of ISO media, and of the coded video only the NAL
  // units of H.264 and H.265; the objects of a PDF and its compressed streams, not the stored ones nor
  // an embedded JPEG), a change inside the payload goes unseen: a cut copy always fails, a spliced one
  // where it breaks what the check follows.
  unsigned tells = kEveryFault;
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
    {"pictures/still87a.gif", "GIF", FileCondition::kIntact},
    {"pictures/still89a.gif", "GIF", FileCondition::kIntact},
    {"pictures/animated.gif", "GIF", FileCondition::kIntact},
    {"pictures/little.tif", "TIF", FileCondition::kIntact, kCut},
    {"pictures/big.tif", "TIF", FileCondition::kIntact, kCut},
    {"pictures/tiled.tif", "TIF", FileCondition::kIntact, kCut},
    {"pictures/tiled_rewritten.tif", "TIF", FileCondition::kIntact, kCut},
    {"pictures/little.dng", "DNG", FileCondition::kIntact, kCut},
    {"pictures/big.dng", "DNG", FileCondition::kIntact, kCut},
    {"pictures/pentax.dng", "DNG", FileCondition::kIntact, kCut},
    {"pictures/canon.cr2", "CR2", FileCondition::kIntact, kCut},
    {"pictures/nikon.nef", "NEF", FileCondition::kIntact, kCut},
    {"pictures/sony.arw", "ARW", FileCondition::kIntact, kCut},
    {"pictures/pentax.pef", "PEF", FileCondition::kIntact, kCut},
    {"media/plain.mp4", "MP4", FileCondition::kIntact, kCut},
    {"media/faststart.mp4", "MP4", FileCondition::kIntact, kCut},
    {"media/fragmented.mp4", "MP4", FileCondition::kIntact, kCut},
    {"media/clip.mov", "MOV", FileCondition::kIntact, kCut},
    {"media/h264.mp4", "MP4", FileCondition::kIntact, kCut | kSplice},
    {"media/hevc.mov", "MOV", FileCondition::kIntact, kCut | kSplice},
    {"media/clip.3gp", "3GP", FileCondition::kIntact, kCut},
    {"media/clip.3g2", "3G2", FileCondition::kIntact, kCut},
    {"media/sound.m4a", "M4A", FileCondition::kIntact, kCut},
    {"more/photo.heic", "HEIC", FileCondition::kIntact, kCut},
    {"more/photo.avif", "AVIF", FileCondition::kIntact, kCut},
    {"docs/writer.pdf", "PDF", FileCondition::kIntact},
    {"docs/ghostscript.pdf", "PDF", FileCondition::kIntact, kCut | kSplice},
    {"docs/img2pdf.pdf", "PDF", FileCondition::kIntact, kCut | kSplice},
    {"docs/updated.pdf", "PDF", FileCondition::kIntact, kCut | kSplice},
    {"docs/big_image.pdf", "PDF", FileCondition::kIntact, kCut},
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

// Where a JPEG's entropy-coded data starts: after its first start-of-scan segment.
std::size_t JpegEntropyStart(const Bytes& b) {
  std::size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    const std::size_t length = (std::size_t{b[at + 2]} << 8) | b[at + 3];
    if (b[at + 1] == 0xDA)
      return at + 2 + length;
    at += 2 + length;
  }
  return 0;
}

// Where a GIF's first picture keeps its LZW codes: from its first data sub-block to the end of its
// last one; {0, 0} when the chain does not lead there.
std::pair<std::size_t, std::size_t> GifFirstPictureData(const Bytes& b) {
  const auto table = [](std::uint8_t packed) -> std::size_t {
    return (packed & 0x80) != 0 ? std::size_t{3} << ((packed & 7) + 1) : 0;
  };
  std::size_t at = 13 + table(b[10]);
  const auto skipSubBlocks = [&] {
    while (at < b.size() && b[at] != 0)
      at += 1 + b[at];
    ++at;
  };
  while (at + 10 < b.size()) {
    if (b[at] == 0x21) {
      at += 2;
      skipSubBlocks();
    } else if (b[at] == 0x2C) {
      at += 10 + table(b[at + 9]) + 1;  // the descriptor, its colour table, the minimum code size
      const std::size_t start = at;
      skipSubBlocks();
      return {start, std::min(at, b.size())};
    } else {
      break;
    }
  }
  return {0, 0};
}

// A copy with one byte changed in the middle of the data its check reads: a flipped byte, in the
// middle of the file, of a GIF's first LZW code stream (the middle of an animation may be a colour
// table, which any colours fill), or for a JPEG a byte of the entropy-coded data made 0xFF before a
// byte that may not follow it there. Huffman codes resynchronise: a flipped bit inside a baseline
// scan mostly decodes to a wrong but well-formed picture (on these samples about one flip in six
// shows, to libjpeg-turbo and to a strict decoder alike), so no decoder can be asked to tell; a marker
// where none may stand, it always can. LZW codes tell far more often (five flips in six on these).
Bytes ChangeByteInTheMiddle(Bytes b) {
  const bool jpeg = b.size() > 4 && b[0] == 0xFF && b[1] == 0xD8;
  const bool gif = b.size() > 13 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F';
  const std::size_t entropy = jpeg ? JpegEntropyStart(b) : 0;
  if (jpeg && entropy != 0 && entropy + 2 < b.size()) {
    std::size_t at = (entropy + b.size() - 2) / 2;
    while (at + 1 < b.size() && (b[at] == 0xFF || b[at + 1] == 0x00 || b[at + 1] == 0xFF))
      ++at;
    b[at] = 0xFF;
    return b;
  }
  const auto [start, end] = gif ? GifFirstPictureData(b) : std::pair<std::size_t, std::size_t>{0, 0};
  b[end > start ? (start + end) / 2 : b.size() / 2] ^= 0x5A;
  return b;
}

// The ways a carved or fragmented copy goes wrong, each made from a whole sample.
struct Fault {
  const char* name;
  Bytes (*make)(Bytes);
};

// In the order of Tells.
const Fault kFaults[] = {
    {"cut at two thirds",
     [](Bytes b) {
       b.resize(b.size() * 2 / 3);
       return b;
     }},
    {"a changed byte in the middle of the data", ChangeByteInTheMiddle},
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
      if ((s.tells & (1U << (&f - kFaults))) == 0)
        continue;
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
    // A zip whose walk the foreign cluster breaks before its end record is kept without a size, and
    // shown nowhere: only the spliced copies the scan sized are judged.
    const CRawFileInfo* spliced = medium.Find(p.spliced);
    if (spliced && spliced->size != 0 && (p.sample->tells & kSplice) != 0) {
      ++splicedFound;
      EXPECT_EQ(spliced->condition.condition, FileCondition::kDamaged)
          << p.sample->path << " spliced: " << Explain(spliced->condition);
    }
  }
  EXPECT_GT(splicedFound, 0u);
  if (const CRawFileInfo* find = medium.Find(cut)) {
    EXPECT_EQ(find->condition.condition, FileCondition::kDamaged) << Explain(find->condition);
  }
}

}  // namespace
}  // namespace korvex
