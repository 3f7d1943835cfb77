// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/preview_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/text.h"
#include "model/file_node.h"
#include "model/file_properties.h"
#include "output/file_extract_job.h"
#include "output/file_services.h"

namespace korvex {

CPreviewFolder::~CPreviewFolder() {
  // An empty name means Extract never made the folder, so there is nothing to remove.
  if (!folder_.empty()) {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor, and the
    // failure is dropped.
    std::filesystem::remove_all(folder_, error);
  }
}

std::string CPreviewFolder::Folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

std::string CPreviewFolder::Extract(IDevice* device, CFileNode* node) {
  if (!device || !node || !node->properties)
    return "";
  std::string folder;
  {
    // The lock makes the lazy creation happen once when several threads extract at the same time;
    // only this block holds it, so the copies themselves are written in parallel.
    std::lock_guard lock(mutex_);
    if (folder_.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the trailing XXXXXX of this
      // buffer in place, which is why folder_ takes the pattern only after it succeeds.
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvex-preview-XXXXXX";
      if (!::mkdtemp(pattern.data()))
        return "";
      folder_ = pattern;
    }
    folder = folder_;
  }
  // A number of its own keeps copies of equally named files, and of one file taken twice, apart.
  const std::string path = JoinPath(
      folder, std::to_string(next_.fetch_add(1) + 1) + "-" + SafeFileName(node->properties->GetName()));
  // With next_ at 0, the first copy of "a.jpg" is named "1-a.jpg" and a second take of the same
  // file is named "2-a.jpg".
  FileExtractJob job(device, node, path);
  // A failed job may have left a partial file at path, so it is unlinked before the empty result
  // is returned.
  if (job.Start(false))
    return path;
  ::unlink(path.c_str());
  return "";
}

PreviewTarget PreparePreview(CPreviewFolder& folder, IDevice* device, CFileNode* node) {
  PreviewTarget target;
  const IFileProperties* file = node ? node->properties : nullptr;
  if (!file) {
    target.stockPicture = "failure_error";
    return target;
  }
  target.name = file->GetName() ? file->GetName() : "";
  const std::uint32_t valid = file->GetValidFields();
  // Encryption is tested before size, so an encrypted file that is also too large shows
  // "failure_encrypted"; each test applies only when its field is marked valid, so a file of
  // unknown size is still extracted.
  if ((valid & valid_field::kAttributes) && (file->GetAttributes() & file_attr::kEncrypted))
    target.stockPicture = "failure_encrypted";
  else if ((valid & valid_field::kSize) && file->GetSize() > kMaxPreviewBytes)
    target.stockPicture = "preview_failure";
  else
    target.path = folder.Extract(device, node);
  return target;
}

bool WantsThumbnail(const IFileProperties& file) {
  static constexpr std::array<std::string_view, 7> kPictures = {".JPG", ".BMP", ".ICO", ".PNG",
                                                                ".GIF", ".WMF", ".EMF"};
  const char* extension = file.GetExtension();
  // 20'971'520 bytes is 20 MiB. Every entry in the list begins with a dot, so only an extension
  // given with its dot can match.
  if (!extension || file.GetSize() > 20'971'520 || (file.GetAttributes() & file_attr::kEncrypted))
    return false;
  for (const std::string_view picture : kPictures) {
    // ASCII case is ignored, so ".jpg" and ".Jpg" both match ".JPG".
    if (EqualIgnoringAsciiCase(extension, picture))
      return true;
  }
  return false;
}

bool CThumbnailWorker::Start(IDevice* device, std::vector<CFileNode*> files, std::uint64_t generation,
                             Post post) {
  // Stop joins any earlier worker before worker_ is reassigned; assigning to a joinable
  // std::thread would call std::terminate.
  Stop();
  stop_.store(false);
  // running_ turns true before the thread exists, so Running() reports the walk at once; the
  // thread clears it when Walk returns, and the catch clears it when no thread could be made.
  running_.store(true);
  try {
    // The list is moved into the worker, which owns it from here, but the node pointers in it
    // still point into the caller's tree.
    worker_ = std::thread([this, device, files = std::move(files), generation, post = std::move(post)] {
      Walk(device, files, generation, post);
      running_.store(false);
    });
  } catch (const std::system_error&) {
    running_.store(false);
    return false;
  }
  return true;
}

void CThumbnailWorker::Stop() {
  RequestStop();
  if (worker_.joinable())
    worker_.join();
}

void CThumbnailWorker::Walk(IDevice* device, const std::vector<CFileNode*>& files, std::uint64_t generation,
                            const Post& post) {
  // stop_ is tested before each file, so a request takes effect after the file in hand.
  for (std::size_t i = 0; i < files.size() && !stop_.load(); ++i) {
    CFileNode* node = files[i];
    if (!node->properties || !WantsThumbnail(*node->properties))
      continue;
    const std::string copy = folder_.Extract(device, node);
    // A file that cannot be copied is skipped without a post.
    if (copy.empty())
      continue;
    Thumbnail thumbnail;
    // The copy is removed whether or not decoding succeeded, so thumbnails leave no files in the
    // folder.
    const bool decoded = decoder_.Decode(copy, kSide, thumbnail);
    ::unlink(copy.c_str());
    // A stop asked while decoding discards the finished thumbnail. i counts skipped files too, so
    // the index posted is the file's place in the list as given: for example 3 for the fourth
    // entry.
    if (decoded && !stop_.load())
      post(generation, i, std::move(thumbnail));
  }
}

}  // namespace korvex
