// SPDX-License-Identifier: GPL-3.0-or-later
// Access to the unpacked fixture images of tests/data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::test {

inline std::string FixturePath(const std::string& relative) {
  return std::string(KORVEX_TEST_DATA_DIR) + "/" + relative;
}

// The fixture's bytes, or its first `limit` bytes.
inline std::vector<std::uint8_t> ReadFixture(const std::string& relative, std::size_t limit = SIZE_MAX) {
  std::ifstream in(FixturePath(relative), std::ios::binary | std::ios::ate);
  if (!in)
    throw std::runtime_error("missing fixture " + relative);
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(static_cast<std::size_t>(in.tellg()), limit));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Every byte of the file at `path` (none when it cannot be read).
inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes tests/fixtures/make_fat_images.sh and make_lost_partitions.sh give their files: the text
// "S korvex fixture data S" repeated (as `yes` prints it, without line ends), cut to `size`.
inline std::string FixturePayload(std::size_t size, char seed) {
  const std::string unit = std::string(1, seed) + " korvex fixture data " + seed;
  std::string s;
  while (s.size() < size)
    s += unit;
  return s.substr(0, size);
}

}  // namespace korvex::test
