// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/recover_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/unique_fd.h"
#include "model/data_run_list.h"
#include "model/file_node.h"
#include "output/file_services.h"
#include "output/recovered_file_writer.h"
#include "output/saved_file_check.h"
#include "scan/pumped_work.h"

namespace korvex {

namespace {

// Tries `name`, else "%s_%03d%s" of its stem, 0 to 999, and its extension, with `take(candidate)`
// (0 when taken, EEXIST to try the next, another errno to give up), leaving the name taken in `made`.
// 0, else EEXIST when all 1001 names are taken, or the errno that stopped it.
template <typename Take>
int TakeUniqueName(const std::string& name, std::string& made, Take take) {
  int error = take(name);
  if (error == 0)
    made = name;
  if (error != EEXIST)
    return error;
  const std::size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  // Room for the suffix within the longest name.
  const std::size_t room = kMaxNameBytes > extension.size() + 4 ? kMaxNameBytes - extension.size() - 4 : 0;
  if (stem.size() > room)
    stem.resize(CutAtCharBoundary(stem, room).size());
  char suffix[16];
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(suffix, sizeof suffix, "_%03d", i);
    const std::string candidate = stem + suffix + extension;
    error = take(candidate);
    if (error == 0)
      made = candidate;
    if (error != EEXIST)
      return error;
  }
  return EEXIST;
}

// Creates a new file for `name` in the open folder `folder` under the first free name TakeUniqueName
// gives: its descriptor with the name in `made`, or minus the errno.
int CreateUniqueFile(int folder, const std::string& name, std::string& made) {
  int fd = -1;
  const int error = TakeUniqueName(name, made, [&](const std::string& candidate) {
    fd = CreateNewFileAt(folder, candidate);
    return fd >= 0 ? 0 : -fd;
  });
  return error == 0 ? fd : -error;
}

// The name a file is written under until it is whole: hidden, beside its final name, and short
// enough for any file system that takes the final one.
std::string PartialName(const std::string& name) {
  constexpr std::size_t kKept = 200;
  return "." + std::string(name.size() > kKept ? CutAtCharBoundary(name, kKept) : name) + ".part";
}

// Whether a folder cannot hold a name: missing, or the name too long for it.
bool CannotHold(int error) {
  return error == ENOENT || error == ENAMETOOLONG || error == EBADF;
}

// The errors of a file system that takes no more data.
bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT;
}

}  // namespace

int RecoverJob::AbnormalFolder() {
  // Made once per job, in the output folder.
  if (!abnormalFolder_) {
    abnormalName_ = kAbnormalFolderName;
    abnormalFolder_.Reset(CreateUniqueDirectoryAt(outputFd_.Get(), abnormalName_));
    if (!abnormalFolder_)
      return -(errno ? errno : EIO);
  }
  return abnormalFolder_.Get();
}

int RecoverJob::CreateTargetFile(int parent, const std::string& name, std::string& made, bool& abnormal) {
  abnormal = false;
  const int fd = CreateUniqueFile(parent, name, made);
  if (fd >= 0 || !CannotHold(-fd))
    return fd;
  // The folder cannot hold it: the abnormal-path folder of the output folder.
  const int folder = AbnormalFolder();
  if (folder < 0)
    return folder;
  abnormal = true;
  return CreateUniqueFile(folder, name, made);
}

int RecoverJob::PlaceTargetFile(int folder, const std::string& written, const std::string& name,
                                std::string& made, bool& abnormal) {
  const auto moveTo = [&](int to) {
    return TakeUniqueName(name, made, [&](const std::string& candidate) {
      return RenameNewAt(folder, written, to, candidate);
    });
  };
  const int error = moveTo(folder);
  if (error == 0 || !CannotHold(error) || abnormal)
    return error;
  const int other = AbnormalFolder();
  if (other < 0)
    return -other;
  abnormal = true;
  return moveTo(other);
}

bool RecoverJob::CreateTargetFile(const std::string& parent, const std::string& name, std::string& made) {
  const UniqueFd folder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string madeName;
  bool abnormal = false;
  const UniqueFd fd(CreateTargetFile(folder ? folder.Get() : -1, name, madeName, abnormal));
  if (!fd)
    return false;
  made = JoinPath(abnormal ? JoinPath(outputFolder_, abnormalName_) : parent, madeName);
  return true;
}

std::uint32_t RecoverJob::Run() {
  records_.clear();
  cancelled_ = false;
  diskFull_ = false;
  abnormalFolder_.Reset();
  outputFd_.Reset();
  if (!root_ || root_->GetCheckState() == kUnchecked)
    return 0;
  const UniqueFd target(OpenFolderPath(targetFolder_));
  if (!target)
    return 0;
  std::string outputName = kOutputFolderName;
  outputFd_.Reset(CreateUniqueDirectoryAt(target.Get(), outputName));
  if (!outputFd_)
    return 0;
  outputFolder_ = JoinPath(targetFolder_, outputName);
  Walk();
  outputFd_.Reset();
  abnormalFolder_.Reset();
  return 1;
}

std::uint32_t RecoverJob::Start(IMessagePump* pump) {
  std::uint32_t result = 0;
  RunPumped([&] { result = Run(); }, pump);
  return result;
}

void RecoverJob::Walk() {
  RecoveredFileWriter writer(callback_, device_);
  // One frame per folder being walked: its next child, the folder its files go to (none when the folder
  // could not be made) open as a descriptor, and its path below the output folder. A heap stack, so
  // that no depth of found folders can exhaust ours.
  struct Frame {
    CFileNode* next;
    UniqueFd folder;
    std::string relative;
  };
  std::vector<Frame> stack;
  stack.push_back({root_->firstChild, UniqueFd(dup(outputFd_.Get())), {}});
  while (!stack.empty()) {
    CFileNode* node = stack.back().next;
    if (!node) {
      stack.pop_back();
      continue;
    }
    stack.back().next = node->nextSibling;
    if (!node->properties || node->GetCheckState() == kUnchecked)
      continue;
    const std::string name = SafeFileName(node->properties->GetName());
    if (node->IsFolder()) {
      Frame frame{node->firstChild, UniqueFd(), {}};
      if (stack.back().folder) {
        std::string made = name;
        frame.folder.Reset(CreateUniqueDirectoryAt(stack.back().folder.Get(), made));
        if (frame.folder)
          frame.relative = stack.back().relative.empty() ? made : JoinPath(stack.back().relative, made);
      }
      stack.push_back(std::move(frame));
      continue;
    }

    RecoveredFileRecord record;
    record.name = name;
    record.node = node;
    record.size = node->properties->GetSize();
    std::uint64_t base = 0;
    std::uint32_t sectors = 0;
    if (node->GetVolumeGeometry(base, sectors)) {
      if (auto runs = node->properties->CreateDataRunList()) {
        for (const DataRun* run = runs->First(); run; run = runs->Next()) {
          if (!run->IsSparse() && run->start >= 0) {
            record.startSector = runs->IsResident() ? static_cast<std::uint64_t>(run->start)
                                                    : base + static_cast<std::uint64_t>(run->start) * sectors;
            break;
          }
        }
      }
    }
    // The file is written under a partial name and moved to its own when whole, so that a name the
    // user sees always holds a whole file; one whose folder could not be made goes to the
    // abnormal-path folder.
    const Frame& parent = stack.back();
    std::string partial;
    bool abnormal = false;
    const int fd =
        CreateTargetFile(parent.folder ? parent.folder.Get() : -1, PartialName(name), partial, abnormal);
    if (fd >= 0) {
      const int folder = abnormal ? abnormalFolder_.Get() : parent.folder.Get();
      const std::uint64_t unreadableBefore = writer.UnreadableSectors();
      bool placed = false;
      const auto place = [&](const std::string& written, std::string& made) {
        // A converted encrypted file keeps the suffix the writer gave it.
        const std::string wanted = name + written.substr(std::min(partial.size(), written.size()));
        const int error = PlaceTargetFile(folder, written, wanted, made, abnormal);
        placed = error == 0;
        return error;
      };
      try {
        record.result = writer.WriteFileData(node, folder, partial, fd, place);
      } catch (const std::exception&) {
        record.result = kFailed;  // an allocation that failed on a hostile size fails this file alone
      }
      const std::string& kept = writer.LastName();
      if (placed) {
        if (record.result == kWritten)
          record.condition =
              JudgeSavedFile(*node->properties, folder, kept, writer.UnreadableSectors() - unreadableBefore);
        record.path = abnormal                  ? JoinPath(abnormalName_, kept)
                      : parent.relative.empty() ? kept
                                                : JoinPath(parent.relative, kept);
      } else if (!kept.empty()) {
        unlinkat(folder, kept.c_str(), 0);  // what a failed or cancelled write left goes
      }
      if (record.result == kFailed)
        record.error = writer.LastWriteError();
    } else {
      record.error = -fd;
    }
    // A file cancelled before it was started leaves nothing and is no record.
    if (fd < 0 || record.result != kCancelled || !writer.LastName().empty())
      records_.push_back(record);
    if (record.result == kCancelled) {
      cancelled_ = true;
      break;
    }
    if (IsDiskFull(record.error)) {
      diskFull_ = true;
      break;
    }
  }
  unreadableSectors_ = writer.UnreadableSectors();
}

}  // namespace korvex
