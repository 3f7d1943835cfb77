// SPDX-License-Identifier: GPL-3.0-or-later
// Copies of found files for the preview and the thumbnails of the found-files page. Every copy is a
// new file of one private folder (made with mkdtemp, mode 0700), so two extractions never share a
// name and nobody else can read or plant files there; the folder goes with its owner. Thumbnails are
// made on a worker that never touches the tree's state: it hands each picture to the front end with
// the generation of the list it was asked for, and the front end drops those of an older list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvex {

class CFileNode;
class IDevice;
class IFileProperties;

class CPreviewFolder {
 public:
  CPreviewFolder() = default;
  ~CPreviewFolder();  // removes the folder and every copy left in it
  CPreviewFolder(const CPreviewFolder&) = delete;
  CPreviewFolder& operator=(const CPreviewFolder&) = delete;

  // Writes the file of `node` read from `device` into a new file of the folder, named after it; its
  // path, or empty when the folder cannot be made or the file not written. Safe from any thread.
  std::string Extract(IDevice* device, CFileNode* node);
  // The folder ($TMPDIR or /tmp, "korvex-preview-XXXXXX"); empty until the first extraction.
  std::string Folder() const;

 private:
  mutable std::mutex mutex_;
  std::string folder_;
  std::atomic<std::uint64_t> next_{0};
};

// What the preview shows of a found file: the path of its copy, or the stock picture that stands for a
// file that cannot be shown ("failure_error" without properties, "failure_encrypted" for an encrypted
// file, "preview_failure" for one too large), and the name shown with either.
struct PreviewTarget {
  std::string path;
  std::string name;
  std::string stockPicture;
};

// Files larger than this are not copied for the preview.
inline constexpr std::uint64_t kMaxPreviewBytes = 41'943'040;

// Decides whether `node` can be shown and, when it can, copies it into `folder`; a copy that cannot be
// written leaves both path and stock picture empty. Safe from any thread.
PreviewTarget PreparePreview(CPreviewFolder& folder, IDevice* device, CFileNode* node);

// A picture scaled to fit a square, as 32-bit ARGB pixels row by row.
struct Thumbnail {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
};

// Decodes a picture file into a thumbnail of at most `side` pixels a side; false when it cannot.
class IPictureDecoder {
 public:
  virtual ~IPictureDecoder() = default;
  virtual bool Decode(const std::string& path, std::uint32_t side, Thumbnail& out) = 0;
};

// A file gets a thumbnail when it is a picture of at most 20 MiB (.JPG, .BMP, .ICO, .PNG, .GIF, .WMF,
// .EMF) and not encrypted.
bool WantsThumbnail(const IFileProperties& file);

class CThumbnailWorker {
 public:
  static constexpr std::uint32_t kSide = 96;
  // Called on the worker with the list's generation, the file's index in it and its thumbnail.
  using Post = std::function<void(std::uint64_t generation, std::size_t index, Thumbnail thumbnail)>;

  CThumbnailWorker(CPreviewFolder& folder, IPictureDecoder& decoder) : folder_(folder), decoder_(decoder) {}
  ~CThumbnailWorker() { Stop(); }
  CThumbnailWorker(const CThumbnailWorker&) = delete;
  CThumbnailWorker& operator=(const CThumbnailWorker&) = delete;

  // Stops an earlier walk, then walks `files` on a worker: each file that wants a thumbnail is
  // extracted, decoded and its copy removed, and `post` gets the thumbnail. False when no worker could
  // be started.
  bool Start(IDevice* device, std::vector<CFileNode*> files, std::uint64_t generation, Post post);
  // Asks the walk to end after the file it is on, without waiting.
  void RequestStop() { stop_.store(true); }
  // Asks the walk to end and waits for it. Whatever frees the tree or the device calls this first.
  void Stop();
  bool Running() const { return running_.load(); }

 private:
  void Walk(IDevice* device, const std::vector<CFileNode*>& files, std::uint64_t generation,
            const Post& post);

  CPreviewFolder& folder_;
  IPictureDecoder& decoder_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
};

}  // namespace korvex
