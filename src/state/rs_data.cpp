// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/rs_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/invoking_user.h"

namespace korvex {

namespace {

// Reads and writes recovery-state files with pread and pwrite at explicit offsets, so no file
// position is shared between steps. A writer rewrites the whole 124-byte header at offset 0 on
// each header change, appends each 36-byte section header at fileSize_, and buffers the section
// data. On EndSection it flushes and patches the length at the section's offset plus 32. A reader
// finds a section by walking the headers from offset 124 and hands out its bytes through a
// read-ahead buffer; CRSDataEx puts a 2-byte chunk header before each stored piece and expands
// pieces on read. Le32 and PutLe32 are the little-endian u32 codec that every stored field uses.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Each known code gets fixed text; any other value gets the generic message.
const char* CRSException::what() const noexcept {
  switch (code_) {
    case kRSBadHeader:
      return "not a recovery-state file, or an unknown format";
    case kRSWrongMode:
      return "recovery-state stream used in the wrong mode";
    case kRSShortRead:
      return "recovery-state file truncated or corrupt";
    case kRSWriteFailed:
      return "recovery-state file could not be written";
    case kRSSectionNotFound:
      return "recovery-state section not found";
    case kRSNoSection:
      return "no recovery-state section open";
    case kRSBadRecord:
      return "recovery-state record out of bounds";
    case kRSWrongDrive:
      return "the drive of the recovery state is not present";
    case kRSCancelled:
      return "recovery-state save cancelled";
    default:
      return "recovery-state stream error";
  }
}

// Each field is stored low byte first; for example, b = 0x1234 stores 0x34 at byte 4 and 0x12 at
// byte 5.
StateGuid MakeStateGuid(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::array<std::uint8_t, 8> d) {
  StateGuid g;
  PutLe32(g.bytes.data(), a);
  g.bytes[4] = static_cast<std::uint8_t>(b);
  g.bytes[5] = static_cast<std::uint8_t>(b >> 8);
  g.bytes[6] = static_cast<std::uint8_t>(c);
  g.bytes[7] = static_cast<std::uint8_t>(c >> 8);
  std::copy(d.begin(), d.end(), g.bytes.begin() + 8);
  return g;
}

StateGuid StateMagic() {
  return MakeStateGuid(0x2CB3F4EA, 0x3305, 0x3AB6, {0xF4, 0xA8, 0x14, 0x5A, 0x23, 0x39, 0x53, 0xB1});
}

CRSData::CRSData(Mode mode) : mode_(mode) {}

CRSData::~CRSData() {
  CloseFile();
}

// Records the code for LastError before throwing, so it can still be read after the exception is
// caught.
void CRSData::Fail(std::uint32_t code) {
  error_ = code;
  throw CRSException(code);
}

void CRSData::RequireMode(Mode mode) {
  if (mode_ != mode)
    Fail(kRSWrongMode);
  // A stream whose file is closed or was never opened fails with its mode's code: kRSWriteFailed
  // for a writer, kRSShortRead for a reader.
  if (fd_ < 0)
    Fail(mode == kWrite ? kRSWriteFailed : kRSShortRead);
}

void CRSData::RequireSection() {
  if (sectionPosition_ < 0)
    Fail(kRSNoSection);
}

// Loops until n bytes arrive and retries on EINTR. Reaching the end of the file returns true with
// got below n, so each caller compares got to decide whether a short read is an error.
bool CRSData::PreadAll(void* buffer, std::size_t n, std::uint64_t offset, std::size_t& got) {
  got = 0;
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (got < n) {
    const ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return false;
    if (r == 0)
      break;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool CRSData::PwriteAll(const void* bytes, std::size_t n, std::uint64_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR)
      continue;
    // A zero-byte write counts as a failure; otherwise the loop could repeat forever.
    if (r <= 0)
      return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool CRSData::OpenFile(const std::string& path, bool create) {
  CloseFile();
  error_ = 0;
  expandedTotal_ = 0;
  if (path.empty())
    return false;
  if (mode_ == kRead) {
    // O_NOFOLLOW refuses a symbolic link as the last path part, and the fstat check rejects
    // anything but a regular file, such as a FIFO or a device node.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    // The reader's fileSize_ bounds the section walk and the expansion budget.
    fileSize_ = fd_ >= 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  } else {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (create ? O_TRUNC : 0), 0600);
    if (fd_ >= 0)
      platform::GiveToInvokingUser(fd_);
    struct stat st {};
    fileSize_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::size_t got = 0;
    // True only when an existing file already holds a full 124-byte header, which is then loaded
    // into header_; SetFormat keeps its magic and description and changes only the format.
    headerWritten_ = fd_ >= 0 && PreadAll(header_.data(), header_.size(), 0, got) && got == header_.size();
  }
  return fd_ >= 0;
}

bool CRSData::OpenReplacement(const std::string& path) {
  CloseFile();
  error_ = 0;
  if (mode_ != kWrite || path.empty())
    return false;
  // mkostemp replaces the six X characters in place, so pattern then holds the real name; the file
  // lies beside path, so the later rename stays within one filesystem.
  std::string pattern = path + ".tmp.XXXXXX";
  // mkostemp makes the file exclusively (never through a link) with mode 0600.
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0)
    return false;
  platform::GiveToInvokingUser(fd_);
  temporaryPath_ = pattern;
  targetPath_ = path;
  fileSize_ = 0;
  headerWritten_ = false;
  return true;
}

void CRSData::CommitFile() {
  RequireMode(kWrite);
  if (sectionPosition_ >= 0)
    EndSection();
  // A stream opened with OpenFile has no temporary file, so the commit stops after ending the
  // section.
  if (temporaryPath_.empty())
    return;
  // The data is synced before the rename, so the target name never points at contents not yet on
  // disk.
  if (::fsync(fd_) != 0)
    Fail(kRSWriteFailed);
  if (::close(fd_) != 0) {
    fd_ = -1;
    Fail(kRSWriteFailed);
  }
  fd_ = -1;
  if (::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
    fd_ = -1;
    Fail(kRSWriteFailed);
  }
  // Cleared right after the rename so that CloseFile no longer unlinks this name, which now
  // belongs to the committed file; after any earlier failure it is still set, and CloseFile
  // removes the temporary file.
  temporaryPath_.clear();
  // The rename itself is made durable by syncing the folder.
  const std::string folder = std::filesystem::path(targetPath_).parent_path().string();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed folder sync is ignored, because the file is already in place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Each step checks or resets its own state, so repeated calls do nothing more; it returns 1 every
// time.
std::uint32_t CRSData::CloseFile() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  if (!temporaryPath_.empty())
    ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
  targetPath_.clear();
  sectionPosition_ = -1;
  sectionLength_ = 0;
  sectionConsumed_ = 0;
  bufferFill_ = 0;
  bufferPosition_ = 0;
  ClearChunkState();
  return 1;
}

bool CRSData::IsValidFile() {
  std::uint8_t header[kStateHeaderSize];
  std::size_t got = 0;
  if (fd_ < 0 || !PreadAll(header, sizeof header, 0, got) || got != sizeof header)
    return false;
  const StateGuid magic = StateMagic();
  const std::uint32_t format = Le32(header + 16);
  // Unlike GetFormat this never throws, so a caller can probe any file; the format must be 1 or 2.
  return std::equal(magic.bytes.begin(), magic.bytes.end(), header) && (format == 1 || format == 2);
}

void CRSData::WriteFileHeader() {
  if (!PwriteAll(header_.data(), header_.size(), 0))
    Fail(kRSWriteFailed);
  headerWritten_ = true;
  // Keeps fileSize_ at least 124, so the first section is never written over the header.
  fileSize_ = std::max<std::uint64_t>(fileSize_, kStateHeaderSize);
}

bool CRSData::WriteHeader(const std::uint8_t* header) {
  RequireMode(kWrite);
  std::copy(header, header + kStateHeaderSize, header_.begin());
  WriteFileHeader();
  return true;
}

bool CRSData::ReadHeader(std::uint8_t* header) {
  if (fd_ < 0)
    Fail(mode_ == kWrite ? kRSWriteFailed : kRSShortRead);
  std::size_t got = 0;
  if (!PreadAll(header, kStateHeaderSize, 0, got) || got != kStateHeaderSize)
    Fail(kRSShortRead);
  return true;
}

std::uint32_t CRSData::GetFormat() {
  RequireMode(kRead);
  std::uint8_t header[kStateHeaderSize];
  ReadHeader(header);
  const StateGuid magic = StateMagic();
  const std::uint32_t format = Le32(header + 16);
  if (!std::equal(magic.bytes.begin(), magic.bytes.end(), header) || format < 1 || format > 2)
    Fail(kRSBadHeader);
  return format;
}

bool CRSData::SetFormat(std::uint32_t format) {
  RequireMode(kWrite);
  // A fresh header is zeroed and given the magic; a header loaded from an existing file keeps its
  // contents.
  if (!headerWritten_) {
    header_.fill(0);
    const StateGuid magic = StateMagic();
    std::copy(magic.bytes.begin(), magic.bytes.end(), header_.begin());
  }
  PutLe32(header_.data() + 16, format);
  WriteFileHeader();
  return true;
}

bool CRSData::SetDescription(std::string_view text) {
  RequireMode(kWrite);
  // Before SetFormat there is no header to hold the text, so this returns false without writing.
  if (!headerWritten_)
    return false;
  // Text is cut to 100 bytes, so a 150-byte text stores 100 bytes with length 100. The tail is
  // zeroed first, so a shorter text leaves no bytes of a longer one behind.
  const std::size_t n = std::min(text.size(), kMaxDescription);
  PutLe32(header_.data() + 20, static_cast<std::uint32_t>(n));
  std::fill(header_.begin() + 24, header_.end(), 0);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), header_.begin() + 24);
  WriteFileHeader();
  return true;
}

std::string CRSData::GetDescription() {
  RequireMode(kRead);
  std::uint8_t header[kStateHeaderSize];
  ReadHeader(header);
  const std::uint32_t n = Le32(header + 20);
  // Lengths above 100 are rejected, so the string never reaches past byte 124 of the header (24 +
  // 100).
  if (n > kMaxDescription)
    Fail(kRSBadHeader);
  return std::string(reinterpret_cast<const char*>(header + 24), n);
}

bool CRSData::BeginSection(const StateGuid& guid) {
  if (sectionPosition_ >= 0)
    EndSection();
  if (fd_ < 0)
    Fail(mode_ == kWrite ? kRSWriteFailed : kRSShortRead);
  const StateGuid magic = StateMagic();
  if (mode_ == kWrite) {
    std::uint8_t header[kSectionHeaderSize] = {};
    std::copy(magic.bytes.begin(), magic.bytes.end(), header);
    std::copy(guid.bytes.begin(), guid.bytes.end(), header + 16);
    // A section goes at the current end, never before byte 124, and its length stays 0 until
    // EndSection patches it.
    const std::uint64_t at = std::max<std::uint64_t>(fileSize_, kStateHeaderSize);
    if (!PwriteAll(header, sizeof header, at))
      Fail(kRSWriteFailed);
    sectionPosition_ = static_cast<std::int64_t>(at);
    fileSize_ = at + kSectionHeaderSize;
    sectionGuid_ = guid;
    sectionLength_ = 0;
    bufferFill_ = 0;
    return true;
  }
  // Reader: every header on the way must carry the magic, and every skipped length must stay inside
  // the file; anything else is a corrupt file, not a jump to wherever the bytes point.
  std::uint64_t at = kStateHeaderSize;
  for (;;) {
    std::uint8_t header[kSectionHeaderSize];
    std::size_t got = 0;
    if (!PreadAll(header, sizeof header, at, got))
      Fail(kRSShortRead);
    // Zero bytes at a header position means the walk reached the file's end exactly, without a
    // match.
    if (got == 0)
      Fail(kRSSectionNotFound);
    if (got != sizeof header || !std::equal(magic.bytes.begin(), magic.bytes.end(), header))
      Fail(kRSShortRead);
    const std::uint32_t length = Le32(header + 32);
    // For example, a section at 124 with length 1000 gives next = 124 + 36 + 1000 = 1160; a next
    // beyond the file's length is treated as corruption.
    const std::uint64_t next = at + kSectionHeaderSize + length;
    if (next > fileSize_)
      Fail(kRSShortRead);
    if (std::equal(guid.bytes.begin(), guid.bytes.end(), header + 16)) {
      sectionPosition_ = static_cast<std::int64_t>(at);
      sectionLength_ = length;
      sectionConsumed_ = 0;
      sectionGuid_ = guid;
      bufferFill_ = 0;
      bufferPosition_ = 0;
      ClearChunkState();
      return true;
    }
    at = next;
  }
}

std::uint32_t CRSData::EndSection() {
  if (sectionPosition_ < 0)
    return 1;
  if (mode_ == kWrite && fd_ >= 0) {
    // Flushed first so that the patched length includes the buffered data.
    Flush();
    std::uint8_t length[4];
    PutLe32(length, sectionLength_);
    if (!PwriteAll(length, sizeof length, static_cast<std::uint64_t>(sectionPosition_) + 32))
      Fail(kRSWriteFailed);
  }
  sectionPosition_ = -1;
  sectionLength_ = 0;
  sectionConsumed_ = 0;
  bufferFill_ = 0;
  bufferPosition_ = 0;
  ClearChunkState();
  return 1;
}

std::uint32_t CRSData::GetSectionLength() {
  RequireSection();
  return sectionLength_;
}

void CRSData::WriteStored(const void* bytes, std::size_t n) {
  // Written as a subtraction so the check cannot itself overflow; with 0xFFFFFF00 bytes already
  // stored, at most 255 more fit.
  if (n > 0xFFFFFFFFu - sectionLength_)
    Fail(kRSWriteFailed);  // the section's length field cannot hold more
  if (!PwriteAll(bytes, n, fileSize_))
    Fail(kRSWriteFailed);
  fileSize_ += n;
  sectionLength_ += static_cast<std::uint32_t>(n);
}

void CRSData::ReadStored(void* buffer, std::size_t n) {
  // A request must fit in the section's unread bytes, so no read runs into the next section's
  // header.
  if (n > sectionLength_ - sectionConsumed_)
    Fail(kRSShortRead);
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (n > 0) {
    if (bufferPosition_ == bufferFill_) {
      // Refill from the section's unread stored bytes, never beyond them.
      const std::uint32_t unread = sectionLength_ - sectionConsumed_;
      // The read-ahead holds at most 524288 bytes, and never more than the section has left.
      const std::size_t want = std::min<std::size_t>(kBufferSize, unread);
      if (buffer_.size() < want)
        buffer_.resize(want);  // small sections never cost the whole buffer
      std::size_t got = 0;
      const std::uint64_t offset =
          static_cast<std::uint64_t>(sectionPosition_) + kSectionHeaderSize + sectionConsumed_;
      // Getting no bytes while stored bytes are still unread means the file ended early.
      if (!PreadAll(buffer_.data(), want, offset, got) || got == 0)
        Fail(kRSShortRead);
      bufferFill_ = got;
      bufferPosition_ = 0;
    }
    const std::size_t take = std::min(n, bufferFill_ - bufferPosition_);
    std::memcpy(out, buffer_.data() + bufferPosition_, take);
    bufferPosition_ += take;
    sectionConsumed_ += static_cast<std::uint32_t>(take);
    out += take;
    n -= take;
  }
}

void CRSData::ReadBytes(void* buffer, std::size_t n) {
  RequireMode(kRead);
  RequireSection();
  ReadStored(buffer, n);
}

void CRSData::WriteBytes(const void* bytes, std::size_t n) {
  RequireMode(kWrite);
  RequireSection();
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (n > 0) {
    // The buffer grows by doubling up to kBufferSize and is flushed whenever it is full, so at
    // most 524288 bytes are ever pending.
    const std::size_t take = std::min(n, kBufferSize - bufferFill_);
    if (buffer_.size() < bufferFill_ + take)
      buffer_.resize(std::min(kBufferSize, std::max(2 * buffer_.size(), bufferFill_ + take)));
    std::memcpy(buffer_.data() + bufferFill_, p, take);
    bufferFill_ += take;
    p += take;
    n -= take;
    if (bufferFill_ == kBufferSize)
      Flush();
  }
}

bool CRSData::Flush() {
  if (bufferFill_ == 0)
    return true;
  WriteStored(buffer_.data(), bufferFill_);
  bufferFill_ = 0;
  return true;
}

// Splits the pending bytes into kPieceSize pieces and compresses each piece on its own; a piece is
// stored compressed only when that makes it shorter, otherwise it is stored raw.
bool CRSDataEx::Flush() {
  if (bufferFill_ == 0)
    return true;
  std::uint8_t out[kCompressCapacity + 2];
  for (std::size_t at = 0; at < bufferFill_; at += kPieceSize) {
    const std::size_t n = std::min(kPieceSize, bufferFill_ - at);
    const std::size_t packed = CompressPiece(compressor_, buffer_.data() + at, n, out + 2);
    const bool compressed = packed < n;
    const std::size_t stored = compressed ? packed : n;
    // The low 12 bits hold the stored length minus 1, and bit 15 flags compression; 4096 raw bytes
    // give 0x0FFF, and 1000 compressed bytes give 999 | 0x8000 = 0x83E7.
    const auto h = static_cast<std::uint16_t>((stored - 1) | (compressed ? 0x8000u : 0u));
    out[0] = static_cast<std::uint8_t>(h);
    out[1] = static_cast<std::uint8_t>(h >> 8);
    if (!compressed)
      std::memcpy(out + 2, buffer_.data() + at, n);
    WriteStored(out, stored + 2);
  }
  bufferFill_ = 0;
  return true;
}

void CRSDataEx::ClearChunkState() {
  chunkLength_ = 0;
  chunkConsumed_ = 0;
}

void CRSDataEx::TakeChunk() {
  // Asking for a chunk past the section's stored data means the file is truncated.
  if (SectionExhausted())
    Fail(kRSShortRead);
  std::uint8_t h2[2];
  ReadStored(h2, sizeof h2);
  const auto h = static_cast<std::uint16_t>(h2[0] | h2[1] << 8);
  // Bits 12..14 are never written; a chunk that has them is not one of ours.
  if (h & 0x7000)
    Fail(kRSShortRead);
  // The 12-bit field plus 1 gives a stored length from 1 to 4096.
  const std::size_t stored = (h & 0x0FFFu) + 1;
  std::uint8_t data[kPieceSize];
  ReadStored(data, stored);
  if (h & 0x8000) {
    const std::ptrdiff_t n = ExpandChunk(decompressor_, data, stored, chunk_.data());
    // A negative result means the data does not inflate.
    if (n < 0)
      Fail(kRSShortRead);
    chunkLength_ = static_cast<std::size_t>(n);
  } else {
    std::memcpy(chunk_.data(), data, stored);
    chunkLength_ = stored;
  }
  chunkConsumed_ = 0;
  expandedTotal_ += chunkLength_;
  // The running total since OpenFile is capped by ExpansionBudget; a 1 MiB file may expand to 20
  // MiB plus 16 MiB, that is 36 MiB, before kRSBadRecord.
  if (expandedTotal_ > ExpansionBudget(FileSize()))
    Fail(kRSBadRecord);
}

// Serves bytes from expanded chunks rather than the raw stored bytes, taking a new chunk whenever
// the current one is used up, so a single request can span several chunks.
void CRSDataEx::ReadBytes(void* buffer, std::size_t n) {
  RequireMode(kRead);
  RequireSection();
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (n > 0) {
    if (chunkConsumed_ == chunkLength_)
      TakeChunk();
    const std::size_t take = std::min(n, chunkLength_ - chunkConsumed_);
    std::memcpy(out, chunk_.data() + chunkConsumed_, take);
    chunkConsumed_ += take;
    out += take;
    n -= take;
  }
}

}  // namespace korvex
