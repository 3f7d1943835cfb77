// SPDX-License-Identifier: GPL-3.0-or-later
// CustomFileAnalyser: the RAW search's analyser for the user's signature scripts. Every object of a
// registry shares one loaded set of scripts. A match gives the find the script's run-time type id;
// its size comes from the script's FILESIZE rule, else its FILEEND marker, else it runs to the next
// sector that an analyser claims (within a bound), so a script never needs to hide what it matched.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "carving/custom_header_manage.h"
#include "carving/raw_file_analyser.h"

namespace korvex {

// The folder that scans read their scripts from: the one set here, else the application folder's
// "CustomFileScript" folder. Set before a scan, on the thread that runs it.
void SetScriptFolder(std::string folder);
std::string ScriptFolder();

// The scripts of ScriptFolder(), loaded now.
std::shared_ptr<const CCustomHeaderManage> LoadScripts();

class CustomFileAnalyser : public IRawFileAnalyser {
 public:
  // Whether some analyser accepts a sector (512 bytes): where a find without a stated size ends.
  using ClaimProbe = std::function<bool(const std::uint8_t* sector)>;

  CustomFileAnalyser() = default;
  explicit CustomFileAnalyser(std::shared_ptr<const CCustomHeaderManage> scripts)
      : scripts_(std::move(scripts)) {}

  int CheckSignature(const std::uint8_t* sector, CRawFileInfo& info) override;
  int DetermineSize(CRawFileInfo& info, IDevice& device) override;
  const char* GetTypeName() const override { return "CUF"; }
  bool MayAcceptFirstByte(std::uint8_t firstByte) const override {
    return scripts_ && scripts_->MayMatchFirstByte(firstByte);
  }
  bool IsScriptAnalyser() const override { return true; }

  void SetScripts(std::shared_ptr<const CCustomHeaderManage> scripts) { scripts_ = std::move(scripts); }
  const std::shared_ptr<const CCustomHeaderManage>& Scripts() const { return scripts_; }
  void SetClaimProbe(ClaimProbe probe) { probe_ = std::move(probe); }

 private:
  // The size of a find that runs to the next claimed sector, the device's end or `bound`.
  std::uint64_t SizeToNextClaim(const CRawFileInfo& info, IDevice& device, std::uint64_t bound) const;

  std::shared_ptr<const CCustomHeaderManage> scripts_;
  ClaimProbe probe_;
};

}  // namespace korvex
