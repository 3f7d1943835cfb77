// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/compression.h"

#include <zlib.h>

#include <cstring>

namespace korvex {

CZlibCompressor::CZlibCompressor() = default;

CZlibCompressor::~CZlibCompressor() {
  End();
}

// End comes first so a repeated Init releases the previous stream; a level above 9 is refused with
// Z_STREAM_ERROR before anything is allocated.
std::int32_t CZlibCompressor::Init(std::int32_t level, std::uint32_t /*reserved*/) {
  End();
  if (level > 9)
    return Z_STREAM_ERROR;
  stream_ = std::make_unique<z_stream_s>();
  // Null zalloc, zfree and opaque make zlib use its default allocator.
  std::memset(stream_.get(), 0, sizeof(z_stream_s));
  const int result = deflateInit(stream_.get(), level);
  initialised_ = result == Z_OK;
  // A failed set-up drops the stream, so the setters and getters act as on a fresh object.
  if (!initialised_)
    stream_.reset();
  return result;
}

std::int32_t CZlibCompressor::End() {
  if (!stream_)
    return Z_OK;
  const int result = initialised_ ? deflateEnd(stream_.get()) : Z_OK;
  stream_.reset();
  initialised_ = false;
  return result;
}

bool CZlibCompressor::Reset() {
  return initialised_ && deflateReset(stream_.get()) == Z_OK;
}

std::int32_t CZlibCompressor::Run(bool finish) {
  return initialised_ ? deflate(stream_.get(), finish ? Z_FINISH : Z_NO_FLUSH) : Z_STREAM_ERROR;
}

void CZlibCompressor::SetInput(const std::uint8_t* bytes, std::uint32_t count) {
  if (!stream_)
    return;
  stream_->next_in = const_cast<Bytef*>(bytes);
  stream_->avail_in = count;
}

void CZlibCompressor::SetOutput(std::uint8_t* bytes, std::uint32_t capacity) {
  if (!stream_)
    return;
  stream_->next_out = bytes;
  stream_->avail_out = capacity;
}

std::uint8_t* CZlibCompressor::GetOutputPointer() {
  return stream_ ? stream_->next_out : nullptr;
}
std::uint32_t CZlibCompressor::GetInputLeft() {
  return stream_ ? stream_->avail_in : 0;
}
std::uint32_t CZlibCompressor::GetOutputLeft() {
  return stream_ ? stream_->avail_out : 0;
}

// The cases are zlib's negative results, Z_VERSION_ERROR to Z_STREAM_ERROR; any other code,
// Z_ERRNO included, gives the last text.
const char* CZlibCompressor::GetErrorText(std::int32_t code) {
  switch (code) {
    case -6:
      return "version error";
    case -5:
      return "buffer error - bad call";
    case -4:
      return "not enough memory";
    case -3:
      return "data error";
    case -2:
      return "invalid stream - bad call";
    default:
      return "unknown error";
  }
}

// The stream exists from construction on, so the decompressor's setters and getters need no null
// check.
czlibdecompressor::czlibdecompressor() : stream_(std::make_unique<z_stream_s>()) {
  std::memset(stream_.get(), 0, sizeof(z_stream_s));
}

czlibdecompressor::~czlibdecompressor() {
  End();
}

std::int32_t czlibdecompressor::Init(std::int32_t /*ignored*/) {
  End();
  std::memset(stream_.get(), 0, sizeof(z_stream_s));
  const int result = inflateInit(stream_.get());
  initialised_ = result == Z_OK;
  return result;
}

void czlibdecompressor::SetInput(const std::uint8_t* bytes, std::uint32_t count) {
  stream_->next_in = const_cast<Bytef*>(bytes);
  stream_->avail_in = count;
}

void czlibdecompressor::SetOutput(std::uint8_t* bytes, std::uint32_t capacity) {
  stream_->next_out = bytes;
  stream_->avail_out = capacity;
}

std::uint32_t czlibdecompressor::GetOutputLeft() {
  return stream_->avail_out;
}
std::uint32_t czlibdecompressor::GetInputLeft() const {
  return stream_->avail_in;
}

// Z_FINISH asks for the whole stream in one call; output too small for it gives Z_BUF_ERROR
// instead of Z_STREAM_END.
std::int32_t czlibdecompressor::Run() {
  return initialised_ ? inflate(stream_.get(), Z_FINISH) : Z_STREAM_ERROR;
}

// The flag is cleared first, so a second End returns Z_OK without calling inflateEnd again.
std::int32_t czlibdecompressor::End() {
  if (!initialised_)
    return Z_OK;
  initialised_ = false;
  return inflateEnd(stream_.get());
}

bool czlibdecompressor::Reset() {
  return initialised_ && inflateReset(stream_.get()) == Z_OK;
}

std::size_t CompressPiece(CZlibCompressor& codec, const std::uint8_t* piece, std::size_t n,
                          std::uint8_t* output) {
  auto stored = [&] {
    std::memcpy(output, piece, n);
    return n;
  };
  // A piece over 4,096 bytes is copied unchanged without setting up the codec.
  if (n > kPieceSize)
    return stored();
  // First use sets deflate up at level 5; later pieces reset it, so each piece becomes its own
  // stream with header and trailer.
  const bool ready = codec.IsInitialised() ? codec.Reset() : codec.Init(kStateCompressionLevel, 0) == Z_OK;
  if (!ready)
    return stored();
  codec.SetInput(piece, static_cast<std::uint32_t>(n));
  codec.SetOutput(output, static_cast<std::uint32_t>(kCompressCapacity));
  // The whole piece and the capacity are handed over at once, so one finishing call completes it.
  if (codec.Run(true) != Z_STREAM_END) {
    codec.End();  // the stream is in an unknown state: set it up afresh next time
    return stored();
  }
  // Example: a 4,096-byte piece that deflates to 1,200 bytes leaves 6,990 of 8,190 free, giving
  // 1,200.
  return kCompressCapacity - codec.GetOutputLeft();
}

std::ptrdiff_t ExpandChunk(czlibdecompressor& codec, const std::uint8_t* data, std::size_t m,
                           std::uint8_t* output) {
  // Empty input and chunks longer than the compressed capacity are refused before the codec is
  // touched.
  if (m == 0 || m > kCompressCapacity)
    return -1;
  const bool ready = codec.IsInitialised() ? codec.Reset() : codec.Init(0) == Z_OK;
  if (!ready)
    return -1;
  codec.SetInput(data, static_cast<std::uint32_t>(m));
  codec.SetOutput(output, static_cast<std::uint32_t>(kPieceSize));
  const std::int32_t result = codec.Run();
  // Unread input after the stream's end counts as corruption, as does a stream the output cannot
  // hold.
  if (result != Z_STREAM_END || codec.GetInputLeft() != 0) {
    codec.End();
    return -1;
  }
  // Example: a chunk expanding to a full piece leaves no output free, giving 4,096.
  return static_cast<std::ptrdiff_t>(kPieceSize - codec.GetOutputLeft());
}

}  // namespace korvex
