// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 of bytes in memory as lowercase hex, through OpenSSL: the tests compare recovered files with
// the digests the fixture scripts list (sha256sum's output).
#pragma once

#include <openssl/sha.h>

#include <string>
#include <string_view>

namespace korvex::test {

inline std::string Sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

}  // namespace korvex::test
