// SPDX-License-Identifier: GPL-3.0-or-later
// The codecs through which recovery-state chunks are compressed: ICompressor and IDecompressor, their
// zlib implementations, and the two steps the state streams use, one piece (at most 4,096 bytes) at a
// time. Every piece is a complete zlib stream (level 5, 15-bit window, zlib header and Adler-32
// trailer), so any chunk expands without the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct z_stream_s;

namespace korvex {

class ICompressor {
 public:
  virtual ~ICompressor() = default;
  // Sets up deflate at `level` (-1 means 6; above 9 gives -2); zlib's result, -4 without memory.
  virtual std::int32_t Init(std::int32_t level, std::uint32_t reserved) = 0;
  virtual std::int32_t End() = 0;
  virtual std::int32_t Run(bool finish) = 0;
  virtual void SetInput(const std::uint8_t* bytes, std::uint32_t count) = 0;
  virtual void SetOutput(std::uint8_t* bytes, std::uint32_t capacity) = 0;
  virtual std::uint8_t* GetOutputPointer() = 0;
  virtual std::uint32_t GetInputLeft() = 0;
  virtual std::uint32_t GetOutputLeft() = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetErrorText(std::int32_t code) = 0;
};

class IDecompressor {
 public:
  virtual ~IDecompressor() = default;
  virtual std::int32_t Init(std::int32_t ignored) = 0;
  virtual void SetInput(const std::uint8_t* bytes, std::uint32_t count) = 0;
  virtual void SetOutput(std::uint8_t* bytes, std::uint32_t capacity) = 0;
  virtual std::uint32_t GetOutputLeft() = 0;
  virtual std::int32_t Run() = 0;
  virtual std::int32_t End() = 0;
};

class CZlibCompressor : public ICompressor {
 public:
  CZlibCompressor();
  ~CZlibCompressor() override;
  CZlibCompressor(const CZlibCompressor&) = delete;
  CZlibCompressor& operator=(const CZlibCompressor&) = delete;

  std::int32_t Init(std::int32_t level, std::uint32_t reserved) override;
  std::int32_t End() override;
  std::int32_t Run(bool finish) override;
  void SetInput(const std::uint8_t* bytes, std::uint32_t count) override;
  void SetOutput(std::uint8_t* bytes, std::uint32_t capacity) override;
  std::uint8_t* GetOutputPointer() override;
  std::uint32_t GetInputLeft() override;
  std::uint32_t GetOutputLeft() override;
  const char* GetName() override { return "zlib"; }
  const char* GetErrorText(std::int32_t code) override;

  // Readies a set-up stream for the next piece without tearing zlib's state down; false when not set up.
  bool Reset();
  bool IsInitialised() const { return initialised_; }

 private:
  std::unique_ptr<z_stream_s> stream_;
  bool initialised_ = false;
};

class czlibdecompressor : public IDecompressor {
 public:
  czlibdecompressor();
  ~czlibdecompressor() override;
  czlibdecompressor(const czlibdecompressor&) = delete;
  czlibdecompressor& operator=(const czlibdecompressor&) = delete;

  std::int32_t Init(std::int32_t ignored) override;
  void SetInput(const std::uint8_t* bytes, std::uint32_t count) override;
  void SetOutput(std::uint8_t* bytes, std::uint32_t capacity) override;
  std::uint32_t GetOutputLeft() override;
  std::int32_t Run() override;
  std::int32_t End() override;

  bool Reset();
  bool IsInitialised() const { return initialised_; }
  // Input bytes the last Run left unread.
  std::uint32_t GetInputLeft() const;

 private:
  std::unique_ptr<z_stream_s> stream_;
  bool initialised_ = false;
};

inline constexpr std::size_t kPieceSize = 4096;
inline constexpr std::size_t kCompressCapacity = 8190;
inline constexpr std::int32_t kStateCompressionLevel = 5;

// Compresses one piece (n <= 4096) into `output` (8,190 bytes); the compressed length. When
// compression fails the piece is copied unchanged and n is returned, so that the caller stores it.
// The codec is set up on first use and reset between pieces.
std::size_t CompressPiece(CZlibCompressor& codec, const std::uint8_t* piece, std::size_t n,
                          std::uint8_t* output);

// Expands one stored chunk into `output` (4,096 bytes). Only a complete zlib stream that uses every
// input byte and fits the output is a success: the expanded length; anything else gives -1 (a corrupt
// chunk is never passed through as data).
std::ptrdiff_t ExpandChunk(czlibdecompressor& codec, const std::uint8_t* data, std::size_t m,
                           std::uint8_t* output);

}  // namespace korvex
