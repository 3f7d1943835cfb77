// SPDX-License-Identifier: GPL-3.0-or-later
// The search for a JPEG's second piece. The picture's coded data is walked here, code by code, with
// the tables its header gives: the walk meets a code no table holds, a block with more than 64
// coefficients, a marker where none belongs or a DC value out of range soon after the data stops being
// the picture's own, and it knows how many MCUs the picture has, so a whole picture ends at its
// end-of-image marker exactly after its last MCU. One walk of the start gives where the first piece
// fails and the decoder's state at the start of every MCU before it; each try of a join goes on from
// the state nearest the first piece's end, so it costs a few hundred bytes of walking, not a decode of
// the picture. Restart markers, where the picture has them, tell which sectors can begin the second
// piece: the first marker after its beginning is the one that comes next in the picture.
#include "carving/jpeg_gap_carver.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "carving/content_checks.h"
#include "carving/raw_file_info.h"
#include "common/byte_reader.h"
#include "model/file_type_catalogue.h"
#include "scan/search_sink.h"
#include "storage/device.h"

namespace korvex {

namespace {

// The blocks of the largest picture searched: a billion pixels.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 24;
// How often (in MCUs) a walk looks at the clock.
constexpr std::uint64_t kClockMcus = 4096;

// --- The picture's coding -----------------------------------------------------------------------

// One Huffman table in the canonical form of the JPEG standard: the largest code of each length, the
// smallest, and where its values begin.
struct CHuffman {
  static constexpr int kQuickBits = 9;
  // By the next kQuickBits bits: the length of the code they begin with (high byte) and its value, or
  // 0 for a longer code.
  std::array<std::uint16_t, 1 << kQuickBits> quick{};
  std::array<std::int32_t, 17> maxCode{};
  std::array<std::int32_t, 17> minCode{};
  std::array<std::int32_t, 17> first{};
  std::array<std::uint8_t, 256> values{};
  bool defined = false;
};

struct CScanPart {
  std::uint32_t blocks = 1;  // per MCU
  std::uint8_t dc = 0, ac = 0;
};

struct CCoding {
  std::array<CHuffman, 4> dc, ac;
  std::vector<CScanPart> parts;  // the scan's components in order
  std::uint64_t mcus = 0;
  std::uint64_t mcusPerRow = 0;
  std::uint32_t lumaH = 1, lumaV = 1;  // the first component's blocks in an MCU, across and down
  std::uint32_t restartInterval = 0;
  std::uint64_t scanStart = 0;  // the first byte of coded data
};

bool BuildTable(ByteSpan data, std::uint64_t at, std::uint64_t end, CHuffman& table, std::uint64_t& next) {
  if (!InBounds(end, at, 16))
    return false;
  std::uint32_t total = 0;
  std::int32_t code = 0;
  for (int length = 1; length <= 16; ++length) {
    const std::uint8_t count = data[at + length - 1];
    table.first[length] = static_cast<std::int32_t>(total);
    table.minCode[length] = code;
    code += count;
    total += count;
    table.maxCode[length] = count ? code - 1 : -1;
    // More codes of a length than the length has room for: not a Huffman table.
    if (code > (1 << length) || total > 256)
      return false;
    code <<= 1;
  }
  if (!InBounds(end, at + 16, total))
    return false;
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at + 16), total, table.values.begin());
  for (int length = 1; length <= CHuffman::kQuickBits; ++length)
    for (std::int32_t c = table.minCode[length]; c <= table.maxCode[length]; ++c) {
      const auto value =
          table.values[static_cast<std::size_t>(table.first[length] + c - table.minCode[length])];
      const int spare = CHuffman::kQuickBits - length;
      for (std::int32_t low = 0; low < (1 << spare); ++low)
        table.quick[static_cast<std::size_t>((c << spare) | low)] =
            static_cast<std::uint16_t>(length << 8 | value);
    }
  table.defined = true;
  next = at + 16 + total;
  return true;
}

// The coding of the baseline picture that `data` begins with, up to its first scan; nothing for a
// progressive, lossless or arithmetic-coded picture, or one whose first scan leaves out a component.
std::optional<CCoding> ReadCoding(ByteSpan data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8)
    return std::nullopt;
  CCoding coding;
  struct Component {
    std::uint8_t id, h, v;
  };
  std::vector<Component> frame;
  std::uint32_t width = 0, height = 0;
  std::uint64_t at = 2;
  for (;;) {
    while (InBounds(data.size(), at, 2) && data[at] == 0xFF && data[at + 1] == 0xFF)
      ++at;
    if (!InBounds(data.size(), at, 4) || data[at] != 0xFF)
      return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    const std::uint64_t length = Be16(data, at + 2);
    const std::uint64_t body = at + 4, end = at + 2 + length;
    if (length < 2 || !InBounds(data.size(), at + 2, length))
      return std::nullopt;
    if (marker == 0xC0 || marker == 0xC1) {
      if (length < 8 || data[body] != 8)
        return std::nullopt;
      height = Be16(data, body + 1);
      width = Be16(data, body + 3);
      const std::uint8_t count = data[body + 5];
      if (width == 0 || height == 0 || count == 0 || count > 4 || length < 8 + 3u * count)
        return std::nullopt;
      for (std::uint8_t i = 0; i < count; ++i) {
        const std::uint8_t hv = data[body + 7 + 3 * i];
        const Component c{data[body + 6 + 3 * i], static_cast<std::uint8_t>(hv >> 4),
                          static_cast<std::uint8_t>(hv & 15)};
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
          return std::nullopt;
        frame.push_back(c);
      }
    } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4) || marker == 0xD8 || marker == 0xD9 ||
               (marker >= 0xD0 && marker <= 0xD7) || marker < 0xC0) {
      return std::nullopt;
    } else if (marker == 0xC4) {
      for (std::uint64_t t = body; t < end;) {
        const std::uint8_t classAndId = data[t];
        if ((classAndId >> 4) > 1 || (classAndId & 15) > 3)
          return std::nullopt;
        auto& tables = (classAndId >> 4) ? coding.ac : coding.dc;
        if (!BuildTable(data, t + 1, end, tables[classAndId & 15], t))
          return std::nullopt;
      }
    } else if (marker == 0xDD) {
      if (length < 4)
        return std::nullopt;
      coding.restartInterval = Be16(data, body);
    } else if (marker == 0xDA) {
      if (frame.empty() || length < 6)
        return std::nullopt;
      const std::uint8_t count = data[body];
      if (count == 0 || count > 4 || length < 6 + 2u * count || (count < frame.size() && frame.size() > 1))
        return std::nullopt;
      std::uint32_t hMax = 1, vMax = 1;
      for (const Component& c : frame) {
        hMax = std::max<std::uint32_t>(hMax, c.h);
        vMax = std::max<std::uint32_t>(vMax, c.v);
      }
      for (std::uint8_t i = 0; i < count; ++i) {
        const std::uint8_t id = data[body + 1 + 2 * i], tables = data[body + 2 + 2 * i];
        const auto c =
            std::find_if(frame.begin(), frame.end(), [&](const Component& f) { return f.id == id; });
        if (c == frame.end() || (tables >> 4) > 3 || (tables & 15) > 3 || !coding.dc[tables >> 4].defined ||
            !coding.ac[tables & 15].defined)
          return std::nullopt;
        CScanPart part{count == 1 ? 1u : std::uint32_t{c->h} * c->v, static_cast<std::uint8_t>(tables >> 4),
                       static_cast<std::uint8_t>(tables & 15)};
        coding.parts.push_back(part);
        if (count == 1) {
          // One component alone: its blocks in rows, not MCUs of the frame's sampling.
          const std::uint64_t w = (std::uint64_t{width} * c->h + hMax - 1) / hMax;
          const std::uint64_t h = (std::uint64_t{height} * c->v + vMax - 1) / vMax;
          coding.mcusPerRow = (w + 7) / 8;
          coding.mcus = coding.mcusPerRow * ((h + 7) / 8);
        } else if (i == 0) {
          coding.lumaH = c->h;
          coding.lumaV = c->v;
        }
      }
      if (count > 1) {
        coding.mcusPerRow = (width + 8 * hMax - 1) / (8 * hMax);
        coding.mcus = coding.mcusPerRow * std::uint64_t{(height + 8 * vMax - 1) / (8 * vMax)};
      }
      // A picture of more blocks than the largest cameras make is not searched (nor held in memory).
      std::uint64_t blocks = 0;
      for (const CScanPart& p : coding.parts)
        blocks += p.blocks;
      if (coding.mcus * blocks > kMaxBlocks)
        return std::nullopt;
      coding.scanStart = end;
      return coding;
    }
    at = end;
  }
}

// --- The walk of the coded data -----------------------------------------------------------------

// Where the walk is at the start of an MCU: the next byte to take bits from (in the joined data), the
// bits of the current byte not taken yet, and the DC values each component's next block adds to.
struct CMark {
  std::uint64_t pos = 0;
  std::uint64_t bits = 0;
  int count = 0;
  std::uint64_t mcu = 0;
  std::array<std::int32_t, 4> dc{};
};

enum class Walk { kEnds, kFault, kRanOut, kReached };

// Walks the coded data of one picture laid out as the window's bytes [0, split) followed by those from
// `resume` on (without a split, the window as it is).
class CWalker {
 public:
  CWalker(const CCoding& coding, ByteSpan window, std::chrono::steady_clock::time_point deadline)
      : coding_(coding), window_(window), deadline_(deadline) {}

  // The states `Run` gives reach back no further than `bytes` before the walk's position.
  void KeepMarksFor(std::uint64_t bytes) { keep_ = bytes; }

  void Join(std::uint64_t split, std::uint64_t resume) {
    split_ = split;
    resume_ = resume;
  }

  // Without restart markers, how the data is cut into codes from the start of an MCU on depends only
  // on where that MCU begins (byte and bit): a walk that began an MCU there before went on for the same
  // MCUs until it stopped at the same place. Each walk of a join remembers, for every MCU it began past
  // the join, how many whole MCUs followed until it stopped; a later walk that begins an MCU at such a
  // place can end well only when exactly that many MCUs are left. This spares the whole walk of the
  // joins that drop some of the picture's data: their walk falls in step with the picture's own codes
  // soon after the join, and fails only at the end, one MCU count off.
  void Remember(bool on) {
    remember_ = on && coding_.restartInterval == 0;
    if (!remember_)
      seen_.clear();
  }

  // Walks from `mark` until the picture ends (`end` one past its end-of-image marker), the data is not
  // the picture's, the data runs out, or an MCU begins at or after `stop`. `marks`, when given, gets
  // the state at the start of every MCU walked.
  Walk Run(CMark& mark, std::uint64_t stop, std::deque<CMark>* marks, std::uint64_t& end) {
    Begin(mark);
    dcFault_ = false;
    beyond_ = 0;
    atLeast_ = false;
    begun_.clear();
    const Walk result = Go(stop, marks, end);
    mark = m_;
    if (remember_ && (result == Walk::kEnds || result == Walk::kFault))
      for (const auto& [place, mcu] : begun_) {
        const Known now{m_.mcu - mcu + beyond_, atLeast_};
        // What is known of a place only grows: an exact count, or a longer least one.
        if (auto [at, added] = seen_.try_emplace(place, now);
            !added && at->second.atLeast && (!now.atLeast || now.mcus > at->second.mcus))
          at->second = now;
      }
    // A DC value out of range depends on the values before, not only on the place: while walks are
    // remembered it does not stop the walk, but the picture is still refused.
    return result == Walk::kEnds && dcFault_ ? Walk::kFault : result;
  }

  // Gives the DC value of every block of the first component walked from now on to `dc` (or to none).
  void KeepLumaDc(std::vector<std::int32_t>* dc) { lumaDc_ = dc; }

  // Where a fault was met: the byte being read.
  std::uint64_t Where() const { return m_.pos; }

  // A position in the joined data as a position in the window.
  std::uint64_t InWindow(std::uint64_t pos) const { return pos < split_ ? pos : resume_ + (pos - split_); }

 private:
  std::optional<std::uint8_t> At(std::uint64_t pos) const {
    const std::uint64_t at = InWindow(pos);
    if (at >= window_.size())
      return std::nullopt;
    return window_[at];
  }

  enum class Bit { kOk, kFault, kRanOut };

  // The bits come through a store of up to 64 (`m_.bits`, the low `m_.count` of them unread, the next
  // the highest), filled a byte at a time; `starts_` holds where each of the last eight bytes began.
  void Fill() {
    while (m_.count <= 56 && stopped_ == Bit::kOk) {
      const std::optional<std::uint8_t> b = At(m_.pos);
      if (!b) {
        stopped_ = Bit::kRanOut;
        break;
      }
      const std::uint64_t start = m_.pos;
      if (*b == 0xFF) {
        // Inside coded data an FF is followed by a zero byte; anything else is a marker.
        const std::optional<std::uint8_t> next = At(m_.pos + 1);
        if (!next || *next != 0) {
          stopped_ = next ? Bit::kFault : Bit::kRanOut;
          break;
        }
        m_.pos += 2;
      } else {
        m_.pos += 1;
      }
      m_.bits = (m_.bits << 8) | *b;
      m_.count += 8;
      starts_[fetched_++ % starts_.size()] = start;
    }
  }

  // Gives the bytes of the store back that no bit has been taken from: `m_.pos` is then the byte after
  // the one the next bit comes from, and fewer than 8 bits are held (a place of the window).
  void Settle() {
    const int whole = m_.count / 8;
    if (whole == 0)
      return;
    m_.pos = starts_[(fetched_ - static_cast<std::uint32_t>(whole)) % starts_.size()];
    m_.count %= 8;
    m_.bits = (m_.bits >> (8 * whole)) & ((std::uint64_t{1} << m_.count) - 1);
    fetched_ = 0;
    stopped_ = Bit::kOk;
  }

  // Starts from a settled state.
  void Begin(const CMark& mark) {
    m_ = mark;
    fetched_ = 0;
    stopped_ = Bit::kOk;
  }

  Bit Take(int n, std::uint32_t& value) {
    if (m_.count < n) {
      Fill();
      if (m_.count < n)
        return stopped_;
    }
    m_.count -= n;
    value = static_cast<std::uint32_t>((m_.bits >> m_.count) & ((std::uint64_t{1} << n) - 1));
    return Bit::kOk;
  }

  Bit Decode(const CHuffman& table, std::uint8_t& value) {
    if (m_.count < 16)
      Fill();
    // The next 16 bits, zeros past the last held one.
    const std::uint32_t ahead =
        static_cast<std::uint32_t>(m_.count >= 16 ? m_.bits >> (m_.count - 16) : m_.bits << (16 - m_.count)) &
        0xFFFF;
    if (const std::uint16_t quick = table.quick[ahead >> (16 - CHuffman::kQuickBits)]) {
      const int length = quick >> 8;
      if (length > m_.count)
        return stopped_;
      m_.count -= length;
      value = static_cast<std::uint8_t>(quick & 0xFF);
      return Bit::kOk;
    }
    for (int length = CHuffman::kQuickBits + 1; length <= 16; ++length) {
      const auto code = static_cast<std::int32_t>(ahead >> (16 - length));
      if (table.maxCode[length] >= 0 && code <= table.maxCode[length]) {
        if (length > m_.count)
          return stopped_;
        m_.count -= length;
        value =
            table.values[static_cast<std::size_t>(table.first[length] + code - table.minCode[length]) & 255];
        return Bit::kOk;
      }
    }
    return m_.count >= 16 ? Bit::kFault : stopped_;
  }

  Bit Block(const CScanPart& part, std::int32_t& dc) {
    std::uint8_t symbol = 0;
    std::uint32_t bits = 0;
    if (const Bit r = Decode(coding_.dc[part.dc], symbol); r != Bit::kOk)
      return r;
    if (symbol > 11)
      return Bit::kFault;
    if (const Bit r = Take(symbol, bits); r != Bit::kOk)
      return r;
    std::int32_t diff = static_cast<std::int32_t>(bits);
    if (symbol && bits < (1u << (symbol - 1)))
      diff -= static_cast<std::int32_t>((1u << symbol) - 1);
    dc += diff;
    // An 8-bit picture's DC coefficient stays within ±2047 whatever its quantisation.
    if (dc > 2047 || dc < -2048) {
      dcFault_ = true;
      if (!remember_)
        return Bit::kFault;
    }
    for (int k = 1; k < 64;) {
      if (const Bit r = Decode(coding_.ac[part.ac], symbol); r != Bit::kOk)
        return r;
      const int run = symbol >> 4, size = symbol & 15;
      if (size == 0) {
        if (run != 15)
          break;  // end of block
        // Sixteen zeros are always followed by a coefficient of the same block.
        if (k + 16 > 63)
          return Bit::kFault;
        k += 16;
        continue;
      }
      k += run;
      if (k > 63 || size > 10)
        return Bit::kFault;
      if (const Bit r = Take(size, bits); r != Bit::kOk)
        return r;
      ++k;
    }
    return Bit::kOk;
  }

  // The bits left in the current byte are padding, all ones, and the next marker (after any fill
  // bytes) is `marker`.
  Bit Marker(std::uint8_t marker) {
    Settle();
    if ((m_.bits & ((std::uint64_t{1} << m_.count) - 1)) != (std::uint64_t{1} << m_.count) - 1)
      return Bit::kFault;
    m_.count = 0;
    m_.bits = 0;
    for (;;) {
      const std::optional<std::uint8_t> a = At(m_.pos), b = At(m_.pos + 1);
      if (!a || !b)
        return Bit::kRanOut;
      if (*a != 0xFF)
        return Bit::kFault;
      if (*b == 0xFF) {
        ++m_.pos;
        continue;
      }
      if (*b != marker)
        return Bit::kFault;
      m_.pos += 2;
      stopped_ = Bit::kOk;
      return Bit::kOk;
    }
  }

  static Walk Outcome(Bit r) { return r == Bit::kRanOut ? Walk::kRanOut : Walk::kFault; }

  Walk Go(std::uint64_t stop, std::deque<CMark>* marks, std::uint64_t& end) {
    const std::uint32_t interval = coding_.restartInterval;
    while (m_.mcu < coding_.mcus) {
      Settle();
      if (m_.pos >= stop)
        return Walk::kReached;
      // Out of time: a walk that did not end, remembered as one that ran out of data.
      if (m_.mcu % kClockMcus == 0 && std::chrono::steady_clock::now() >= deadline_)
        return Walk::kRanOut;
      if (marks) {
        marks->push_back(m_);
        while (m_.pos - marks->front().pos > keep_)
          marks->pop_front();
      }
      // Past the join (the current byte in the second piece too), the place is one of the window.
      if (remember_ && m_.pos > split_ + 1) {
        const std::uint64_t place = InWindow(m_.pos) * 16 + static_cast<std::uint64_t>(m_.count);
        if (const auto seen = seen_.find(place); seen != seen_.end()) {
          const std::uint64_t left = coding_.mcus - m_.mcu;
          const Known& known = seen->second;
          if (known.atLeast ? left <= known.mcus : left != known.mcus) {
            // The places walked before this one are known as far beyond it as this one is.
            beyond_ = known.mcus;
            atLeast_ = known.atLeast;
            return Walk::kFault;
          }
          // A least count the walk goes past: this walk tells more.
          if (known.atLeast)
            begun_.emplace_back(place, m_.mcu);
        } else {
          begun_.emplace_back(place, m_.mcu);
        }
      }
      if (interval && m_.mcu && m_.mcu % interval == 0) {
        if (const Bit r = Marker(static_cast<std::uint8_t>(0xD0 + (m_.mcu / interval - 1) % 8));
            r != Bit::kOk)
          return Outcome(r);
        m_.dc = {};
      }
      for (std::size_t c = 0; c < coding_.parts.size() && c < m_.dc.size(); ++c)
        for (std::uint32_t b = 0; b < coding_.parts[c].blocks; ++b) {
          if (const Bit r = Block(coding_.parts[c], m_.dc[c]); r != Bit::kOk)
            return Outcome(r);
          if (c == 0 && lumaDc_)
            lumaDc_->push_back(m_.dc[0]);
        }
      ++m_.mcu;
    }
    if (const Bit r = Marker(0xD9); r != Bit::kOk) {
      // Walked as far as the picture's MCUs go: the data may go on walking further.
      atLeast_ = true;
      return Outcome(r);
    }
    end = m_.pos;
    return Walk::kEnds;
  }

  const CCoding& coding_;
  ByteSpan window_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t keep_ = UINT64_MAX;
  std::uint64_t split_ = UINT64_MAX;
  std::uint64_t resume_ = 0;
  CMark m_;
  Bit stopped_ = Bit::kOk;  // why the store was last left unfilled
  std::array<std::uint64_t, 8> starts_{};
  std::uint32_t fetched_ = 0;
  bool dcFault_ = false;  // a DC value of the walk was out of range
  std::vector<std::int32_t>* lumaDc_ = nullptr;
  // What a walk from a place gave: this many whole MCUs, then a fault or the end-of-image marker; or,
  // `atLeast`, this many without the marker after any of them, and maybe more.
  struct Known {
    std::uint64_t mcus = 0;
    bool atLeast = false;
  };
  bool remember_ = false;
  std::uint64_t beyond_ = 0;  // whole MCUs a remembered place was known to have after it
  bool atLeast_ = false;      // the walk stopped short of where the data stops walking
  std::vector<std::pair<std::uint64_t, std::uint64_t>> begun_;  // place, MCU
  std::unordered_map<std::uint64_t, Known> seen_;
};

// --- The search ---------------------------------------------------------------------------------

class CGapSearch {
  struct Join {
    TwoPieces pieces;
    double roughness;
  };

 public:
  // No join is begun after `deadline`; no walk goes on after `hardDeadline`.
  CGapSearch(std::vector<std::uint8_t> window, std::uint32_t sectorSize,
             std::chrono::steady_clock::time_point deadline,
             std::chrono::steady_clock::time_point hardDeadline)
      : window_(std::move(window)), unit_(sectorSize), deadline_(deadline), hardDeadline_(hardDeadline) {}

  std::optional<TwoPieces> Run(std::uint64_t startSector) {
    const std::uint64_t units = window_.size() / unit_;
    const std::optional<CCoding> coding = ReadCoding(window_);
    if (units < 3 || !coding || coding->mcus == 0)
      return std::nullopt;
    CWalker walker(*coding, window_, hardDeadline_);
    // The first piece ends no further back than kMaxSplitsTried sectors before the fault, and the walk
    // goes on from an MCU before it.
    walker.KeepMarksFor((gap_limits::kMaxSplitsTried + 2) * std::uint64_t{unit_});
    // The walk of the start: it stops where the data is not the picture's any more. A gap of zeros,
    // erased flash or text can walk a long way without a fault (a pattern that repeats walks alike
    // each time), but it does not look like coded data: the first sector that does not stops the walk
    // too.
    std::uint64_t notCoded = window_.size();
    for (std::uint64_t u = coding->scanStart / unit_ + 1; u < units; ++u)
      if (NotCoded(u)) {
        notCoded = u * unit_;
        break;
      }
    std::deque<CMark> marks;
    CMark mark;
    mark.pos = coding->scanStart;
    std::uint64_t end = 0;
    const Walk start = walker.Run(mark, notCoded, &marks, end);
    // Whole as it lies, or cut short by the end of the device: nothing to join.
    if (start == Walk::kEnds || start == Walk::kRanOut || marks.empty())
      return std::nullopt;
    const std::uint64_t fault = start == Walk::kFault ? walker.Where() : notCoded;
    // The first piece ends at a sector boundary at or before the fault (or right after it, when the
    // fault is an FF whose zero byte was in the next sector), and after the header.
    const std::uint64_t lastSplit = std::min((fault + 1) / unit_, units - 1);
    const std::uint64_t firstSplit = std::max<std::uint64_t>(
        (coding->scanStart + unit_ - 1) / unit_,
        lastSplit >= gap_limits::kMaxSplitsTried ? lastSplit - gap_limits::kMaxSplitsTried + 1 : 0);
    if (firstSplit > lastSplit)
      return std::nullopt;
    FindRestarts(*coding);
    walker.Remember(true);
    // The fault is met soon after the first piece ends: the nearest lengths are tried first, each with
    // every gap (nearest first), before lengths further back are.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> found;  // first piece's sectors, second's start
    std::vector<Join> joins;
    for (std::uint64_t band = 0, nearest = lastSplit; !found && nearest + 1 > firstSplit && Allowed();) {
      band = band ? band * 4 : gap_limits::kFirstSplitsTried;
      const std::uint64_t furthest = nearest + 1 >= firstSplit + band ? nearest + 1 - band : firstSplit;
      for (std::uint64_t gap = 1; !found && nearest + gap + 1 < units && Allowed(); ++gap)
        for (std::uint64_t split = nearest + 1; !found && split-- > furthest && Allowed();)
          if (split + gap + 1 < units && Add(walker, marks, *coding, startSector, split, split + gap, joins))
            found.emplace(split, split + gap);
      if (furthest == firstSplit)
        break;
      nearest = furthest - 1;
    }
    if (!found)
      return std::nullopt;
    // Coded data walks past a wrong join now and then: the joins near the first found are all tried.
    const auto [split0, second0] = *found;
    for (std::uint64_t split = split0 > gap_limits::kAmbiguitySplits ? split0 - gap_limits::kAmbiguitySplits
                                                                     : 0;
         split <= std::min<std::uint64_t>(lastSplit, split0 + gap_limits::kAmbiguitySplits) && Allowed();
         ++split) {
      if (split < firstSplit)
        continue;
      for (std::uint64_t second = second0 > gap_limits::kAmbiguityLook ? second0 - gap_limits::kAmbiguityLook
                                                                       : 0;
           second <= second0 + gap_limits::kAmbiguityLook && second + 1 < units && Allowed(); ++second) {
        if (second <= split || (split == split0 && second == second0))
          continue;
        Add(walker, marks, *coding, startSector, split, second, joins);
        if (joins.size() > gap_limits::kMaxJoins)
          return std::nullopt;
      }
    }
    if (joins.empty())
      return std::nullopt;
    // A wrong join that walks whole is rare, but its picture is noisy where the other data stands: of
    // several joins the smoothest picture is kept, and only when it is clearly the smoothest.
    std::sort(joins.begin(), joins.end(),
              [](const Join& a, const Join& b) { return a.roughness < b.roughness; });
    if (joins.size() > 1 && !(joins[0].roughness * 20 < joins[1].roughness * 19))
      return std::nullopt;
    return joins[0].pieces;
  }

 private:
  bool Allowed() const {
    return checks_ < gap_limits::kMaxChecks && std::chrono::steady_clock::now() < deadline_;
  }

  // Whether sector `u` of the window begins with what entropy-coded data never holds: 128 bytes of
  // text, or of no more than 8 byte values (zeros, erased flash, a pattern).
  bool NotCoded(std::uint64_t u) const {
    const std::size_t n = std::min<std::size_t>(unit_, 128);
    const auto sector = window_.begin() + static_cast<std::ptrdiff_t>(u * unit_);
    if (std::all_of(sector, sector + static_cast<std::ptrdiff_t>(n),
                    [](std::uint8_t b) { return (b >= 0x20 && b < 0x7F) || (b >= 0x09 && b <= 0x0D); }))
      return true;
    std::array<bool, 256> seen{};
    std::size_t values = 0;
    for (std::size_t i = 0; i < n && values <= 8; ++i)
      if (!std::exchange(seen[sector[static_cast<std::ptrdiff_t>(i)]], true))
        ++values;
    return values <= 8;
  }

  // Every restart marker of the window after the scan begins, with its number.
  void FindRestarts(const CCoding& coding) {
    if (!coding.restartInterval)
      return;
    for (std::uint64_t i = coding.scanStart; i + 1 < window_.size(); ++i)
      if (window_[i] == 0xFF && window_[i + 1] >= 0xD0 && window_[i + 1] <= 0xD7)
        restarts_.push_back({i, static_cast<std::uint8_t>(window_[i + 1] - 0xD0)});
  }

  // Whether the first restart marker from window byte `from` on is one the picture can meet next after
  // the start of MCU `mcu`: the one that ends its interval, or the one after (when the first piece's
  // end lies past that interval's end). The others begin no second piece: 7 sectors in 8 are left
  // without a walk.
  bool RestartFits(std::uint64_t from, std::uint64_t mcu, const CCoding& coding) const {
    const std::uint32_t interval = coding.restartInterval;
    if (!interval)
      return true;
    const auto at = std::lower_bound(restarts_.begin(), restarts_.end(), from,
                                     [](const Restart& r, std::uint64_t pos) { return r.pos < pos; });
    if (at == restarts_.end())
      return mcu + 2 * std::uint64_t{interval} >= coding.mcus;  // the last intervals end at the end marker
    // The interval `mcu` begins, numbered from 0; an MCU that begins one still has the marker that
    // ends the interval before it ahead (the state is taken before it).
    const std::uint64_t next = mcu % interval == 0 && mcu > 0 ? mcu / interval - 1 : mcu / interval;
    return at->number == next % 8 || at->number == (next + 1) % 8;
  }

  // Adds the join of the first `split` sectors and the data from sector `second` on to `joins` when it
  // walks whole and passes its content check.
  bool Add(CWalker& walker, const std::deque<CMark>& marks, const CCoding& coding, std::uint64_t startSector,
           std::uint64_t split, std::uint64_t second, std::vector<Join>& joins) {
    const std::optional<std::uint64_t> end = Try(walker, marks, coding, split, second);
    if (!end)
      return false;
    joins.push_back({{split * unit_, startSector + second, split * unit_ + (*end - second * unit_)},
                     Roughness(walker, coding, split, second)});
    return true;
  }

  // The picture's end in the window when the first `split` sectors and the data from sector `second` on
  // walk whole and its content check passes.
  std::optional<std::uint64_t> Try(CWalker& walker, const std::deque<CMark>& marks, const CCoding& coding,
                                   std::uint64_t split, std::uint64_t second) {
    if (NotCoded(second))
      return std::nullopt;
    const std::uint64_t e = split * unit_, s = second * unit_;
    // The walk goes on from the last MCU that begins in the first piece.
    const auto after = std::upper_bound(marks.begin(), marks.end(), e,
                                        [](std::uint64_t pos, const CMark& m) { return pos < m.pos; });
    if (after == marks.begin())
      return std::nullopt;
    CMark mark = *std::prev(after);
    if (!RestartFits(s, mark.mcu, coding))
      return std::nullopt;
    ++checks_;
    walker.Join(e, s);
    std::uint64_t end = 0;
    if (walker.Run(mark, UINT64_MAX, nullptr, end) != Walk::kEnds)
      return std::nullopt;
    const std::uint64_t last = walker.InWindow(end);
    if (last > window_.size() || last < s)
      return std::nullopt;
    joined_.assign(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(e));
    joined_.insert(joined_.end(), window_.begin() + static_cast<std::ptrdiff_t>(s),
                   window_.begin() + static_cast<std::ptrdiff_t>(last));
    if (CheckFileContent("JPG", joined_).condition != FileCondition::kIntact)
      return std::nullopt;
    return last;
  }

  struct Restart {
    std::uint64_t pos;
    std::uint8_t number;
  };

  // How rough the joined picture is: the mean difference between neighbouring blocks' DC values of its
  // first component (its brightness, block by block). Other data in it stands out: it makes a patch
  // unlike its neighbours, and every block after it keeps the offset the patch gave the DC values, a
  // step along the row of the join. The values are taken before a decoder would clamp the pixels, so a
  // step that drives the rest of the picture to black or white counts in full.
  double Roughness(CWalker& walker, const CCoding& coding, std::uint64_t split, std::uint64_t second) {
    constexpr double kRough = 1e300;
    const std::uint64_t blocks = std::uint64_t{coding.lumaH} * coding.lumaV;
    const std::uint64_t across = coding.mcusPerRow * coding.lumaH;
    std::vector<std::int32_t> dc;
    dc.reserve(coding.mcus * blocks);
    walker.Join(split * unit_, second * unit_);
    walker.KeepLumaDc(&dc);
    CMark mark;
    mark.pos = coding.scanStart;
    std::uint64_t end = 0;
    const Walk walk = walker.Run(mark, UINT64_MAX, nullptr, end);
    walker.KeepLumaDc(nullptr);
    if (walk != Walk::kEnds || across < 2 || dc.size() != coding.mcus * blocks)
      return kRough;
    const std::uint64_t down = dc.size() / across;
    if (down < 2)
      return kRough;
    // The blocks in picture order: MCUs in rows, the blocks of an MCU in rows within it.
    std::vector<std::int32_t> grid(dc.size());
    for (std::uint64_t i = 0; i < dc.size(); ++i) {
      const std::uint64_t mcu = i / blocks, b = i % blocks;
      const std::uint64_t x = (mcu % coding.mcusPerRow) * coding.lumaH + b % coding.lumaH;
      const std::uint64_t y = (mcu / coding.mcusPerRow) * coding.lumaV + b / coding.lumaH;
      grid[y * across + x] = dc[i];
    }
    double sum = 0;
    for (std::uint64_t y = 1; y < down; ++y)
      for (std::uint64_t x = 1; x < across; ++x) {
        const std::int32_t p = grid[y * across + x];
        sum += std::abs(p - grid[y * across + x - 1]) + std::abs(p - grid[(y - 1) * across + x]);
      }
    return sum / (static_cast<double>(across - 1) * static_cast<double>(down - 1));
  }

  std::vector<std::uint8_t> window_;
  std::uint32_t unit_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point hardDeadline_;
  std::uint32_t checks_ = 0;
  std::vector<std::uint8_t> joined_;
  std::vector<Restart> restarts_;
};

// The device's sectors as the searches of one scan read them, in chunks kept while they may be needed
// again: the windows of pictures near one another overlap, and the searches go forward through the
// device in the finds' order, so each chunk is read from the device once.
class CChunkReader {
 public:
  // Reads no more than `limit` bytes from the device in all.
  CChunkReader(IDevice& device, std::uint32_t sectorSize, std::uint64_t limit = ~std::uint64_t{0})
      : device_(device), unit_(sectorSize), limit_(limit) {}

  std::uint64_t BytesRead() const { return bytesRead_; }

  // Reads `count` sectors from `sector` into `out`; how many were read before one could not be.
  std::uint64_t Read(std::uint8_t* out, std::uint64_t sector, std::uint64_t count) {
    std::uint64_t done = 0;
    while (done < count) {
      const std::uint64_t at = sector + done;
      const std::vector<std::uint8_t>* chunk = Chunk(at / kChunkSectors);
      const std::uint64_t offset = at % kChunkSectors;
      if (!chunk || chunk->size() / unit_ <= offset)
        break;
      const std::uint64_t n = std::min(count - done, chunk->size() / unit_ - offset);
      std::copy_n(chunk->begin() + static_cast<std::ptrdiff_t>(offset * unit_), n * unit_,
                  out + done * unit_);
      done += n;
    }
    return done;
  }

 private:
  static constexpr std::uint64_t kChunkSectors = 1024;
  // More than a window's worth, so that the next picture's window finds what the last one read.
  static constexpr std::size_t kChunksKept = 2 * gap_limits::kMaxWindowBytes / (kChunkSectors * 512) + 2;

  // The chunk `index`, read when it is not kept; null when none of it can be read. A chunk that the
  // device cannot read whole holds the sectors before the first it could not.
  const std::vector<std::uint8_t>* Chunk(std::uint64_t index) {
    if (const auto it = chunks_.find(index); it != chunks_.end())
      return &it->second;
    const std::uint64_t first = index * kChunkSectors;
    const std::uint64_t sectors = device_.GetSectorCount();
    if (first >= sectors)
      return nullptr;
    std::vector<std::uint8_t> bytes(std::min(kChunkSectors, sectors - first) * unit_);
    if (bytes.size() > limit_ - std::min(limit_, bytesRead_))
      return nullptr;
    bytesRead_ += bytes.size();
    if (device_.Read(bytes.data(), first, bytes.size() / unit_, unit_) == 0) {
      // One sector at a time, to keep what can be read before the fault.
      std::uint64_t good = 0;
      while (good < bytes.size() / unit_ &&
             device_.Read(bytes.data() + good * unit_, first + good, 1, unit_) != 0)
        ++good;
      bytes.resize(good * unit_);
    }
    if (bytes.empty())
      return nullptr;
    if (order_.size() >= kChunksKept) {
      chunks_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(index);
    return &chunks_.emplace(index, std::move(bytes)).first->second;
  }

  IDevice& device_;
  std::uint32_t unit_;
  std::uint64_t limit_;
  std::uint64_t bytesRead_ = 0;
  std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> chunks_;
  std::deque<std::uint64_t> order_;  // of the chunks kept, the oldest first
};

std::optional<TwoPieces> SearchPieces(CChunkReader& reader, std::uint64_t sectors, std::uint64_t startSector,
                                      std::uint32_t sectorSize,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::chrono::milliseconds tryTime) {
  if (sectorSize == 0 || startSector >= sectors)
    return std::nullopt;
  const std::uint64_t count =
      std::min<std::uint64_t>(sectors - startSector, gap_limits::kMaxWindowBytes / sectorSize);
  std::vector<std::uint8_t> window(count * sectorSize);
  window.resize(reader.Read(window.data(), startSector, count) * sectorSize);
  // A walk begun in time may finish a large picture after the search's own time.
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::steady_clock::duration walkTime =
      std::max<std::chrono::steady_clock::duration>(tryTime, gap_limits::kMaxWalkTime);
  return CGapSearch(std::move(window), sectorSize, std::min(deadline, now + tryTime),
                    std::min(deadline, now + walkTime))
      .Run(startSector);
}

}  // namespace

std::optional<TwoPieces> FindJpegPieces(IDevice& device, std::uint64_t startSector, std::uint32_t sectorSize,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds tryTime) {
  if (sectorSize == 0)
    return std::nullopt;
  CChunkReader reader(device, sectorSize);
  return SearchPieces(reader, device.GetSectorCount(), startSector, sectorSize, deadline, tryTime);
}

std::size_t JoinSplitPictures(RawFileList& list, IDevice& device,
                              const std::unordered_set<std::uint64_t>& listedStarts, iSearch* sink,
                              std::chrono::milliseconds tryTime, std::optional<std::uint64_t> readBudget) {
  // The file's runs of a find in two pieces are laid out in 512-byte sectors.
  const std::uint32_t sectorSize = device.GetBytesPerSector();
  if (sectorSize != 512)
    return 0;
  const auto deadline = std::chrono::steady_clock::now() + gap_limits::kMaxScanTime;
  const std::uint64_t mediumBytes = device.GetSectorCount() * sectorSize;
  CChunkReader reader(
      device, sectorSize,
      readBudget.value_or(std::max(gap_limits::kMinReadBytes, mediumBytes / gap_limits::kReadShare)));
  std::size_t joined = 0;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    if ((sink && sink->IsStopRequested()) || std::chrono::steady_clock::now() >= deadline)
      break;
    CRawFileInfo& info = list.At(i);
    if (!info.condition.IsDamaged() || info.firstPieceBytes != 0 || listedStarts.contains(info.startSector) ||
        FileTypeCatalogue::Instance().GetExtension(info.type) != "JPG")
      continue;
    const std::optional<TwoPieces> pieces =
        SearchPieces(reader, device.GetSectorCount(), info.startSector, sectorSize, deadline, tryTime);
    if (!pieces)
      continue;
    info.size = pieces->size;
    info.firstPieceBytes = pieces->firstBytes;
    info.secondPieceSector = pieces->secondSector;
    // The join walks and decodes whole, but a wrong one may too: a likely layout, not a proven one.
    info.condition = ConditionReport{};
    info.condition.Doubt("fragmented: joined from two pieces");
    ++joined;
  }
  return joined;
}

}  // namespace korvex
