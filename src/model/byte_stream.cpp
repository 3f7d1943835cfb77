// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/byte_stream.h"

#include <cstring>

namespace korvex {

namespace {

// Writes the value's bytes lowest first, whatever the host's byte order: byte i is the value
// shifted right by 8·i, so 0x1234 is written as 0x34, 0x12.
template <typename T>
void WriteLe(IByteStream& stream, T value) {
  std::uint8_t bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  stream.WriteBytes(bytes, sizeof bytes);
}

// The inverse of WriteLe: the first byte read ends up lowest in the value.
template <typename T>
T ReadLe(IByteStream& stream) {
  std::uint8_t bytes[sizeof(T)];
  stream.ReadBytes(bytes, sizeof bytes);
  T value = 0;
  // Walks from the last byte down to byte 0, shifting each earlier byte in below the later ones.
  for (std::size_t i = sizeof(T); i-- > 0;)
    value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

}  // namespace

void WriteU16(IByteStream& stream, std::uint16_t value) {
  WriteLe(stream, value);
}
void WriteU32(IByteStream& stream, std::uint32_t value) {
  WriteLe(stream, value);
}
void WriteU64(IByteStream& stream, std::uint64_t value) {
  WriteLe(stream, value);
}
std::uint16_t ReadU16(IByteStream& stream) {
  return ReadLe<std::uint16_t>(stream);
}
std::uint32_t ReadU32(IByteStream& stream) {
  return ReadLe<std::uint32_t>(stream);
}
std::uint64_t ReadU64(IByteStream& stream) {
  return ReadLe<std::uint64_t>(stream);
}

// Throws when fewer than n bytes remain, before the read position moves.
void CMemoryByteStream::ReadBytes(void* buffer, std::size_t n) {
  if (n > Remaining())
    throw IRSException();
  if (n != 0)
    std::memcpy(buffer, bytes_.data() + readPosition_, n);
  readPosition_ += n;
}

// Appends to the end; the read position stays where it was.
void CMemoryByteStream::WriteBytes(const void* bytes, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  bytes_.insert(bytes_.end(), p, p + n);
}

}  // namespace korvex
