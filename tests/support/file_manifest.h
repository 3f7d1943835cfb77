// SPDX-License-Identifier: GPL-3.0-or-later
// The lists that some fixture scripts write beside an image (IMAGE.files): one line per file, kind
// ("file", "deleted", …), size, digest of the content, path, separated by tabs.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fixtures.h"

namespace korvex::test {

struct ManifestEntry {
  std::string kind;
  std::uint64_t size = 0;
  std::string digest;
};

// The files ("file" and "deleted" lines) of `image`'s list, by path.
inline std::map<std::string, ManifestEntry> ReadFileManifest(const std::string& image) {
  std::ifstream in(FixturePath(image + ".files"));
  std::map<std::string, ManifestEntry> items;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    ManifestEntry e;
    std::string size, path;
    std::getline(fields, e.kind, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, e.digest, '\t');
    std::getline(fields, path);
    e.size = std::stoull(size);
    if (e.kind == "file" || e.kind == "deleted")
      items[path] = e;
  }
  return items;
}

}  // namespace korvex::test
