// SPDX-License-Identifier: GPL-3.0-or-later
// The save of a found tree: RecoverJob writes every checked file of the tree below "Recovered Files" in
// a folder the user chose, recreating the found folders with safe, unique names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "model/file_condition.h"
#include "output/file_recover_callback.h"

namespace korvex {

class CFileNode;
class IDevice;
class IMessagePump;

// One file the job handled, for reports: path relative to the output folder ("" when no file could
// be created), its name as found (made safe), size, first source sector, result code, and what the
// saved file is worth.
struct RecoveredFileRecord {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t startSector = 0;
  std::uint32_t result = kFailed;
  ConditionReport condition;
  CFileNode* node = nullptr;  // the found file, in the job's tree
  int error = 0;              // for a failed file, the errno that failed it when one did
};

// One save of the checked files of a found tree.
class RecoverJob {
 public:
  static constexpr const char* kOutputFolderName = "Recovered Files";
  static constexpr const char* kAbnormalFolderName = "path abnormal file";

  RecoverJob(IFileRecoverCallback* callback, IDevice* device, CFileNode* root, std::string targetFolder)
      : callback_(callback), device_(device), root_(root), targetFolder_(std::move(targetFolder)) {}

  // Runs the job on a worker thread and waits through `pump` (blocking when null; on the calling
  // thread when no worker can be made). 1 when the root was
  // checked and the walk ran, 0 when nothing was checked or the target folder could not be made.
  std::uint32_t Start(IMessagePump* pump = nullptr);
  // The same on the calling thread.
  std::uint32_t Run();

  // The full path of the output folder (valid after a run that returned 1).
  const std::string& OutputFolder() const { return outputFolder_; }
  // True when the walk ended because the callback cancelled.
  bool Cancelled() const { return cancelled_; }
  // True when the walk stopped because the output's file system was full (ENOSPC, or the quota): the
  // file being written was removed and none came after it.
  bool DiskFull() const { return diskFull_; }
  const std::vector<RecoveredFileRecord>& Records() const { return records_; }
  std::uint64_t UnreadableSectors() const { return unreadableSectors_; }

  // Creates a new file for `name` in `parent`: the name itself, else "%s_%03d%s" of its stem, 0 to 999,
  // and its extension; when the folder cannot hold it (missing, name too long), the same in the
  // abnormal-path folder of the output folder. False when every name is taken or another error occurs.
  bool CreateTargetFile(const std::string& parent, const std::string& name, std::string& made);
  // The same in the open folder `parent` (-1 when it could not be made): the new file's descriptor
  // with its name in `made` and `abnormal` telling whether it lies in the abnormal-path folder, or minus
  // the errno of the failure.
  int CreateTargetFile(int parent, const std::string& name, std::string& made, bool& abnormal);
  // Moves the whole file `written` of the open folder `folder` to the first free name for `name` there
  // (as CreateTargetFile numbers them), or into the abnormal-path folder when the folder cannot hold
  // the name (`abnormal` then set): 0 with the name in `made`, or the errno of the failure.
  int PlaceTargetFile(int folder, const std::string& written, const std::string& name, std::string& made,
                      bool& abnormal);

 private:
  void Walk();
  // The abnormal-path folder, made the first time it is needed: its descriptor, or minus the errno.
  int AbnormalFolder();

  IFileRecoverCallback* callback_;
  IDevice* device_;
  CFileNode* root_;
  std::string targetFolder_;
  std::string outputFolder_;
  // The output folder and the abnormal-path folder, open while a job runs; every file and folder is
  // made through them, so no link planted along the paths is followed.
  UniqueFd outputFd_;
  UniqueFd abnormalFolder_;
  std::string abnormalName_ = kAbnormalFolderName;
  bool cancelled_ = false;
  bool diskFull_ = false;
  std::vector<RecoveredFileRecord> records_;
  std::uint64_t unreadableSectors_ = 0;
};

}  // namespace korvex
