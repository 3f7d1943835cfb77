// SPDX-License-Identifier: GPL-3.0-or-later
// The content checks: a full JPEG decode through libjpeg-turbo, the PNG chunk chain with its CRCs and
// its zlib stream, the GIF block chain with each picture's LZW codes, every member of a ZIP file
// inflated against the CRC-32 its directory gives, the box tree of ISO media with its samples, the
// directories and strips of TIFF, and the cross-reference tables and compressed streams of PDF.
#include "carving/content_checks.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carving/analysers/container_walks.h"
#include "carving/turbo_jpeg.h"

namespace korvex {

namespace {

enum class CheckedFormat { kNone, kJpeg, kPng, kGif, kTiff, kZip, kIsoMedia, kPdf };

CheckedFormat FormatOf(std::string_view extension) {
  static constexpr std::array<std::string_view, 3> kJpeg = {"JPG", "JPEG", "JPE"};
  // Zip archives and the document formats stored as zip archives.
  static constexpr std::array<std::string_view, 14> kZip = {"ZIP", "DOCX", "XLSX", "PPTX", "VSDX",
                                                            "ODT", "ODS",  "ODP",  "ODG",  "JAR",
                                                            "APK", "EPUB", "DOCM", "XLSM"};
  if (std::find(kJpeg.begin(), kJpeg.end(), extension) != kJpeg.end())
    return CheckedFormat::kJpeg;
  if (extension == "PNG")
    return CheckedFormat::kPng;
  if (extension == "GIF")
    return CheckedFormat::kGif;
  if (extension == "PDF")
    return CheckedFormat::kPdf;
  // TIFF and the camera raw formats built on it.
  static constexpr std::array<std::string_view, 8> kTiff = {"TIF", "TIFF", "DNG", "CR2",
                                                            "NEF", "ARW",  "PEF", "SR2"};
  if (std::find(kTiff.begin(), kTiff.end(), extension) != kTiff.end())
    return CheckedFormat::kTiff;
  // ISO base media files: the MP4 and QuickTime families and the HEIF pictures.
  static constexpr std::array<std::string_view, 9> kIsoMedia = {"MP4", "M4V",  "M4A",  "MOV", "3GP",
                                                                "3G2", "HEIC", "HEIF", "AVIF"};
  if (std::find(kIsoMedia.begin(), kIsoMedia.end(), extension) != kIsoMedia.end())
    return CheckedFormat::kIsoMedia;
  if (std::find(kZip.begin(), kZip.end(), extension) != kZip.end())
    return CheckedFormat::kZip;
  return CheckedFormat::kNone;
}

// "412,160": byte offsets as a reader counts them.
std::string ByteText(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0)
      text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

// --- JPEG -------------------------------------------------------------------------------------------

ConditionReport CheckJpeg(ByteSpan data) {
  ConditionReport report;
  TurboJpegHandle handle(tjInitDecompress());
  if (!handle)
    return report;
  auto* bytes = const_cast<unsigned char*>(data.data());  // the API is not const-correct; it only reads
  const unsigned long size = static_cast<unsigned long>(data.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes, size, &width, &height, &subsampling, &colorspace) != 0) {
    report.Damage(std::string("JPEG header unreadable: ") + tjGetErrorStr2(handle.get()));
    return report;
  }
  // libjpeg-turbo goes on past a corrupt entropy stream with a warning (extraneous bytes, a bad
  // Huffman code, a marker where data should be, the data ending early) and fills in what it lacks;
  // every such warning stops the decode here, so any of them makes the file damaged.
  if (DecodeAtSmallestScale(handle.get(), bytes, size, width, height, colorspace) != 0) {
    const std::string what = tjGetErrorStr2(handle.get());
    if (tjGetErrorCode(handle.get()) == TJERR_WARNING &&
        what.find("Premature end of JPEG file") != std::string::npos)
      report.Damage("JPEG data ends early at byte " + ByteText(data.size()));
    else
      report.Damage("JPEG data corrupt: " + what);
    return report;
  }
  report.Pass();
  return report;
}

// --- PNG --------------------------------------------------------------------------------------------

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Inflates a zlib stream handed over in pieces, keeping nothing of its output.
class Inflater {
 public:
  explicit Inflater(int windowBits) { ok_ = inflateInit2(&stream_, windowBits) == Z_OK; }
  ~Inflater() {
    if (ok_)
      inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Z_OK while more is wanted, Z_STREAM_END at the stream's end, a zlib error otherwise. `crc` and
  // `total` take the output when given.
  int Feed(ByteSpan input, std::uint32_t* crc = nullptr) {
    if (!ok_)
      return Z_MEM_ERROR;
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    int result = Z_OK;
    do {
      stream_.next_out = scratch_.data();
      stream_.avail_out = static_cast<uInt>(scratch_.size());
      result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t made = scratch_.size() - stream_.avail_out;
      if (crc && made)
        *crc = static_cast<std::uint32_t>(::crc32(*crc, scratch_.data(), static_cast<uInt>(made)));
      if (result == Z_BUF_ERROR && stream_.avail_in == 0)
        return Z_OK;  // wants more input
    } while (result == Z_OK && (stream_.avail_in > 0 || stream_.avail_out == 0));
    return result;
  }
  std::uint64_t TotalOut() const { return stream_.total_out; }

 private:
  z_stream stream_{};
  std::array<Bytef, 32768> scratch_{};
  bool ok_ = false;
};

// Feeds `input` to `inflater` in pieces zlib's 32-bit counts can take.
int FeedAll(Inflater& inflater, ByteSpan input, std::uint32_t* crc = nullptr) {
  constexpr std::size_t kPiece = 1U << 30;
  int result = Z_OK;
  do {
    const std::size_t n = std::min(input.size(), kPiece);
    result = inflater.Feed(input.first(n), crc);
    input = input.subspan(n);
  } while (result == Z_OK && !input.empty());
  return result;
}

ConditionReport CheckPng(ByteSpan data) {
  ConditionReport report;
  if (data.size() < kPngSignature.size() ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin())) {
    report.Damage("PNG signature missing");
    return report;
  }
  Inflater image(15);
  int imageState = Z_OK;
  bool sawHeader = false;
  std::uint64_t at = kPngSignature.size();
  for (;;) {
    if (!InBounds(data.size(), at, 12)) {
      report.Damage("PNG data ends early at byte " + ByteText(data.size()));
      return report;
    }
    const std::uint64_t length = Be32(data, at);
    const std::uint32_t type = Be32(data, at + 4);
    if (!InBounds(data.size(), at + 8, length + 4)) {
      report.Damage("PNG data ends early at byte " + ByteText(data.size()));
      return report;
    }
    const ByteSpan typeAndBody = data.subspan(at + 4, length + 4);
    if (Crc32(typeAndBody) != Be32(data, at + 8 + length)) {
      report.Damage("PNG chunk CRC wrong at byte " + ByteText(at));
      return report;
    }
    constexpr std::uint32_t kIHDR = 0x49484452, kIDAT = 0x49444154, kIEND = 0x49454E44;
    if (!sawHeader && type != kIHDR) {
      report.Damage("PNG header chunk missing");
      return report;
    }
    sawHeader = true;
    if (type == kIDAT && imageState == Z_OK)
      imageState = FeedAll(image, data.subspan(at + 8, length));
    if (type == kIEND)
      break;
    at += 12 + length;
  }
  if (imageState != Z_STREAM_END) {
    report.Damage("PNG image data damaged");
    return report;
  }
  report.Pass();
  return report;
}

// --- GIF --------------------------------------------------------------------------------------------

// Follows the LZW codes of one picture without making its pixels: every code must name a string the
// table holds (or the one being made), and the strings must add up to the picture's pixels exactly.
class GifCodeChecker {
 public:
  GifCodeChecker(int minimumCodeSize, std::uint64_t pixels)
      : clear_(1U << minimumCodeSize), minimum_(minimumCodeSize), wanted_(pixels) {
    Reset();
  }

  // False when the codes in `bytes` cannot be this picture's.
  bool Feed(ByteSpan bytes) {
    for (const std::uint8_t byte : bytes) {
      if (ended_)
        return true;  // what follows the end code is padding
      bits_ |= std::uint32_t{byte} << held_;
      held_ += 8;
      while (held_ >= width_ && !ended_) {
        const std::uint32_t code = bits_ & ((1U << width_) - 1);
        bits_ >>= width_;
        held_ -= width_;
        if (!Take(code))
          return false;
      }
    }
    return true;
  }
  // True when the codes made exactly the picture's pixels.
  bool Complete() const { return made_ == wanted_; }

 private:
  void Reset() {
    next_ = clear_ + 2;
    width_ = static_cast<std::uint32_t>(minimum_) + 1;
    previous_ = kNone;
  }

  bool Take(std::uint32_t code) {
    if (code == clear_) {
      Reset();
      return true;
    }
    if (code == clear_ + 1) {
      ended_ = true;
      return true;
    }
    std::uint32_t length = 0;
    if (code < clear_)
      length = 1;
    else if (previous_ != kNone && code < next_)
      length = lengths_[code];
    else if (previous_ != kNone && code == next_)
      length = Length(previous_) + 1;  // the string being made: the previous one and its first byte
    else
      return false;
    if (previous_ != kNone && next_ < lengths_.size()) {
      lengths_[next_] = static_cast<std::uint16_t>(std::min<std::uint32_t>(Length(previous_) + 1, 0xFFFF));
      ++next_;
      if (next_ == (1U << width_) && width_ < 12)
        ++width_;
    }
    previous_ = code;
    made_ += length;
    return made_ <= wanted_;
  }
  std::uint32_t Length(std::uint32_t code) const { return code < clear_ ? 1 : lengths_[code]; }

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const std::uint32_t clear_;
  const int minimum_;
  const std::uint64_t wanted_;
  std::array<std::uint16_t, 4096> lengths_{};
  std::uint32_t next_ = 0, width_ = 0, previous_ = kNone;
  std::uint32_t bits_ = 0, held_ = 0;
  std::uint64_t made_ = 0;
  bool ended_ = false;
};

// The GIF block chain from the screen descriptor to the trailer, and each picture's LZW codes.
ConditionReport CheckGif(ByteSpan data) {
  ConditionReport report;
  const auto endsEarly = [&] { report.Damage("GIF data ends early at byte " + ByteText(data.size())); };
  if (data.size() < 13 || (std::string_view(reinterpret_cast<const char*>(data.data()), 6) != "GIF87a" &&
                           std::string_view(reinterpret_cast<const char*>(data.data()), 6) != "GIF89a")) {
    report.Damage("GIF signature missing");
    return report;
  }
  const auto colourTable = [](std::uint8_t packed) -> std::uint64_t {
    return (packed & 0x80) != 0 ? 3U << ((packed & 7) + 1) : 0;
  };
  std::uint64_t at = 13 + colourTable(data[10]);
  std::uint32_t pictures = 0;
  for (;;) {
    if (at >= data.size()) {
      endsEarly();
      return report;
    }
    const std::uint8_t introducer = data[at];
    if (introducer == 0x3B)
      break;
    std::unique_ptr<GifCodeChecker> codes;
    if (introducer == 0x21) {
      at += 2;  // the extension's label
    } else if (introducer == 0x2C) {
      if (!InBounds(data.size(), at, 11)) {
        endsEarly();
        return report;
      }
      const std::uint64_t pixels = std::uint64_t{Le16(data, at + 5)} * Le16(data, at + 7);
      at += 10 + colourTable(data[at + 9]);
      if (at >= data.size()) {
        endsEarly();
        return report;
      }
      const int minimumCodeSize = data[at++];
      ++pictures;
      if (minimumCodeSize < 1 || minimumCodeSize > 8) {
        report.Damage("GIF picture " + std::to_string(pictures) + " data damaged");
        return report;
      }
      codes = std::make_unique<GifCodeChecker>(minimumCodeSize, pixels);
    } else {
      report.Damage("GIF block chain broken at byte " + ByteText(at));
      return report;
    }
    // The data sub-blocks: a length byte and that many bytes, until a length of zero.
    for (;;) {
      if (at >= data.size()) {
        endsEarly();
        return report;
      }
      const std::uint8_t length = data[at++];
      if (length == 0)
        break;
      if (!InBounds(data.size(), at, length)) {
        endsEarly();
        return report;
      }
      if (codes && !codes->Feed(data.subspan(at, length))) {
        report.Damage("GIF picture " + std::to_string(pictures) + " data damaged");
        return report;
      }
      at += length;
    }
    if (codes && !codes->Complete()) {
      report.Damage("GIF picture " + std::to_string(pictures) + " data damaged");
      return report;
    }
  }
  if (pictures == 0) {
    report.Damage("GIF holds no picture");
    return report;
  }
  report.Pass();
  return report;
}

// --- TIFF -------------------------------------------------------------------------------------------

// The directories of a TIFF file or camera raw (the chain from the header, and the directories its
// SubIFDs and Exif tags name): every directory, every value kept outside its entry, and every strip,
// tile and embedded JPEG preview must lie inside the file, with as many byte counts as offsets.
class TiffChecker {
 public:
  explicit TiffChecker(ByteSpan data) : data_(data) {}

  ConditionReport Check() {
    ConditionReport report;
    if (data_.size() < 8 || !((data_[0] == 'I' && data_[1] == 'I') || (data_[0] == 'M' && data_[1] == 'M'))) {
      report.Damage("TIFF header missing");
      return report;
    }
    big_ = data_[0] == 'M';
    if (U16(2) != 42) {
      report.Doubt("TIFF variant not checked");  // BigTIFF and the raw formats with their own mark
      return report;
    }
    std::vector<std::uint64_t> pending = {U32(4)};
    std::vector<std::uint64_t> seen;
    while (!pending.empty()) {
      const std::uint64_t at = pending.back();
      pending.pop_back();
      if (at == 0 || std::find(seen.begin(), seen.end(), at) != seen.end())
        continue;
      if (seen.size() >= kMostDirectories) {
        report.Doubt("TIFF directories beyond " + std::to_string(kMostDirectories) + " not checked");
        break;
      }
      seen.push_back(at);
      if (!Directory(at, pending, report))
        return report;
    }
    report.Pass();
    return report;
  }

 private:
  static constexpr std::size_t kMostDirectories = 64;

  std::uint16_t U16(std::uint64_t at) const { return big_ ? Be16(data_, at) : Le16(data_, at); }
  std::uint32_t U32(std::uint64_t at) const { return big_ ? Be32(data_, at) : Le32(data_, at); }

  static std::uint64_t TypeSize(std::uint16_t type) {
    switch (type) {
      case 1:
      case 2:
      case 6:
      case 7:  // byte, ASCII, signed byte, undefined
        return 1;
      case 3:
      case 8:  // short, signed short
        return 2;
      case 4:
      case 9:
      case 11:
      case 13:  // long, signed long, float, IFD
        return 4;
      case 5:
      case 10:
      case 12:  // rational, signed rational, double
        return 8;
      default:
        return 0;
    }
  }

  struct Entry {
    std::uint16_t tag = 0, type = 0;
    std::uint64_t count = 0, values = 0;  // where the values are
  };

  // The `i`-th value of a short or long entry.
  std::uint64_t Value(const Entry& e, std::uint64_t i) const {
    return e.type == 3 ? U16(e.values + 2 * i) : U32(e.values + 4 * i);
  }

  // Reads the directory at `at`, queues the directories it names, checks what it places.
  bool Directory(std::uint64_t at, std::vector<std::uint64_t>& pending, ConditionReport& report) {
    if (!InBounds(data_.size(), at, 2)) {
      Outside(report, "directory", 0, at);
      return false;
    }
    const std::uint64_t count = U16(at);
    if (!InBounds(data_.size(), at + 2, count * 12 + 4)) {
      Outside(report, "directory", 0, at);
      return false;
    }
    Entry offsets, counts, tileOffsets, tileCounts, jpeg, jpegLength;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t field = at + 2 + i * 12;
      Entry e{U16(field), U16(field + 2), U32(field + 4), field + 8};
      const std::uint64_t size = TypeSize(e.type);
      if (size == 0)
        continue;  // a type this reader does not know: its values are not looked at
      if (e.count * size > 4) {
        e.values = U32(field + 8);
        if (e.count > data_.size() || !InBounds(data_.size(), e.values, e.count * size)) {
          Outside(report, "tag", e.tag, e.values);
          return false;
        }
      }
      const bool integral = e.type == 3 || e.type == 4 || e.type == 13;
      switch (e.tag) {
        case 0x0111:
          offsets = e;
          break;
        case 0x0117:
          counts = e;
          break;
        case 0x0144:
          tileOffsets = e;
          break;
        case 0x0145:
          tileCounts = e;
          break;
        case 0x0201:
          jpeg = e;
          break;
        case 0x0202:
          jpegLength = e;
          break;
        case 0x014A:  // SubIFDs
        case 0x8769:  // the Exif directory
          if (integral)
            for (std::uint64_t k = 0; k < e.count && k < kMostDirectories; ++k)
              pending.push_back(Value(e, k));
          break;
        default:
          break;
      }
    }
    pending.push_back(U32(at + 2 + count * 12));
    return Pieces(offsets, counts, "strip", report) && Pieces(tileOffsets, tileCounts, "tile", report) &&
           Pieces(jpeg, jpegLength, "JPEG preview", report);
  }

  // Each piece `offsets` names, of the length `lengths` gives, lies inside the file.
  bool Pieces(const Entry& offsets, const Entry& lengths, const char* what, ConditionReport& report) {
    if (offsets.count == 0 && lengths.count == 0)
      return true;
    const auto integral = [](const Entry& e) { return e.type == 3 || e.type == 4; };
    if (offsets.count != lengths.count || !integral(offsets) || !integral(lengths)) {
      report.Damage(std::string("TIFF ").append(what).append(" table damaged"));
      return false;
    }
    for (std::uint64_t i = 0; i < offsets.count; ++i) {
      const std::uint64_t start = Value(offsets, i), length = Value(lengths, i);
      if (!InBounds(data_.size(), start, length)) {
        Outside(report, what, i + 1, start);
        return false;
      }
    }
    return true;
  }

  // The piece `what` (numbered when `number` is not 0: a tag's data, the n-th strip) at `at` is not in
  // the file.
  void Outside(ConditionReport& report, const char* what, std::uint64_t number, std::uint64_t at) {
    std::string text = "TIFF ";
    text.append(what);
    if (number != 0)
      text.append(" ").append(std::to_string(number));
    text.append(" at byte ").append(ByteText(at));
    text.append(" outside the data, which ends at byte ").append(ByteText(data_.size()));
    report.Damage(std::move(text));
  }

  ByteSpan data_;
  bool big_ = false;
};

// --- ISO base media ---------------------------------------------------------------------------------

// The box tree of an MP4, QuickTime or HEIF file: the top-level boxes, and those inside the boxes that
// hold only boxes, must each fill their parent exactly; every chunk offset of a sample table must
// point into a media data box, and every sample it places must lie there whole, filled exactly by its
// NAL units in an H.264 or H.265 track. Other codings (sound, the fragments of a fragmented file) are
// placed, not decoded: a change inside them goes unseen.
class IsoMediaChecker {
 public:
  explicit IsoMediaChecker(ByteSpan data) : data_(data) {}

  ConditionReport Check() {
    ConditionReport report;
    if (!Walk(0, data_.size(), 0, report))
      return report;
    // A movie is described by its "moov" box, a HEIF picture by its "meta" box; without either the
    // media data cannot be told apart.
    if (!index_) {
      report.Damage("ISO media index missing (no movie or picture description)");
      return report;
    }
    if (mediaData_.empty() && chunkOffsets_ > 0) {
      report.Damage("ISO media data box missing");
      return report;
    }
    for (const std::uint64_t offset : offsets_)
      if (!InMediaData(offset, 1)) {
        report.Damage("ISO media chunk offset " + ByteText(offset) + " outside the media data");
        return report;
      }
    for (const Extent& table : sampleTables_)
      if (!Samples(table, report))
        return report;
    report.Pass();
    return report;
  }

 private:
  struct Extent {
    std::uint64_t start, end;
  };
  static constexpr int kDeepest = 8;

  static bool HoldsBoxes(std::uint32_t type) {
    static constexpr std::array<std::uint32_t, 10> kContainers = {
        FourCc("moov"), FourCc("trak"), FourCc("mdia"), FourCc("minf"), FourCc("stbl"),
        FourCc("edts"), FourCc("dinf"), FourCc("mvex"), FourCc("moof"), FourCc("traf")};
    return std::find(kContainers.begin(), kContainers.end(), type) != kContainers.end();
  }
  static bool Printable(std::uint32_t type) {
    for (int shift = 0; shift < 32; shift += 8) {
      const std::uint32_t c = (type >> shift) & 0xFF;
      if ((c < 0x20 || c > 0x7E) && c != 0xA9)
        return false;
    }
    return true;
  }

  // Walks the boxes that fill [from, to); false with the reason in `report` when they do not.
  bool Walk(std::uint64_t from, std::uint64_t to, int depth, ConditionReport& report) {
    std::uint64_t at = from;
    while (at < to) {
      if (to - at < 8) {
        Fail(report, at, to);
        return false;
      }
      std::uint64_t size = Be32(data_, at);
      const std::uint32_t type = Be32(data_, at + 4);
      std::uint64_t header = 8;
      if (size == 1) {
        if (to - at < 16) {
          Fail(report, at, to);
          return false;
        }
        size = Be64(data_, at + 8);
        header = 16;
      } else if (size == 0) {
        size = to - at;  // runs to its parent's end
      }
      if (!Printable(type) || size < header) {
        report.Damage("ISO media box damaged at byte " + ByteText(at));
        return false;
      }
      if (size > to - at) {
        Fail(report, at, to);
        return false;
      }
      const std::uint64_t body = at + header, end = at + size;
      if (depth == 0 && (type == FourCc("moov") || type == FourCc("meta")))
        index_ = true;
      if (type == FourCc("mdat")) {
        mediaData_.push_back({body, end});
      } else if (type == FourCc("stco") || type == FourCc("co64")) {
        if (!ChunkOffsets(body, end, type == FourCc("co64") ? 8 : 4)) {
          report.Damage("ISO media chunk table damaged at byte " + ByteText(at));
          return false;
        }
      } else if (HoldsBoxes(type) && depth < kDeepest) {
        if (!Walk(body, end, depth + 1, report))
          return false;
        if (type == FourCc("stbl"))
          sampleTables_.push_back({body, end});  // its samples are followed once the media data is known
      }
      at = end;
    }
    return true;
  }

  bool InMediaData(std::uint64_t start, std::uint64_t length) const {
    return std::any_of(mediaData_.begin(), mediaData_.end(), [&](const Extent& e) {
      return start >= e.start && start <= e.end && length <= e.end - start;
    });
  }

  // The first child of type `type` among the boxes of [from, to) (already walked, so each fits).
  std::optional<Extent> Child(const Extent& parent, std::uint32_t type) const {
    for (std::uint64_t at = parent.start; parent.end - at >= 8;) {
      std::uint64_t size = Be32(data_, at), header = 8;
      if (size == 1) {
        size = Be64(data_, at + 8);
        header = 16;
      } else if (size == 0) {
        size = parent.end - at;
      }
      if (size < header || size > parent.end - at)
        return std::nullopt;
      if (Be32(data_, at + 4) == type)
        return Extent{at + header, at + size};
      at += size;
    }
    return std::nullopt;
  }

  // The length of the NAL unit sizes in the samples of an H.264 or H.265 track (1, 2 or 4 bytes), 0
  // for any other coding: its one sample description and that description's configuration box.
  std::uint32_t NalLengthSize(const Extent& table) const {
    const std::optional<Extent> descriptions = Child(table, FourCc("stsd"));
    if (!descriptions || descriptions->end - descriptions->start < 16 ||
        Be32(data_, descriptions->start + 4) != 1)
      return 0;
    const std::uint64_t entry = descriptions->start + 8;
    const std::uint64_t entrySize = Be32(data_, entry);
    const std::uint32_t format = Be32(data_, entry + 4);
    // A visual sample entry: its 8-byte header and 78 bytes of fields, then its boxes.
    constexpr std::uint64_t kVisualFields = 8 + 78;
    if (entrySize < kVisualFields || entrySize > descriptions->end - entry)
      return 0;
    const Extent boxes{entry + kVisualFields, entry + entrySize};
    std::optional<Extent> config;
    std::uint64_t lengthByte = 0;
    if (format == FourCc("avc1") || format == FourCc("avc3")) {
      config = Child(boxes, FourCc("avcC"));
      lengthByte = 4;
    } else if (format == FourCc("hvc1") || format == FourCc("hev1")) {
      config = Child(boxes, FourCc("hvcC"));
      lengthByte = 21;
    }
    if (!config || config->end - config->start <= lengthByte)
      return 0;
    const std::uint32_t size = (data_[config->start + lengthByte] & 3U) + 1;
    return size == 3 ? 0 : size;
  }

  // Every sample the table places (its chunk offsets, its samples per chunk, its sample sizes) lies
  // inside the media data, and in an H.264 or H.265 track its NAL units fill it exactly.
  bool Samples(const Extent& table, ConditionReport& report) const {
    const std::optional<Extent> sizes = Child(table, FourCc("stsz"));
    const std::optional<Extent> runs = Child(table, FourCc("stsc"));
    std::optional<Extent> chunks = Child(table, FourCc("stco"));
    std::uint64_t offsetWidth = 4;
    if (!chunks) {
      chunks = Child(table, FourCc("co64"));
      offsetWidth = 8;
    }
    if (!sizes || !runs || !chunks)
      return true;  // a table this check does not read (compact sizes) or none
    const auto damaged = [&](const std::string& what) {
      report.Damage("ISO media " + what);
      return false;
    };
    if (sizes->end - sizes->start < 12 || runs->end - runs->start < 8)
      return damaged("sample table damaged");
    const std::uint64_t fixedSize = Be32(data_, sizes->start + 4);
    const std::uint64_t sampleCount = Be32(data_, sizes->start + 8);
    const std::uint64_t runCount = Be32(data_, runs->start + 4);
    const std::uint64_t chunkCount = Be32(data_, chunks->start + 4);
    if ((fixedSize == 0 && sampleCount > (sizes->end - sizes->start - 12) / 4) ||
        runCount > (runs->end - runs->start - 8) / 12)
      return damaged("sample table damaged");
    const std::uint32_t nalLength = NalLengthSize(table);
    std::uint64_t sample = 0;
    for (std::uint64_t run = 0; run < runCount && sample < sampleCount; ++run) {
      const std::uint64_t entry = runs->start + 8 + run * 12;
      const std::uint64_t firstChunk = Be32(data_, entry);
      const std::uint64_t perChunk = Be32(data_, entry + 4);
      const std::uint64_t endChunk = run + 1 < runCount ? Be32(data_, entry + 12) : chunkCount + 1;
      if (firstChunk == 0 || endChunk < firstChunk || endChunk > chunkCount + 1)
        return damaged("sample table damaged");
      for (std::uint64_t chunk = firstChunk; chunk < endChunk && sample < sampleCount; ++chunk) {
        const std::uint64_t at = chunks->start + 8 + (chunk - 1) * offsetWidth;
        std::uint64_t offset = offsetWidth == 8 ? Be64(data_, at) : Be32(data_, at);
        for (std::uint64_t k = 0; k < perChunk && sample < sampleCount; ++k, ++sample) {
          const std::uint64_t size = fixedSize != 0 ? fixedSize : Be32(data_, sizes->start + 12 + sample * 4);
          if (!InMediaData(offset, size))
            return damaged("sample " + std::to_string(sample + 1) + " outside the media data");
          if (nalLength != 0 && !NalUnitsFill(offset, size, nalLength))
            return damaged("video sample " + std::to_string(sample + 1) + " damaged at byte " +
                           ByteText(offset));
          offset += size;
        }
      }
    }
    return true;
  }

  // The NAL units of a sample at `at`, each a big-endian length of `lengthSize` bytes and a unit whose
  // forbidden bit is clear, fill its `size` bytes exactly.
  bool NalUnitsFill(std::uint64_t at, std::uint64_t size, std::uint32_t lengthSize) const {
    std::uint64_t used = 0;
    while (used < size) {
      if (size - used <= lengthSize)
        return false;
      std::uint64_t length = 0;
      for (std::uint32_t i = 0; i < lengthSize; ++i)
        length = length << 8 | data_[at + used + i];
      used += lengthSize;
      if (length == 0 || length > size - used || (data_[at + used] & 0x80) != 0)
        return false;
      used += length;
    }
    return true;
  }

  // A box that does not fit its parent: cut short when the parent is the file itself.
  void Fail(ConditionReport& report, std::uint64_t at, std::uint64_t to) {
    if (to == data_.size())
      report.Damage("ISO media data ends early at byte " + ByteText(data_.size()));
    else
      report.Damage("ISO media box damaged at byte " + ByteText(at));
  }

  // A version and flags, a count, and that many offsets of `width` bytes.
  bool ChunkOffsets(std::uint64_t body, std::uint64_t end, std::uint32_t width) {
    if (end - body < 8)
      return false;
    const std::uint64_t count = Be32(data_, body + 4);
    if (count > (end - body - 8) / width)
      return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = body + 8 + i * width;
      offsets_.push_back(width == 8 ? Be64(data_, at) : Be32(data_, at));
    }
    chunkOffsets_ += count;
    return true;
  }

  ByteSpan data_;
  std::vector<Extent> mediaData_;
  std::vector<Extent> sampleTables_;
  bool index_ = false;  // a top-level "moov" or "meta" box was seen
  std::vector<std::uint64_t> offsets_;
  std::uint64_t chunkOffsets_ = 0;
};

// --- PDF --------------------------------------------------------------------------------------------

// The cross-reference sections of a PDF file, from the last "startxref" through every /Prev: each
// object a table lists as in use must start where the table puts it, and its stream, when compressed
// with /FlateDecode, must inflate. A cross-reference stream must be the object its offset names; its
// compressed entries are not read.
class PdfChecker {
 public:
  explicit PdfChecker(ByteSpan data) : data_(data) {}

  ConditionReport Check() {
    ConditionReport report;
    if (!Starts(0, "%PDF-")) {
      report.Damage("PDF header missing");
      return report;
    }
    // The last "startxref" lies in the file's final kilobyte, before the end-of-file mark.
    constexpr std::string_view kStart = "startxref";
    const std::uint64_t lowest = data_.size() > 1024 ? data_.size() - 1024 : 0;
    std::uint64_t pointer = data_.size();
    for (std::uint64_t at = data_.size(); at-- > lowest;)
      if (Starts(at, kStart)) {
        pointer = at;
        break;
      }
    std::uint64_t section = 0;
    std::uint64_t at = pointer + kStart.size();
    if (pointer == data_.size() || !Number(at, section) || Find(at, "%%EOF") == data_.size()) {
      report.Damage("PDF data ends early at byte " + ByteText(data_.size()));
      return report;
    }
    std::vector<std::uint64_t> pending = {section}, seen;
    while (!pending.empty()) {
      section = pending.back();
      pending.pop_back();
      if (std::find(seen.begin(), seen.end(), section) != seen.end())
        continue;
      if (seen.size() == kMostSections) {
        report.Doubt("PDF cross-reference sections beyond " + std::to_string(kMostSections) + " not checked");
        break;
      }
      seen.push_back(section);
      if (!Section(section, pending, report))
        return report;
    }
    report.Pass();
    return report;
  }

 private:
  static constexpr std::size_t kMostSections = 64;

  static bool Space(std::uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
  }
  void SkipSpace(std::uint64_t& at) const {
    while (at < data_.size() && Space(data_[at]))
      ++at;
  }
  bool Starts(std::uint64_t at, std::string_view text) const {
    return InBounds(data_.size(), at, text.size()) &&
           std::equal(text.begin(), text.end(), data_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The first `text` at or after `at`, or the size.
  std::uint64_t Find(std::uint64_t at, std::string_view text) const {
    if (at >= data_.size())
      return data_.size();
    const auto* begin = reinterpret_cast<const char*>(data_.data());
    const std::string_view all(begin, data_.size());
    const std::size_t found = all.find(text, static_cast<std::size_t>(at));
    return found == std::string_view::npos ? data_.size() : found;
  }
  // A decimal number after any white space; false without one.
  bool Number(std::uint64_t& at, std::uint64_t& value) const {
    SkipSpace(at);
    const std::uint64_t first = at;
    value = 0;
    while (at < data_.size() && data_[at] >= '0' && data_[at] <= '9' && at - first < 18)
      value = value * 10 + (data_[at++] - '0');
    return at != first;
  }
  // "N G obj" at `at` (after white space), with N the object's number when `number` is given.
  bool ObjectAt(std::uint64_t at, std::optional<std::uint64_t> number) const {
    std::uint64_t found = 0, generation = 0;
    if (!Number(at, found) || !Number(at, generation))
      return false;
    SkipSpace(at);
    return Starts(at, "obj") && (!number || found == *number);
  }
  // The numbers after `key` (the last before `end`) from `at` on, into `pending`.
  void Follow(std::uint64_t at, std::uint64_t end, std::string_view key,
              std::vector<std::uint64_t>& pending) const {
    for (std::uint64_t k = Find(at, key); k < end; k = Find(k + 1, key)) {
      std::uint64_t after = k + key.size(), value = 0;
      if (Number(after, value))
        pending.push_back(value);
    }
  }

  // The stream of the object at `at`, when it has one compressed with /FlateDecode, inflates without an
  // error (zlib checks the Adler-32 of what it made at the stream's end); other streams are not read. A
  // stream of a direct /Length is that long; of an indirect one, it runs to its "endstream".
  bool StreamInflates(std::uint64_t at) const {
    const std::uint64_t end = Find(at, "endobj");
    const std::uint64_t stream = Find(at, "stream");
    if (stream >= end || Find(at, "/FlateDecode") >= stream)
      return true;
    std::uint64_t start = stream + 6;
    if (Starts(start, "\r\n"))
      start += 2;
    else if (Starts(start, "\n"))
      start += 1;
    std::uint64_t key = Find(at, "/Length");
    while (key < stream && (key + 7 >= data_.size() || !Space(data_[key + 7])))
      key = Find(key + 1, "/Length");  // not /Length1 and its kin
    std::uint64_t length = 0, after = key + 7, generation = 0;
    bool direct = key < stream && Number(after, length);
    if (direct && Number(after, generation)) {
      SkipSpace(after);
      direct = !Starts(after, "R");
    }
    if (!direct) {
      const std::uint64_t last = Find(start, "endstream");
      if (last >= end)
        return false;
      length = last - start;
    }
    if (!InBounds(data_.size(), start, length))
      return false;
    Inflater inflater(15);
    const int result = FeedAll(inflater, data_.subspan(start, length));
    return result == Z_STREAM_END || result == Z_OK;
  }

  bool Section(std::uint64_t at, std::vector<std::uint64_t>& pending, ConditionReport& report) const {
    if (at >= data_.size()) {
      report.Damage("PDF cross-reference section at byte " + ByteText(at) +
                    " beyond the data, which ends at byte " + ByteText(data_.size()));
      return false;
    }
    if (ObjectAt(at, std::nullopt)) {
      // A cross-reference stream: its dictionary names the earlier sections.
      const std::uint64_t end = std::min(Find(at, "stream"), Find(at, "endobj"));
      if (Find(at, "/XRef") >= end) {
        report.Damage("PDF cross-reference stream missing at byte " + ByteText(at));
        return false;
      }
      Follow(at, end, "/Prev", pending);
      return true;
    }
    if (!Starts(at, "xref")) {
      report.Damage("PDF cross-reference table missing at byte " + ByteText(at));
      return false;
    }
    at += 4;
    for (;;) {
      SkipSpace(at);
      if (Starts(at, "trailer"))
        break;
      std::uint64_t first = 0, count = 0;
      if (!Number(at, first) || !Number(at, count) || count > (data_.size() - at) / 18) {
        report.Damage("PDF cross-reference table damaged at byte " + ByteText(at));
        return false;
      }
      SkipSpace(at);
      for (std::uint64_t i = 0; i < count; ++i) {
        // "oooooooooo ggggg n" and its end of line.
        std::uint64_t offset = 0, generation = 0;
        if (!Number(at, offset) || !Number(at, generation) || !InBounds(data_.size(), at + 1, 1)) {
          report.Damage("PDF cross-reference table damaged at byte " + ByteText(at));
          return false;
        }
        const std::uint8_t kind = data_[at + 1];
        at += 2;
        if ((kind != 'n' && kind != 'f') || data_[at - 2] != ' ') {
          report.Damage("PDF cross-reference table damaged at byte " + ByteText(at));
          return false;
        }
        if (kind == 'n' && !ObjectAt(offset, first + i)) {
          report.Damage("PDF object " + std::to_string(first + i) + " not at byte " + ByteText(offset) +
                        ", where the cross-reference table puts it");
          return false;
        }
        if (kind == 'n' && !StreamInflates(offset)) {
          report.Damage("PDF object " + std::to_string(first + i) + " stream damaged");
          return false;
        }
      }
    }
    const std::uint64_t end = Find(at, "startxref");
    Follow(at, end, "/Prev", pending);
    Follow(at, end, "/XRefStm", pending);
    return true;
  }

  ByteSpan data_;
};

// --- ZIP --------------------------------------------------------------------------------------------

constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kEndOfDirectory = 0x06054B50;
constexpr std::uint64_t kEndOfDirectorySize = 22;

// The end-of-central-directory record: the last one in the final 64 KiB + 22 bytes (its comment may
// be that long); the file's size when there is none.
std::uint64_t FindEndOfDirectory(ByteSpan data) {
  if (data.size() < kEndOfDirectorySize)
    return data.size();
  const std::uint64_t lowest =
      data.size() > 0xFFFF + kEndOfDirectorySize ? data.size() - 0xFFFF - kEndOfDirectorySize : 0;
  for (std::uint64_t at = data.size() - kEndOfDirectorySize + 1; at-- > lowest;)
    if (Le32(data, at) == kEndOfDirectory)
      return at;
  return data.size();
}

ConditionReport CheckZip(ByteSpan data) {
  ConditionReport report;
  const std::uint64_t end = FindEndOfDirectory(data);
  if (end == data.size()) {
    report.Damage("ZIP central directory missing (data ends early at byte " + ByteText(data.size()) + ")");
    return report;
  }
  const std::uint16_t entries = Le16(data, end + 10);
  const std::uint64_t directorySize = Le32(data, end + 12);
  const std::uint64_t directoryAt = Le32(data, end + 16);
  if (entries == 0xFFFF || directoryAt == 0xFFFFFFFF) {
    report.Doubt("ZIP64 archive not checked");
    return report;
  }
  if (!InBounds(end, directoryAt, directorySize)) {
    report.Damage("ZIP central directory out of place");
    return report;
  }
  std::uint64_t at = directoryAt;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (!InBounds(end, at, 46) || Le32(data, at) != kCentralHeader) {
      report.Damage("ZIP central directory damaged at entry " + std::to_string(i + 1));
      return report;
    }
    const std::uint16_t flags = Le16(data, at + 8);
    const std::uint16_t method = Le16(data, at + 10);
    const std::uint32_t crc = Le32(data, at + 16);
    const std::uint64_t packed = Le32(data, at + 20);
    const std::uint64_t unpacked = Le32(data, at + 24);
    const std::uint64_t local = Le32(data, at + 42);
    const std::uint16_t nameLength = Le16(data, at + 28);
    const std::uint64_t nameAt = at + 46;
    at += 46 + std::uint64_t{nameLength} + Le16(data, at + 30) + Le16(data, at + 32);
    const std::string member = "ZIP member " + std::to_string(i + 1);
    if (packed == 0xFFFFFFFF || unpacked == 0xFFFFFFFF || local == 0xFFFFFFFF) {
      report.Doubt("ZIP64 archive not checked");
      continue;
    }
    if (!InBounds(directoryAt, local, 30) || Le32(data, local) != kLocalHeader) {
      report.Damage(member + ": local header missing at byte " + ByteText(local));
      return report;
    }
    // The local header names the member as the directory does.
    if (Le16(data, local + 26) != nameLength || !InBounds(directoryAt, local + 30, nameLength) ||
        !InBounds(data.size(), nameAt, nameLength) ||
        !std::equal(data.begin() + static_cast<std::ptrdiff_t>(local + 30),
                    data.begin() + static_cast<std::ptrdiff_t>(local + 30 + nameLength),
                    data.begin() + static_cast<std::ptrdiff_t>(nameAt))) {
      report.Damage(member + ": local header damaged at byte " + ByteText(local));
      return report;
    }
    const std::uint64_t start = local + 30 + Le16(data, local + 26) + Le16(data, local + 28);
    if (!InBounds(directoryAt, start, packed)) {
      report.Damage(member + ": data beyond the archive");
      return report;
    }
    if ((flags & 0x01) != 0) {
      report.Doubt(member + ": encrypted, not checked");
      continue;
    }
    const ByteSpan body = data.subspan(start, packed);
    std::uint32_t got = 0;
    std::uint64_t size = 0;
    if (method == 0) {
      got = Crc32(body);
      size = body.size();
    } else if (method == 8) {
      Inflater inflater(-15);
      got = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
      if (FeedAll(inflater, body, &got) != Z_STREAM_END) {
        report.Damage(member + ": compressed data damaged");
        return report;
      }
      size = inflater.TotalOut();
    } else {
      report.Doubt(member + ": compression method " + std::to_string(method) + " not checked");
      continue;
    }
    if (got != crc || size != unpacked) {
      report.Damage(member + ": CRC-32 wrong");
      return report;
    }
  }
  report.Pass();
  return report;
}

}  // namespace

std::uint32_t Crc32(ByteSpan bytes) {
  uLong crc = ::crc32(0, nullptr, 0);
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1U << 30);
    crc = ::crc32(crc, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

bool HasContentCheck(std::string_view extension) {
  return FormatOf(extension) != CheckedFormat::kNone;
}

ConditionReport CheckFileContent(std::string_view extension, ByteSpan data) {
  switch (FormatOf(extension)) {
    case CheckedFormat::kJpeg:
      return CheckJpeg(data);
    case CheckedFormat::kPng:
      return CheckPng(data);
    case CheckedFormat::kGif:
      return CheckGif(data);
    case CheckedFormat::kTiff:
      return TiffChecker(data).Check();
    case CheckedFormat::kZip:
      return CheckZip(data);
    case CheckedFormat::kIsoMedia:
      return IsoMediaChecker(data).Check();
    case CheckedFormat::kPdf:
      return PdfChecker(data).Check();
    case CheckedFormat::kNone:
      break;
  }
  return {};
}

}  // namespace korvex
