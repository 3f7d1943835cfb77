// SPDX-License-Identifier: GPL-3.0-or-later
#include "carving/custom_header_manage.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "common/text.h"
#include "model/file_type_catalogue.h"

namespace korvex {

namespace {

// The size > 4 test rejects a file named only ".fhs"; "A.FHS" and "a.fhs" both count as scripts.
bool IsScriptName(const std::string& name) {
  return name.size() > 4 && EqualIgnoringAsciiCase(std::string_view(name).substr(name.size() - 4), ".fhs");
}

}  // namespace

bool CCustomHeaderManage::Load(const std::string& folder) {
  // Everything is cleared first, so a listing that fails leaves an empty set with only
  // folderError_ telling why.
  headers_.clear();
  problems_.clear();
  folderError_.clear();
  for (auto& bucket : byFirstByte_)
    bucket.clear();

  std::error_code error;
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(folder, error);
  if (error) {
    folderError_ = error.message();
    return false;
  }
  // increment(error) sets error instead of throwing. An error partway through the listing drops
  // the whole folder, not just the names after it.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error)
      break;
    const std::string name = it->path().filename().string();
    if (IsScriptName(name))
      names.push_back(name);
  }
  if (error) {
    folderError_ = error.message();
    return false;
  }
  // Directory order is arbitrary: the names' byte order makes the order of trial and the type ids
  // the same on every run.
  std::sort(names.begin(), names.end());

  // Because the names are sorted, when two scripts give the same type name, the one whose file
  // name sorts first keeps it. The other gets a problem that names the first.
  std::map<std::string, std::string> claimedBy;  // type name -> the script that claimed it
  for (const std::string& name : names) {
    const std::string path = (std::filesystem::path(folder) / name).string();
    auto header = std::make_unique<CCustomHeader>();
    ScriptProblem problem;
    if (!header->Parse(path, problem)) {
      problems_.push_back(problem);
      continue;
    }
    // The problem points at the FILEINFO line, where the type name was given.
    problem = {path, header->nameLine, "", header->name, ""};
    if (const auto claimed = claimedBy.find(header->name); claimed != claimedBy.end()) {
      problem.what = "type name already claimed";
      problem.expected = "a name that no earlier script uses (" + claimed->second + " uses it)";
      problems_.push_back(problem);
      continue;
    }
    // 0 from the catalogue means that no id is left for a new name.
    header->typeId = FileTypeCatalogue::Instance().ScriptTypeId(header->name);
    if (header->typeId == 0) {
      problem.what = "no free type id";
      problem.expected = "at most 1000 different type names in a run";
      problems_.push_back(problem);
      continue;
    }
    claimedBy.emplace(header->name, name);
    Keep(std::move(header));
  }
  // This returns true even when every script had a problem; only a listing error returns false.
  return true;
}

// There are no name or type-id checks here: headers are indexed as given, and problems_ and
// folderError_ are left as they are.
void CCustomHeaderManage::Adopt(std::vector<CCustomHeader> headers) {
  headers_.clear();
  for (auto& bucket : byFirstByte_)
    bucket.clear();
  for (CCustomHeader& header : headers)
    Keep(std::make_unique<CCustomHeader>(std::move(header)));
}

void CCustomHeaderManage::Keep(std::unique_ptr<CCustomHeader> header) {
  const CCustomHeader* kept = header.get();
  // headers_ owns each header through a unique_ptr, so the raw pointers in the buckets stay valid
  // as the vector grows.
  headers_.push_back(std::move(header));
  // Buckets are filled in list order, so the first match in a bucket is the first match of all.
  const auto atZero = std::find_if(kept->signatures.begin(), kept->signatures.end(),
                                   [](const ScriptSignature& s) { return s.offset == 0; });
  // Only the first signature at offset 0 picks the bucket. Its first byte always exists, since a
  // pattern has 1 to 16 bytes.
  if (atZero != kept->signatures.end()) {
    byFirstByte_[atZero->bytes[0]].push_back(kept);
    return;
  }
  // A script with no pattern at offset 0 can match a sector whatever its first byte, so it joins
  // all 256 buckets.
  for (auto& bucket : byFirstByte_)
    bucket.push_back(kept);
}

bool CCustomHeaderManage::Accepts(const CCustomHeader& header, const std::uint8_t* sector) {
  if (!header.Match(sector))
    return false;
  // A size read from the header that is 0 or too large tells that this is not such a file.
  return header.size.kind != ScriptSizeRule::Kind::kField || header.HeaderSize(sector) != 0;
}

const CCustomHeader* CCustomHeaderManage::Match(const std::uint8_t* sector) const {
  // For example, a sector starting with 0x50 asks only the scripts in bucket 0x50, in load order.
  for (const CCustomHeader* header : byFirstByte_[sector[0]]) {
    if (Accepts(*header, sector))
      return header;
  }
  return nullptr;
}

const CCustomHeader* CCustomHeaderManage::MatchPlain(const std::uint8_t* sector) const {
  for (const auto& header : headers_) {
    if (Accepts(*header, sector))
      return header.get();
  }
  return nullptr;
}

// A linear search that returns the first header with the id.
const CCustomHeader* CCustomHeaderManage::ByType(std::uint32_t typeId) const {
  for (const auto& header : headers_) {
    if (header->typeId == typeId)
      return header.get();
  }
  return nullptr;
}

}  // namespace korvex
