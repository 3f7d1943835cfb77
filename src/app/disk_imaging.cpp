// SPDX-License-Identifier: GPL-3.0-or-later
// The passes of a rescue copy and the saving of its map.
#include "app/disk_imaging.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "app/recover_choice.h"
#include "common/aligned_buffer.h"
#include "common/unique_fd.h"
#include "output/file_services.h"
#include "platform/block_device.h"
#include "platform/direct_read.h"

namespace korvex {

namespace {

using Clock = std::chrono::steady_clock;

// After a read error the copying passes leave at most this much to the trimming pass (the edge of a bad
// area lies somewhere in it), as ddrescue's default cluster does.
constexpr std::int64_t kTrimArea = 64 * 1024;
// The first skip past an error; it doubles while errors continue.
constexpr std::int64_t kMinSkip = 64 * 1024;
// Zeros are left as holes in this unit of the destination.
constexpr std::size_t kHoleUnit = 4096;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

bool IsZero(const std::uint8_t* data, std::size_t size) {
  return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class CImagingRun {
 public:
  CImagingRun(const ImagingSource& source, const ImagingOptions& options, IImagingSink& sink)
      : source_(source), options_(options), sink_(sink) {}

  ImagingOutcome Run(const std::string& destination, const std::string& mapPath);

 private:
  struct Piece {
    std::int64_t good = 0;  // bytes read from the start of the piece, whole sectors unless it ends the source
    bool failed = false;
  };

  std::string Open(const std::string& destination, const std::string& mapPath);
  // Reads `b` (inside the map), writes what was read and marks it finished.
  Piece Read(const Block& b, bool direct);
  // Reports, saves the map when it is due and tells whether to stop; after every read.
  bool Tick();
  bool SaveMap();
  ImagingStatus Status();

  bool CopyForward(bool skipping);
  bool Trim();
  // Reads the sectors of [head, tail) one by one from the leading edge (`forward`) or the trailing one
  // until one fails, which is marked bad; returns where the untried part now starts (or ends), nothing
  // when the run is to stop.
  std::optional<std::int64_t> TrimEdge(std::int64_t head, std::int64_t tail, bool forward);
  bool ReadSectorsOf(BlockStatus status, MapPhase phase, int pass);
  // The sector holding the byte before `end` (clipped to the source's end).
  Block SectorBefore(std::int64_t end) const;
  Block SectorAt(std::int64_t pos) const;

  const ImagingSource& source_;
  const ImagingOptions& options_;
  IImagingSink& sink_;
  std::string mapPath_;
  UniqueFd in_;
  UniqueFd direct_;
  UniqueFd out_;
  bool sparse_ = false;
  Mapfile map_;
  std::int64_t size_ = 0;
  std::int64_t sector_ = 512;
  AlignedBuffer buffer_;
  std::string error_;

  Clock::time_point start_ = Clock::now();
  Clock::time_point lastSave_ = start_;
  Clock::time_point lastReport_ = start_;
  Clock::time_point lastGood_ = start_;
  Clock::time_point rateTime_ = start_;
  std::int64_t rescuedThisRun_ = 0;
  std::int64_t rateBytes_ = 0;
  double currentRate_ = 0;
  std::uint64_t readErrors_ = 0;
};

std::string CImagingRun::Open(const std::string& destination, const std::string& mapPath) {
  mapPath_ = mapPath;
  sector_ = source_.sectorSize ? source_.sectorSize : 512;
  in_.Reset(platform::OpenReadOnly(source_.path));
  if (!in_)
    return "cannot open " + source_.path + ": " + std::strerror(errno);
  const platform::DriveCapacityAnswers capacity = platform::QueryCapacity(in_.Get(), source_.sectorSize);
  if (!capacity.lengthOk)
    return "cannot tell the size of " + source_.path;
  if (source_.offset > capacity.lengthBytes)
    return "the range to copy starts past the end of " + source_.path;
  const std::uint64_t available = capacity.lengthBytes - source_.offset;
  size_ = static_cast<std::int64_t>(source_.length ? std::min(*source_.length, available) : available);
  direct_.Reset(platform::OpenDirectLike(in_.Get(), source_.path));

  // Never write onto the disks being rescued, nor over the source file itself.
  for (const std::string& path : {destination, mapPath}) {
    const std::string refusal = OutputFolderRefusal(FolderOf(path), source_.path);
    if (!refusal.empty())
      return refusal;
    struct stat sourceStat {
    }, st{};
    if (::fstat(in_.Get(), &sourceStat) == 0 && ::stat(path.c_str(), &st) == 0 && SameFile(sourceStat, st))
      return path + " is the source itself";
  }

  std::ifstream mapFile(mapPath, std::ios::binary);
  struct stat destStat {};
  const bool destExists = ::stat(destination.c_str(), &destStat) == 0;
  if (mapFile) {
    std::stringstream text;
    text << mapFile.rdbuf();
    std::string why;
    auto parsed = Mapfile::Parse(text.str(), &why);
    if (!parsed)
      return "the map " + mapPath + " is malformed (" + why + ")";
    if (parsed->Size() > size_)
      return "the map " + mapPath + " covers " + std::to_string(parsed->Size()) + " bytes, more than the " +
             std::to_string(size_) + " of the source";
    if (!destExists && parsed->Totals().finished > 0)
      return "the map " + mapPath + " records copied data but " + destination + " is missing";
    map_ = std::move(*parsed);
    map_.Resize(size_);
  } else {
    if (destExists && S_ISREG(destStat.st_mode) && destStat.st_size > 0)
      return destination + " exists and " + mapPath + " holds no map of it; give its map or another name";
    map_ = Mapfile(size_);
  }

  out_.Reset(::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out_)
    return "cannot open " + destination + " for writing: " + std::strerror(errno);
  struct stat st {};
  if (::fstat(out_.Get(), &st) != 0)
    return "cannot open " + destination + ": " + std::strerror(errno);
  // A regular file gets the source's length at once; what is never written stays a hole.
  sparse_ = S_ISREG(st.st_mode);
  if (sparse_ && st.st_size < size_ && ::ftruncate(out_.Get(), size_) != 0)
    return "cannot size " + destination + ": " + std::strerror(errno);

  buffer_.Assign(std::max<std::size_t>(options_.copyBytes, static_cast<std::size_t>(sector_)));
  if (!SaveMap())
    return error_;
  return "";
}

CImagingRun::Piece CImagingRun::Read(const Block& b, bool direct) {
  Piece piece;
  const bool aligned = b.pos() % sector_ == 0 && source_.offset % static_cast<std::uint64_t>(sector_) == 0;
  const bool useDirect = direct && direct_ && aligned;
  // Direct reads ask for whole sectors; the last sector of the source comes back short.
  const std::size_t asked = useDirect ? static_cast<std::size_t>((b.size() + sector_ - 1) / sector_ * sector_)
                                      : static_cast<std::size_t>(b.size());
  const platform::ReadResult r =
      platform::ReadUntilError(useDirect ? direct_.Get() : in_.Get(), buffer_.data(), asked,
                               source_.offset + static_cast<std::uint64_t>(b.pos()));
  piece.good = std::min<std::int64_t>(static_cast<std::int64_t>(r.bytes), b.size());
  if (piece.good < b.size()) {
    // An error, or the source ended before its size: what was read counts in whole sectors only.
    piece.failed = true;
    piece.good = (b.pos() + piece.good) / sector_ * sector_ - b.pos();
    piece.good = std::max<std::int64_t>(piece.good, 0);
    ++readErrors_;
  }
  if (piece.good > 0) {
    // Units of zeros aligned in the destination are left as holes.
    const std::uint8_t* data = buffer_.data();
    std::int64_t at = 0;
    while (at < piece.good) {
      const std::int64_t pos = b.pos() + at;
      const std::int64_t unit = std::min<std::int64_t>(
          piece.good - at, static_cast<std::int64_t>(kHoleUnit) - pos % static_cast<std::int64_t>(kHoleUnit));
      std::int64_t run = unit;
      const bool zero = sparse_ && IsZero(data + at, static_cast<std::size_t>(unit));
      // Join the following units of the same kind into one write or one skip.
      while (at + run < piece.good) {
        const std::int64_t next = std::min<std::int64_t>(piece.good - at - run, kHoleUnit);
        if ((sparse_ && IsZero(data + at + run, static_cast<std::size_t>(next))) != zero)
          break;
        run += next;
      }
      if (!zero && !WriteAllAt(out_.Get(), data + at, static_cast<std::size_t>(run), pos)) {
        error_ = std::string("cannot write the image: ") + std::strerror(errno);
        piece.good = at;
        break;
      }
      at += run;
    }
    map_.SetStatus(Block(b.pos(), piece.good), BlockStatus::kFinished);
    rescuedThisRun_ += piece.good;
    lastGood_ = Clock::now();
  }
  return piece;
}

ImagingStatus CImagingRun::Status() {
  ImagingStatus status;
  const Clock::time_point now = Clock::now();
  status.size = size_;
  status.totals = map_.Totals();
  status.readErrors = readErrors_;
  status.elapsedSeconds = Seconds(now - start_);
  if (Seconds(now - rateTime_) >= 1) {
    currentRate_ = static_cast<double>(rescuedThisRun_ - rateBytes_) / Seconds(now - rateTime_);
    rateTime_ = now;
    rateBytes_ = rescuedThisRun_;
  }
  status.averageRate =
      status.elapsedSeconds > 0 ? static_cast<double>(rescuedThisRun_) / status.elapsedSeconds : 0;
  // Within the first second there is no window yet: the rate so far is the current one.
  status.currentRate = rateTime_ == start_ ? status.averageRate : currentRate_;
  status.sinceGoodRead = Seconds(now - lastGood_);
  const std::int64_t left = size_ - status.totals.finished - status.totals.badSector;
  if (left == 0)
    status.remainingSeconds = 0;
  else if (status.averageRate > 0)
    status.remainingSeconds = static_cast<double>(left) / status.averageRate;
  status.phase = map_.currentPhase;
  status.pass = map_.currentPass;
  return status;
}

bool CImagingRun::SaveMap() {
  // The image first, so that the map never claims data the disk does not hold yet.
  if (out_ && ::fdatasync(out_.Get()) != 0 && errno != EINVAL && errno != EROFS) {
    error_ = std::string("cannot flush the image: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> comments = options_.mapComments;
  comments.push_back("Current time: " + Now());
  if (map_.currentPhase == MapPhase::kFinished)
    comments.push_back("Finished");
  const std::string text = map_.Format(comments);
  const std::string temporary = mapPath_ + ".tmp";
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  const bool ok = fd &&
                  WriteAllAt(fd.Get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0) &&
                  ::fsync(fd.Get()) == 0;
  fd.Reset();
  if (!ok || ::rename(temporary.c_str(), mapPath_.c_str()) != 0) {
    error_ = "cannot save the map " + mapPath_ + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  lastSave_ = Clock::now();
  return true;
}

bool CImagingRun::Tick() {
  if (!error_.empty())
    return false;
  const Clock::time_point now = Clock::now();
  if (Seconds(now - lastReport_) >= 0.25) {
    lastReport_ = now;
    sink_.Progress(Status());
  }
  if (Seconds(now - lastSave_) >= options_.mapIntervalSeconds && !SaveMap())
    return false;
  return !sink_.IsStopRequested();
}

bool CImagingRun::CopyForward(bool skipping) {
  map_.currentPhase = MapPhase::kCopying;
  std::int64_t pos = skipping ? std::clamp<std::int64_t>(map_.currentPos / sector_ * sector_, 0, size_) : 0;
  map_.currentPass = skipping ? 1 : 2;
  const std::int64_t maxSkip = std::max<std::int64_t>(
      kMinSkip, std::min<std::int64_t>(size_ / 100 / sector_ * sector_, std::int64_t{1} << 30));
  std::int64_t skip = kMinSkip;
  const auto copyBytes = static_cast<std::int64_t>(options_.copyBytes);
  while (const auto area = map_.FindFrom(pos, BlockStatus::kNonTried)) {
    const Block b(area->pos(), std::min(area->size(), copyBytes));
    map_.currentPos = b.pos();
    const Piece piece = Read(b, false);
    pos = b.end();
    if (piece.failed) {
      // Where the error began, a little is left to trimming; with skipping, more is left for later.
      const Block bad(b.pos() + piece.good, std::min(kTrimArea, b.size() - piece.good));
      map_.SetStatus(bad, BlockStatus::kNonTrimmed);
      pos = bad.end();
      if (skipping) {
        pos += skip;
        skip = std::min(skip * 2, maxSkip);
      }
    } else {
      skip = kMinSkip;
    }
    if (!Tick())
      return false;
  }
  return true;
}

Block CImagingRun::SectorAt(std::int64_t pos) const {
  const std::int64_t start = pos / sector_ * sector_;
  return Block(start, std::min(start + sector_, size_) - start);
}

Block CImagingRun::SectorBefore(std::int64_t end) const {
  return SectorAt(end - 1);
}

std::optional<std::int64_t> CImagingRun::TrimEdge(std::int64_t head, std::int64_t tail, bool forward) {
  while (head < tail) {
    const Block s = (forward ? SectorAt(head) : SectorBefore(tail)).Intersection(Block(head, tail - head));
    map_.currentPos = s.pos();
    const Piece piece = Read(s, true);
    if (!Tick())
      return std::nullopt;
    if (forward)
      head = s.end();
    else
      tail = s.pos();
    if (piece.failed) {
      map_.SetStatus(s, BlockStatus::kBadSector);
      break;
    }
  }
  return forward ? head : tail;
}

bool CImagingRun::Trim() {
  map_.currentPhase = MapPhase::kTrimming;
  map_.currentPass = 1;
  std::int64_t pos = 0;
  while (const auto area = map_.FindFrom(pos, BlockStatus::kNonTrimmed)) {
    pos = area->end();
    // From the leading edge forward until a sector fails, then from the trailing edge backward; what
    // lies between is scraped later.
    const auto head = TrimEdge(area->pos(), area->end(), true);
    const auto tail = head ? TrimEdge(*head, area->end(), false) : std::nullopt;
    if (!tail)
      return false;
    if (*tail > *head)
      map_.SetStatus(Block(*head, *tail - *head), BlockStatus::kNonScraped);
  }
  return true;
}

bool CImagingRun::ReadSectorsOf(BlockStatus status, MapPhase phase, int pass) {
  map_.currentPhase = phase;
  map_.currentPass = pass;
  // Sectors that fail while retrying stay bad, so the walk goes on after them rather than from the start.
  std::int64_t pos = 0;
  while (const auto area = map_.FindFrom(pos, status)) {
    const Block s = SectorAt(area->pos()).Intersection(*area);
    map_.currentPos = s.pos();
    const Piece piece = Read(s, true);
    if (piece.failed)
      map_.SetStatus(s, BlockStatus::kBadSector);
    pos = s.end();
    if (!Tick())
      return false;
  }
  return true;
}

ImagingOutcome CImagingRun::Run(const std::string& destination, const std::string& mapPath) {
  ImagingOutcome outcome;
  const std::string refusal = Open(destination, mapPath);
  if (!refusal.empty()) {
    outcome.error = refusal;
    return outcome;
  }
  const bool firstPass = map_.currentPhase == MapPhase::kCopying && map_.currentPass == 1;
  bool done = (!firstPass || CopyForward(true)) && CopyForward(false) && Trim() &&
              ReadSectorsOf(BlockStatus::kNonScraped, MapPhase::kScraping, 1);
  for (int pass = 1; done && pass <= options_.retries; ++pass)
    done = ReadSectorsOf(BlockStatus::kBadSector, MapPhase::kRetrying, pass);
  if (done) {
    map_.currentPhase = MapPhase::kFinished;
    map_.currentPos = 0;
    map_.currentPass = 1;
  }
  const std::string readError = error_;
  const bool saved = SaveMap();
  outcome.status = Status();
  sink_.Progress(outcome.status);
  if (!readError.empty() || !saved) {
    outcome.error = readError.empty() ? error_ : readError;
    return outcome;
  }
  outcome.kind = done ? ImagingOutcome::Kind::kFinished : ImagingOutcome::Kind::kStopped;
  return outcome;
}

}  // namespace

ImagingOutcome CreateDiskImage(const ImagingSource& source, const std::string& destination,
                               const std::string& mapPath, const ImagingOptions& options,
                               IImagingSink& sink) {
  CImagingRun run(source, options, sink);
  return run.Run(destination, mapPath);
}

}  // namespace korvex
