// SPDX-License-Identifier: GPL-3.0-or-later
// The audio and video analysers on an in-memory device: real samples made by ffmpeg (and a MIDI file
// written by Python) are placed at sector offsets between noise and must be found by the RAW search
// with their exact size and type; cut copies and hand-built layouts test the walks' limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "carving/analyser_registry.h"
#include "carving/analysers/media_analysers.h"
#include "carving/analysers/picture_analysers.h"
#include "carving/scan_medium.h"
#include "common/byte_reader.h"
#include "storage/memory_device.h"
#include "support/fixtures.h"

namespace korvex {
namespace {

namespace mt = media_type;
using test::Bytes;
using test::Medium;
using test::SampleCase;

// A sample of the media folder, or of another folder when the name says which.
Bytes Sample(const std::string& name) {
  return test::ReadFixture(name.find('/') == std::string::npos ? "media/" + name : name);
}

const SampleCase kSamples[] = {
    {"clip.3gp", mt::k3gp},
    {"clip.3g2", mt::k3gp},
    {"plain.mp4", mt::kMp4},       // moov after mdat
    {"faststart.mp4", mt::kMp4},   // moov first
    {"fragmented.mp4", mt::kMp4},  // moov, moof, mdat, mfra
    {"sound.m4a", mt::kM4a},
    {"clip.mov", mt::kMov},  // ftyp "qt  ", wide, mdat, moov
    {"plain.wav", mt::kWav},
    {"rf64_auto.wav", mt::kWav},  // a JUNK chunk before "fmt "
    {"bext.wav", mt::kWav},
    {"clip.avi", mt::kAvi},
    {"clip.wmv", mt::kWmv},  // a video stream, then an audio one
    {"sound.wma", mt::kWma},
    {"clip.mkv", mt::kMkv},
    {"pipe.mkv", mt::kMkv},  // unknown segment size
    {"clip.webm", mt::kMkv},
    {"pipe.webm", mt::kMkv},
    {"id3v22.mp3", mt::kMp3},
    {"id3v23.mp3", mt::kMp3},
    {"id3v24.mp3", mt::kMp3},
    {"id3v1.mp3", mt::kMp3},  // the ID3v1 tag right after the last frame
    {"vorbis.ogg", mt::kOgg},
    {"opus.opus", mt::kOgg},
    {"chained.ogg", mt::kOgg},  // two streams one after the other
    {"clip.flv", mt::kFlv},
    {"clip.swf", mt::kSwf},
    {"tune.mid", mt::kMid},
    // Formats and variants added after the original catalogue.
    {"more/photo.heic", mt::kHeic},
    {"more/photo.avif", mt::kAvif},
    {"more/lossy.webp", mt::kWebp},
    {"more/lossless.webp", mt::kWebp},
    {"more/alpha.webp", mt::kWebp},  // the extended form (VP8X)
    {"more/sine.flac", mt::kFlac},   // from the reference encoder, with a seek table
    {"more/ffmpeg.flac", mt::kFlac},
    {"more/clip.mpg", mt::kMpg},
    {"more/clip.vob", mt::kMpg},
    {"streams/clip.ts", mt::kTs},      // 188-byte packets
    {"streams/camera.mts", mt::kMts},  // 192-byte packets, an arrival time before each
    {"streams/bare.aac", mt::kAac},    // ADTS frames alone
    {"streams/tagged.aac", mt::kAac},  // an ID3v2 tag first: the MP3 analyser sees it first
    {"streams/ape.aac", mt::kAac},     // an APE tag after the frames
    // JPEGs that begin with another segment than JFIF or Exif.
    {"more/cmyk_adobe.jpg", picture_type::kJpg},
    {"more/icc_first.jpg", picture_type::kJpg},
    {"more/photoshop_first.jpg", picture_type::kJpg},
    {"more/comment_first.jpg", picture_type::kJpg},
};

TEST(MediaSamples, EachIsFoundAtItsSectorWithItsExactSizeAndType) {
  ExpectEachFoundWhole(kSamples, Sample);
}

TEST(MediaSamples, AWavWrittenToAPipeIsFoundWholeWithinABound) {
  // Its header and its data chunk carry no length: nothing in the file tells where the samples end,
  // so the find runs over them and as far as an end search would look.
  const Bytes wav = Sample("pipe.wav");
  ASSERT_EQ(Le32(wav, 4), 0xFFFFFFFFu);
  Medium medium(512);
  const std::uint64_t start = medium.Put(wav);
  medium.Scan(200);
  const CRawFileInfo* find = medium.Find(start);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->type, mt::kWav);
  const Bytes recovered = medium.Recovered(*find);
  ASSERT_GE(recovered.size(), wav.size());
  EXPECT_TRUE(std::equal(wav.begin(), wav.end(), recovered.begin()));
  EXPECT_LE(find->size, 50'000'000u + 44);
}

TEST(MediaSamples, FilesCutShortAtTheDevicesEndGiveNoFindOrABoundedOne) {
  for (const SampleCase& c : kSamples) {
    const Bytes sample = Sample(c.name);
    for (std::size_t eighth = 1; eighth < 8; ++eighth) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(eighth) + "/8");
      Medium medium(512);
      const std::size_t cut = sample.size() * eighth / 8;
      const std::uint64_t start =
          medium.PutAtEnd(Bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(cut)));
      medium.Scan(0);
      if (const CRawFileInfo* find = medium.Find(start)) {
        if (c.type == mt::kSwf) {
          EXPECT_EQ(find->size, sample.size()) << "the header's length";
        } else {
          EXPECT_LE(find->size, medium.Raw().size() - start * 512) << "no further than the device";
        }
      }
    }
  }
}

// ---- layouts no tool here writes, built from the published formats ---------------------------------

void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TEST(BuiltMedia, BoxSizesOfSixtyFourBitsAndToTheEnd) {
  // The real MP4 with its mdat rewritten as a box of 64-bit size (size 1, the size at +8).
  const Bytes mp4 = Sample("plain.mp4");
  const std::size_t mdat = 36;  // ftyp (28) and free (8) come first
  ASSERT_EQ(Be32(mp4, mdat + 4), 0x6D646174u);
  Bytes large(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(mdat));
  const std::uint32_t size = Be32(mp4, mdat);
  Bytes head(16, 0);
  PutBe32(head, 0, 1);
  std::memcpy(head.data() + 4, "mdat", 4);
  PutBe32(head, 12, size + 8);
  large.insert(large.end(), head.begin(), head.end());
  large.insert(large.end(), mp4.begin() + static_cast<std::ptrdiff_t>(mdat + 8), mp4.end());
  Medium medium(512);
  const std::uint64_t start = medium.Put(large);
  medium.Scan();
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Recovered(*medium.Find(start)), large);
}

TEST(BuiltMedia, MovTakesOnlyTheQuickTimeBrandAndMp4TheIsoOnes) {
  // A HEIC's first box is "ftyp" with the brand "heic": neither MP4 nor MOV nor 3GP claims it.
  struct Case {
    const char* brand;
    std::uint32_t type;  // 0: no analyser of these claims it
  };
  const Case cases[] = {{"qt  ", mt::kMov}, {"isom", mt::kMp4}, {"mp42", mt::kMp4}, {"M4A ", mt::kM4a},
                        {"3gp5", mt::k3gp}, {"3g2b", mt::k3gp}, {"heic", 0},        {"avif", 0}};
  File3GPAnalyser gp;
  FileMP4Analyser mp4;
  FileMOVAnalyser mov;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brand);
    Bytes sector(512, 0);
    PutBe32(sector, 0, 24);
    std::memcpy(sector.data() + 4, "ftyp", 4);
    std::memcpy(sector.data() + 8, c.brand, 4);
    std::uint32_t type = 0;
    for (IRawFileAnalyser* a : std::initializer_list<IRawFileAnalyser*>{&gp, &mp4, &mov}) {
      CRawFileInfo info;
      if (a->CheckSignature(sector.data(), info)) {
        type = info.type;
        break;
      }
    }
    EXPECT_EQ(type, c.type);
  }
}

TEST(BuiltMedia, WavWithBextBeforeFmtIsAWav) {
  // Broadcast WAV writers put the bext chunk first; ffmpeg puts it after "fmt ".
  const Bytes wav = Sample("bext.wav");
  ASSERT_EQ(Be32(wav, 36), 0x62657874u) << "bext follows the 16-byte fmt chunk";
  const std::size_t bextLength = 8 + Le32(wav, 40);
  Bytes moved(wav.begin(), wav.begin() + 12);
  moved.insert(moved.end(), wav.begin() + 36, wav.begin() + 36 + static_cast<std::ptrdiff_t>(bextLength));
  moved.insert(moved.end(), wav.begin() + 12, wav.begin() + 36);
  moved.insert(moved.end(), wav.begin() + 36 + static_cast<std::ptrdiff_t>(bextLength), wav.end());
  ASSERT_EQ(moved.size(), wav.size());
  Medium medium(512);
  const std::uint64_t start = medium.Put(moved);
  medium.Scan();
  ASSERT_NE(medium.Find(start), nullptr);
  EXPECT_EQ(medium.Find(start)->type, mt::kWav);
  EXPECT_EQ(medium.Recovered(*medium.Find(start)), moved);
}

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes Joined(std::initializer_list<const Bytes*> parts) {
  Bytes all;
  for (const Bytes* p : parts)
    all.insert(all.end(), p->begin(), p->end());
  return all;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// The size step of `analyser` for a file at sector 0 of a device that holds `file` and a few sectors
// of zeros after it; 0 when the check or the size step fails.
std::uint64_t SizeAtStart(IRawFileAnalyser& analyser, const Bytes& file) {
  Bytes bytes = file;
  bytes.resize((bytes.size() + 511) / 512 * 512 + 4 * 512, 0);
  CMemoryDevice device(std::move(bytes), 512);
  Bytes first = Slice(file, 0, std::min<std::size_t>(file.size(), 512));
  first.resize(512, 0);
  CRawFileInfo info;
  if (!analyser.CheckSignature(first.data(), info) || !analyser.DetermineSize(info, device))
    return 0;
  return info.size;
}

TEST(BuiltMedia, AMediaPayloadBeyondTheSearchLengthKeepsWhatFollowsIt) {
  // Phones and ffmpeg write the movie box after the media data: with more than 50 MB of media the
  // index must still be reached. The same for an ASF whose data object is that long.
  constexpr std::size_t kPayload = 51'000'000;
  const Bytes mp4 = Sample("plain.mp4");
  const std::size_t mdat = 36;
  const std::size_t mdatSize = Be32(mp4, mdat);
  Bytes head = Slice(mp4, 0, mdat + 8);
  PutBe32(head, mdat, static_cast<std::uint32_t>(mdatSize + kPayload));
  const Bytes media = Slice(mp4, mdat + 8, mdat + mdatSize);
  const Bytes zeros(kPayload, 0);
  const Bytes rest = Slice(mp4, mdat + mdatSize, mp4.size());
  ASSERT_EQ(Be32(rest, 4), 0x6D6F6F76u) << "moov follows mdat";
  const Bytes large = Joined({&head, &media, &zeros, &rest});
  FileMP4Analyser mp4Analyser;
  EXPECT_EQ(SizeAtStart(mp4Analyser, large), large.size());

  // The WMV's data object grown at its end, and the file properties' size with it.
  const Bytes wmv = Sample("clip.wmv");
  const std::size_t headerSize = Le32(wmv, 16);
  const std::size_t dataEnd = headerSize + Le32(wmv, headerSize + 16);
  Bytes front = Slice(wmv, 0, dataEnd);
  PutLe32(front, headerSize + 16, static_cast<std::uint32_t>(dataEnd - headerSize + kPayload));
  const std::uint8_t fileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11};
  const auto at =
      std::search(front.begin(), front.end(), std::begin(fileProperties), std::end(fileProperties));
  ASSERT_NE(at, front.end());
  const std::size_t props = static_cast<std::size_t>(at - front.begin());
  ASSERT_EQ(Le32(front, props + 40), wmv.size());
  PutLe32(front, props + 40, static_cast<std::uint32_t>(wmv.size() + kPayload));
  const Bytes tail = Slice(wmv, dataEnd, wmv.size());
  const Bytes grown = Joined({&front, &zeros, &tail});
  FileASFAnalyser asf;
  EXPECT_EQ(SizeAtStart(asf, grown), grown.size());
}

TEST(BuiltMedia, WalksStopWhereTheFileEnds) {
  // A box of size 0 runs to the device's end.
  Bytes toEnd = Sample("faststart.mp4");
  const std::size_t mdat = 1568;  // ftyp (28), moov (1532), free (8), then the last box, mdat
  ASSERT_EQ(Be32(toEnd, mdat + 4), 0x6D646174u);
  ASSERT_EQ(mdat + Be32(toEnd, mdat), toEnd.size());
  PutBe32(toEnd, mdat, 0);
  {
    Medium medium(512);
    const std::uint64_t start = medium.Put(toEnd);
    medium.Scan(0);
    const CRawFileInfo* find = medium.Find(start);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->size, medium.Raw().size() - start * 512);
  }
  // An AVI over 1 GiB goes on in "RIFF" "AVIX" forms.
  const Bytes avi = Sample("clip.avi");
  Bytes avix(24, 0);
  std::memcpy(avix.data(), "RIFF", 4);
  PutLe32(avix, 4, 16);
  std::memcpy(avix.data() + 8, "AVIXLIST", 8);
  PutLe32(avix, 16, 4);
  std::memcpy(avix.data() + 20, "movi", 4);
  // A MIDI file ends after the tracks its header counts, whatever follows.
  const Bytes mid = Sample("tune.mid");
  const Bytes track = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
  // An Ogg file ends when every stream it began has ended: a page of another stream after it is not
  // part of it (the chained sample's second link without its first page).
  const Bytes chained = Sample("chained.ogg");
  const std::size_t link = Sample("vorbis.ogg").size();
  std::size_t secondPage = link + 27 + chained[link + 26];
  for (std::size_t i = 0; i < chained[link + 26]; ++i)
    secondPage += chained[link + 27 + i];
  ASSERT_EQ(Be32(chained, secondPage), 0x4F676753u);
  const Bytes oggHead = Slice(chained, 0, link), oggTail = Slice(chained, secondPage, chained.size());
  // An MP3 frame whose bit-rate index (15), version or layer is reserved ends the walk before it.
  const Bytes mp3 = Sample("id3v23.mp3");
  const std::size_t audio =
      10 + (std::size_t{mp3[6]} << 21 | std::size_t{mp3[7]} << 14 | std::size_t{mp3[8]} << 7 | mp3[9]);
  ASSERT_EQ(mp3[audio], 0xFF);
  FileMP4Analyser mp4Analyser;
  FileRIFFAnalyser riff;
  FileMIDAnalyser midi;
  FileOGGAnalyser ogg;
  FileMP3Analyser mp3Analyser;
  EXPECT_EQ(SizeAtStart(riff, Joined({&avi, &avix})), avi.size() + avix.size());
  EXPECT_EQ(SizeAtStart(midi, Joined({&mid, &track})), mid.size());
  EXPECT_EQ(SizeAtStart(ogg, Joined({&oggHead, &oggTail})), link);
  struct Reserved {
    const char* what;
    std::size_t byte;
    std::uint8_t mask, value;
  } const reserved[] = {{"bit rate 15", 2, 0xF0, 0xF0}, {"version", 1, 0x18, 0x08}, {"layer", 1, 0x06, 0x00}};
  for (const Reserved& r : reserved) {
    SCOPED_TRACE(r.what);
    Bytes bad = mp3;
    // The third frame: frames of this stream (64 kbit/s, 44.1 kHz, no padding bit set in the first two).
    std::size_t frame = audio;
    for (int i = 0; i < 2; ++i) {
      const std::size_t length = 144'000 * 64 / 44'100 + ((bad[frame + 2] >> 1) & 1);
      frame += length;
      ASSERT_EQ(bad[frame], 0xFF);
    }
    bad[frame + r.byte] = static_cast<std::uint8_t>((bad[frame + r.byte] & ~r.mask) | r.value);
    EXPECT_EQ(SizeAtStart(mp3Analyser, bad), frame);
  }
}

// An ISO base media box: 32-bit size, type, body.
Bytes Box(const char* type, const Bytes& body) {
  Bytes b(8, 0);
  PutBe32(b, 0, static_cast<std::uint32_t>(8 + body.size()));
  std::memcpy(b.data() + 4, type, 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A "uuid" box: the 16-byte user type, then the body.
Bytes UuidBox(const std::array<std::uint8_t, 16>& uuid, const Bytes& body) {
  Bytes b(uuid.begin(), uuid.end());
  b.insert(b.end(), body.begin(), body.end());
  return Box("uuid", b);
}

TEST(BuiltMedia, CanonCr3FromItsPublishedLayout) {
  // ftyp "crx " (minor version 1, compatible "crx " and "isom"); moov holding Canon's uuid box (with
  // the CNCV version box) and a track; the XMP, preview and metadata uuid boxes; mdat with the data.
  Bytes ftyp = {'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
  const std::array<std::uint8_t, 16> canon = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                              0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
  const std::array<std::uint8_t, 16> xmp = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                            0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
  const std::array<std::uint8_t, 16> preview = {0xEA, 0xF4, 0x2B, 0x5E, 0x1C, 0x98, 0x4B, 0x88,
                                                0xB9, 0xFB, 0xB7, 0xDC, 0x40, 0x6E, 0x4D, 0x16};
  const std::array<std::uint8_t, 16> metadata = {0x57, 0x66, 0xB8, 0x29, 0xBB, 0x6A, 0x47, 0xC5,
                                                 0xBC, 0xFB, 0x8B, 0x9F, 0x22, 0x60, 0xD0, 0x6D};
  const std::string version = "CanonCR3_001/00.09.00/00.00.00";
  const Bytes cncv = Box("CNCV", Bytes(version.begin(), version.end()));
  const Bytes moov = [&] {
    Bytes body = UuidBox(canon, cncv);
    const Bytes trak = Box("trak", Box("tkhd", Bytes(84, 0)));
    body.insert(body.end(), trak.begin(), trak.end());
    return Box("moov", body);
  }();
  const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
  const Bytes xmpBox = UuidBox(xmp, Bytes(packet.begin(), packet.end()));
  const Bytes previewBox = UuidBox(preview, test::Noise(3000, 5));
  const Bytes metadataBox = UuidBox(metadata, test::Noise(700, 6));
  const Bytes mdat = Box("mdat", test::Noise(9000, 7));
  const Bytes ftypBox = Box("ftyp", ftyp);
  const Bytes cr3 = Joined({&ftypBox, &moov, &xmpBox, &previewBox, &metadataBox, &mdat});
  for (std::uint32_t sectorSize : {512u, 4096u}) {
    SCOPED_TRACE(sectorSize);
    Medium medium(sectorSize);
    const std::uint64_t start = medium.Put(cr3);
    medium.Scan();
    const CRawFileInfo* find = medium.Find(start);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->type, mt::kCr3);
    EXPECT_EQ(medium.Recovered(*find), cr3);
  }
  // Cut inside its data: the walk keeps the whole boxes before the cut, never more than the device.
  FileCR3Analyser analyser;
  const Bytes cut = Slice(cr3, 0, cr3.size() - 4000);
  EXPECT_EQ(SizeAtStart(analyser, cut), cr3.size() - mdat.size());
}

// ---- transport streams and ADTS ----------------------------------------------------------------------

TEST(StreamSamples, ACutStreamEndsWithTheLastPacketOrFrameWhoseHeaderIsLeft) {
  // Each sample cut after `keep` bytes, noise after it. A cut on a packet's or frame's end is sized
  // there; a cut inside one keeps that packet or frame, whose header still stands (the noise after it
  // is no header); too few packets or frames give no find.
  struct Cut {
    const char* name;
    std::size_t keep;
    std::uint64_t size;
  };
  const Cut cuts[] = {
      {"streams/clip.ts", 100 * 188, 100 * 188},
      {"streams/clip.ts", 100 * 188 + 77, 101 * 188},
      {"streams/clip.ts", 10 * 188, 0},  // fewer packets than a stream is believed with
      {"streams/camera.mts", 100 * 192, 100 * 192},
      {"streams/camera.mts", 100 * 192 + 50, 101 * 192},
      {"streams/bare.aac", 3894, 3894},       // the end of the 21st frame
      {"streams/bare.aac", 3894 + 50, 4068},  // inside the 22nd
      {"streams/tagged.aac", 4103, 4103},     // the tag and 21 frames
      {"streams/tagged.aac", 4103 + 100, 4307},
      {"streams/bare.aac", 489, 0},  // three frames
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(c.keep));
    const Bytes sample = Sample(c.name);
    Medium medium(512);
    const std::uint64_t start =
        medium.Put(Bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(c.keep)));
    medium.Scan();
    const CRawFileInfo* find = medium.Find(start);
    if (c.size == 0) {
      EXPECT_EQ(find, nullptr);
      continue;
    }
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->size, c.size);
  }
}

TEST(StreamSamples, APacketHeaderAfterTheStreamIsNoneOfItsOwnAlone) {
  // What follows the last packet holds a packet header at the stride by chance: one of an identifier the
  // stream never used, not followed by another, is no packet of it. The same header followed by a
  // second one continues the stream (a new elementary stream may begin late).
  const Bytes ts = Sample("streams/clip.ts");
  const std::array<std::uint8_t, 5> stray = {0x47, 0x1A, 0xBC, 0x10, 0x00};  // identifier 0x1ABC, payload
  struct Case {
    int strays;
    std::uint64_t size;
  };
  const Case cases[] = {{1, ts.size()}, {2, ts.size() + 2 * 188}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strays);
    Bytes file = ts;
    Bytes tail = test::Noise(4 * 188, 5);
    for (int i = 0; i < c.strays; ++i)
      std::copy(stray.begin(), stray.end(), tail.begin() + i * 188);
    tail[static_cast<std::size_t>(c.strays) * 188] = 0;  // the next is none
    file.insert(file.end(), tail.begin(), tail.end());
    FileTSAnalyser analyser;
    EXPECT_EQ(SizeAtStart(analyser, file), c.size);
  }
}

TEST(StreamSamples, NoiseAndTheOtherFormatsGiveNoStreamFind) {
  // 32 MiB of noise, then every sample of the other folders (MP3s, MPEG program streams with their
  // audio, videos, pictures, documents) after a few sectors of noise each.
  Medium medium(512);
  medium.Put({}, 64 * 1024);
  std::size_t samples = 0;
  for (const char* folder : {"media", "more", "docs", "pictures"}) {
    for (const auto& entry : std::filesystem::directory_iterator(test::FixturePath(folder))) {
      medium.Put(test::ReadFileBytes(entry.path().string()), 2);
      ++samples;
    }
  }
  ASSERT_GT(samples, 80u);
  for (const char* name : {"streams/bare32k.mp3", "streams/bare16k.mp3", "streams/shine.mp3"})
    medium.Put(Sample(name), 2);
  medium.Scan();
  std::size_t finds = 0;
  for (std::uint64_t s = 0; s < medium.Raw().size() / 512; ++s) {
    if (const CRawFileInfo* find = medium.Find(s)) {
      ++finds;
      EXPECT_TRUE(find->type != mt::kTs && find->type != mt::kMts && find->type != mt::kAac)
          << "a stream find of type " << find->type << " at sector " << s;
    }
  }
  EXPECT_GT(finds, samples / 2) << "the samples themselves are found";
}

TEST(StreamSamples, Mp3AndAdtsFramesAreToldApart) {
  // Both sync on twelve set bits; ADTS has layer 00, which no MP3 frame has.
  struct Case {
    const char* name;
    bool mp3;
    bool aac;
  };
  const Case cases[] = {
      {"streams/bare32k.mp3", true, false}, {"streams/bare16k.mp3", true, false},
      {"streams/mpeg2.mp3", true, false},  // ID3v2: the MP3 analyser takes every tag and looks behind it
      {"streams/bare.aac", false, true},    {"streams/ape.aac", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileMP3Analyser mp3;
    FileAACAnalyser aac;
    const Bytes sample = Sample(c.name);
    EXPECT_EQ(SizeAtStart(mp3, sample) != 0, c.mp3);
    EXPECT_EQ(SizeAtStart(aac, sample) != 0, c.aac);
  }
}

TEST(StreamSamples, AnAacAfterAnId3TagIsAnAacFindOfEitherAnalyser) {
  // The MP3 analyser is asked first about a tag and walks the ADTS frames behind it; the AAC analyser
  // does the same when MP3s are not searched for.
  const Bytes tagged = Sample("streams/tagged.aac");
  Bytes bytes = tagged;
  bytes.resize((bytes.size() + 511) / 512 * 512 + 4 * 512, 0);
  CMemoryDevice device(std::move(bytes), 512);
  FileMP3Analyser mp3;
  FileAACAnalyser aac;
  for (IRawFileAnalyser* analyser :
       {static_cast<IRawFileAnalyser*>(&mp3), static_cast<IRawFileAnalyser*>(&aac)}) {
    SCOPED_TRACE(analyser->GetTypeName());
    CRawFileInfo info;
    ASSERT_TRUE(analyser->CheckSignature(tagged.data(), info));
    ASSERT_TRUE(analyser->DetermineSize(info, device));
    EXPECT_EQ(info.type, mt::kAac);
    EXPECT_EQ(info.size, tagged.size());
    EXPECT_EQ(info.enclosedBytes, tagged.size());
  }
}

TEST(MediaAnalysers, EveryAudioAndVideoClassTheCatalogueNamesExists) {
  const char* const media[] = {"File3GPAnalyser", "FileASFAnalyser",  "FileAUAnalyser",  "FileFLVAnalyser",
                               "FileMIDAnalyser", "FileMOVAnalyser",  "FileMP3Analyser", "FileMP4Analyser",
                               "FileOGGAnalyser", "FileRIFFAnalyser", "FileSWFAnalyser", "FileWMVAnalyser"};
  for (const char* name : media) {
    SCOPED_TRACE(name);
    bool named = false;
    for (std::int32_t id = 1; id <= 84; ++id) {
      for (const char* c : CatalogueAnalysersOf(id).classes)
        named = named || (c && std::string(c) == name);
    }
    EXPECT_TRUE(named) << "the catalogue names it";
    const auto& classes = BuiltInAnalyserClasses();
    const auto it = std::find_if(classes.begin(), classes.end(),
                                 [&](const AnalyserClass& c) { return std::string(c.className) == name; });
    ASSERT_NE(it, classes.end());
    EXPECT_NE(it->make(), nullptr);
  }
}

}  // namespace
}  // namespace korvex
