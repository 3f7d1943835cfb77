// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery-state streams: a file of a 124-byte header (magic, format, description) and sections,
// each a 36-byte header (magic, GUID, u32 data length) and its data stored as chunks of at most 4,096
// bytes, each compressed on its own when that makes it shorter. CRSData holds the file and the
// sections; CRSDataEx adds the chunk layer and is the stream every reader and writer uses. Every error
// throws a CRSException with its code. One object serves one save or one load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/byte_stream.h"
#include "state/compression.h"

namespace korvex {

// Error codes of the state streams.
enum RSError : std::uint32_t {
  kRSBadHeader = 2,    // not a state file, a format outside 1..2, a description above 100 bytes
  kRSWrongMode = 3,    // a read on the writer or a write on the reader
  kRSShortRead = 5,    // truncated or corrupt data: a short read, a chunk past its section or not inflating
  kRSWriteFailed = 6,  // a write, flush or rename failed, or no file is open
  kRSSectionNotFound = 7,
  kRSNoSection = 8,
  kRSBadRecord = 9,    // a record's content is impossible: a count, a kind, a sector outside the device
  kRSWrongDrive = 10,  // the saved drive is not present exactly once, or its geometry differs
  kRSCancelled = 11,   // a save was cancelled before it was complete
};

class CRSException : public IRSException {
 public:
  explicit CRSException(std::uint32_t code) : code_(code) {}
  const char* what() const noexcept override;
  std::uint32_t Code() const { return code_; }

 private:
  std::uint32_t code_;
};

// A GUID in its stored form: the first three fields little-endian, then eight bytes as written.
struct StateGuid {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const StateGuid&, const StateGuid&) = default;
};
StateGuid MakeStateGuid(std::uint32_t a, std::uint16_t b, std::uint16_t c, std::array<std::uint8_t, 8> d);

inline constexpr std::size_t kStateHeaderSize = 124;
inline constexpr std::size_t kSectionHeaderSize = 36;
inline constexpr std::size_t kMaxDescription = 100;
inline constexpr std::uint32_t kStateFormat = 2;
// The file magic, 2CB3F4EA-3305-3AB6-F4A8-145A233953B1.
StateGuid StateMagic();

class IRSData : public IByteStream {
 public:
  // Reads 124 bytes at the file's start: true for the magic and a format of 1 or 2.
  virtual bool IsValidFile() = 0;
  virtual bool OpenFile(const std::string& path, bool create) = 0;
  virtual std::uint32_t CloseFile() = 0;
  virtual bool WriteHeader(const std::uint8_t* header) = 0;
  virtual bool ReadHeader(std::uint8_t* header) = 0;
  virtual std::uint32_t GetFormat() = 0;
  virtual bool SetFormat(std::uint32_t format) = 0;
  virtual bool SetDescription(std::string_view text) = 0;
  virtual std::string GetDescription() = 0;
  virtual bool BeginSection(const StateGuid& guid) = 0;
  virtual std::uint32_t EndSection() = 0;
  virtual std::uint32_t GetSectionLength() = 0;
};

class CRSData : public IRSData {
 public:
  static constexpr std::size_t kBufferSize = 524288;
  enum Mode { kRead = 0, kWrite = 1 };

  explicit CRSData(Mode mode);
  ~CRSData() override;
  CRSData(const CRSData&) = delete;
  CRSData& operator=(const CRSData&) = delete;

  bool IsValidFile() override;
  // Reader: opens an existing file. Writer: `create` makes or truncates it, else opens or makes it.
  // Never follows a symbolic link. Clears the error and every section state of an earlier file.
  bool OpenFile(const std::string& path, bool create) override;
  // Writer: a new temporary file (mode 0600, made exclusively) in the folder of `path`, which
  // CommitFile renames over `path`; the earlier file at `path` stays intact until then.
  bool OpenReplacement(const std::string& path);
  // Writer: ends the open section, writes everything out, syncs the file and renames the temporary
  // file over its target. Throws error 6 when any step fails (the temporary file is then removed).
  void CommitFile();
  // Closes the file; a temporary file that was not committed is removed.
  std::uint32_t CloseFile() override;
  bool WriteHeader(const std::uint8_t* header) override;
  bool ReadHeader(std::uint8_t* header) override;
  std::uint32_t GetFormat() override;
  bool SetFormat(std::uint32_t format) override;
  bool SetDescription(std::string_view text) override;
  std::string GetDescription() override;
  bool BeginSection(const StateGuid& guid) override;
  std::uint32_t EndSection() override;
  std::uint32_t GetSectionLength() override;
  void ReadBytes(void* buffer, std::size_t n) override;
  void WriteBytes(const void* bytes, std::size_t n) override;
  virtual bool Flush();

  std::uint32_t LastError() const { return error_; }
  std::uint64_t FileSize() const { return fileSize_; }

 protected:
  [[noreturn]] void Fail(std::uint32_t code);
  void RequireMode(Mode mode);
  void RequireSection();
  // The section's stored bytes: appended at the file's end (writer), consumed in order (reader).
  void WriteStored(const void* bytes, std::size_t n);
  void ReadStored(void* buffer, std::size_t n);
  bool SectionExhausted() const { return sectionConsumed_ >= sectionLength_; }
  virtual void ClearChunkState() {}

  std::uint64_t expandedTotal_ = 0;   // section data a reader has expanded since OpenFile
  std::vector<std::uint8_t> buffer_;  // writer: pending section data; reader: stored bytes read ahead
  std::size_t bufferFill_ = 0;
  std::size_t bufferPosition_ = 0;

 private:
  bool PreadAll(void* buffer, std::size_t n, std::uint64_t offset, std::size_t& got);
  bool PwriteAll(const void* bytes, std::size_t n, std::uint64_t offset);
  void WriteFileHeader();

  Mode mode_;
  int fd_ = -1;
  std::string temporaryPath_;
  std::string targetPath_;
  std::uint32_t error_ = 0;
  std::array<std::uint8_t, kStateHeaderSize> header_{};
  bool headerWritten_ = false;
  std::uint64_t fileSize_ = 0;  // reader: the file's length; writer: where the next bytes go
  std::int64_t sectionPosition_ = -1;
  std::uint32_t sectionLength_ = 0;
  std::uint32_t sectionConsumed_ = 0;
  StateGuid sectionGuid_;
};

class CRSDataEx : public CRSData {
 public:
  explicit CRSDataEx(Mode mode) : CRSData(mode) {}

  void ReadBytes(void* buffer, std::size_t n) override;
  bool Flush() override;

  // The most section data a load may expand to, against the file's length: a small state file can
  // never make a huge one in memory.
  static std::uint64_t ExpansionBudget(std::uint64_t fileSize) { return fileSize * 20 + (16u << 20); }

 protected:
  void ClearChunkState() override;

 private:
  void TakeChunk();

  CZlibCompressor compressor_;
  czlibdecompressor decompressor_;
  std::array<std::uint8_t, kPieceSize> chunk_{};
  std::size_t chunkLength_ = 0;
  std::size_t chunkConsumed_ = 0;
};

}  // namespace korvex
