// SPDX-License-Identifier: GPL-3.0-or-later
// Copies for the preview and the thumbnail worker, over carved files of an in-memory device and a
// decoder that reads the copy it is given.
#include "app/preview_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/raw_file_properties.h"
#include "model/root_node_info.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads the copy: the thumbnail's width is the copy's size and its one pixel its first byte. It can be
// held at its first call, to stop the worker while it decodes.
class ReadingDecoder : public IPictureDecoder {
 public:
  bool Decode(const std::string& path, std::uint32_t, Thumbnail& out) override {
    {
      std::lock_guard lock(mutex);
      seen.push_back(path);
    }
    if (hold.load() && calls.fetch_add(1) == 0) {
      entered.store(true);
      entered.notify_all();
      release.wait(false);
    }
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    if (bytes.empty())
      return false;
    out.width = static_cast<std::uint32_t>(bytes.size());
    out.height = 1;
    out.argb = {bytes[0]};
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> seen;
  std::atomic<bool> hold{false}, entered{false}, release{false};
  std::atomic<int> calls{0};
};

class PreviewFiles : public ::testing::Test {
 protected:
  // The carved files hang below a root that gives their geometry, as in the RAW tree.
  PreviewFiles() : device_(Image(), 512), root_(new CFileSystemNode) {
    root_->properties = CRAWFileProperties::MakeFolder("All RAW Files").release();
    root_->SetVolumeGeometry(0, 0, 1);
  }
  ~PreviewFiles() override { ReleaseTree(root_); }
  // Each file of `kSizes` starts a 2048-sector stretch whose bytes are its index + 1.
  static std::vector<std::uint8_t> Image() {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < std::size(kSizes); ++i)
      bytes.resize(bytes.size() + 2048 * 512, static_cast<std::uint8_t>(i + 1));
    return bytes;
  }
  CFileNode* Carved(std::size_t index, const std::string& extension) {
    auto* node = new CFileNode;
    node->properties = CRAWFileProperties::MakeFile("File" + std::to_string(index) + "." + extension,
                                                    index * 2048, kSizes[index], extension)
                           .release();
    AddChild(root_, node);
    return node;
  }
  static constexpr std::uint64_t kSizes[] = {1000, 700, 5000, 300};
  CMemoryDevice device_;
  CFileSystemNode* root_;
};

TEST(Thumbnails, WhichFilesGetOne) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::uint16_t attributes;
    bool wanted;
  };
  const Case cases[] = {
      {"a.JPG", 5'000'000, 0x20, true},   {"a.png", 10, 0x20, true},  {"a.EMF", 10, 0x20, true},
      {"a.JPG", 25'000'000, 0x20, false}, {"a.TXT", 10, 0x20, false}, {"a.JPG", 10, 0x20 | 0x40, false},
      {"no extension", 10, 0x20, false},
  };
  for (const Case& c : cases) {
    CFATFileAttribute file;
    file.SetName(c.name);
    file.SetSize(c.size);
    file.SetAttributes(c.attributes);
    EXPECT_EQ(WantsThumbnail(file), c.wanted) << c.name << " " << c.size;
  }
}

TEST_F(PreviewFiles, EveryExtractionIsANewPrivateFile) {
  CPreviewFolder folder;
  CFileNode* file = Carved(2, "JPG");
  const std::string first = folder.Extract(&device_, file);
  const std::string second = folder.Extract(&device_, file);
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);
  EXPECT_EQ(ReadAll(first), std::vector<std::uint8_t>(5000, 3));
  EXPECT_EQ(ReadAll(second), ReadAll(first));
  struct stat st {};
  ASSERT_EQ(stat(folder.Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string gonePath;
  {
    CPreviewFolder gone;
    ASSERT_FALSE(gone.Extract(&device_, file).empty());
    gonePath = gone.Folder();
    ASSERT_TRUE(fs::exists(gonePath));
  }
  EXPECT_FALSE(fs::exists(gonePath)) << "the folder goes with its owner";
  EXPECT_TRUE(fs::exists(folder.Folder()));
}

// What the preview makes of a file: a stock picture decided by the valid fields, attributes and size,
// or a copy. Properties whose masks lack a bit are taken as not telling that value.
TEST_F(PreviewFiles, PreparingAPreviewPicksAStockPictureOrACopy) {
  struct Case {
    const char* what;
    std::uint32_t valid;
    std::uint16_t attributes;
    std::uint64_t size;
    const char* stock;  // "" when the file would be copied
  };
  const Case cases[] = {
      {"encrypted", 0xFF, 0x20 | 0x40, 10, "failure_encrypted"},
      {"encrypted and oversized", 0xFF, 0x40, 50'000'000, "failure_encrypted"},
      {"just over the limit", 0xFF, 0x20, 41'943'041, "preview_failure"},
      {"at the limit", 0xFF, 0x20, 41'943'040, ""},
      {"encryption bit without valid attributes", 0xFF & ~0x04u, 0x40, 10, ""},
      {"oversized without a valid size", 0xFF & ~0x02u, 0x20, 50'000'000, ""},
  };
  CPreviewFolder folder;
  for (const Case& c : cases) {
    auto* props = new root_node_info("Some File.DOC", c.attributes);
    props->SetSize(c.size);
    props->SetValidFields(c.valid);
    auto* node = new CFileNode;
    node->properties = props;
    AddChild(root_, node);
    const PreviewTarget target = PreparePreview(folder, &device_, node);
    EXPECT_EQ(target.stockPicture, c.stock) << c.what;
    EXPECT_EQ(target.name, "Some File.DOC") << c.what;
    if (*c.stock) {
      EXPECT_TRUE(target.path.empty()) << c.what;
    }
  }

  CFileNode bare;
  const PreviewTarget none = PreparePreview(folder, &device_, &bare);
  EXPECT_EQ(none.stockPicture, "failure_error");
  EXPECT_TRUE(none.path.empty());

  // A file that can be shown is copied whole into the private folder, a new copy each time.
  CFileNode* file = Carved(2, "JPG");
  const PreviewTarget first = PreparePreview(folder, &device_, file);
  const PreviewTarget second = PreparePreview(folder, &device_, file);
  EXPECT_TRUE(first.stockPicture.empty());
  EXPECT_EQ(first.name, "File2.JPG");
  ASSERT_FALSE(first.path.empty());
  EXPECT_EQ(fs::path(first.path).parent_path(), fs::path(folder.Folder()));
  EXPECT_EQ(ReadAll(first.path), std::vector<std::uint8_t>(5000, 3));
  EXPECT_NE(first.path, second.path);
}

// Waits until the worker has walked its whole list.
void WaitForWalk(const CThumbnailWorker& worker) {
  while (worker.Running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(PreviewFiles, TheWorkerPostsThePicturesOfItsListAndLeavesNoCopies) {
  CPreviewFolder folder;
  ReadingDecoder decoder;
  CThumbnailWorker worker(folder, decoder);
  std::mutex mutex;
  std::vector<std::tuple<std::uint64_t, std::size_t, std::uint32_t, std::uint32_t>> posted;
  const std::vector<CFileNode*> listed = {Carved(0, "JPG"), Carved(1, "TXT"), Carved(2, "PNG"),
                                          Carved(3, "GIF")};
  ASSERT_TRUE(
      worker.Start(&device_, listed, 7, [&](std::uint64_t generation, std::size_t index, Thumbnail t) {
        std::lock_guard lock(mutex);
        posted.emplace_back(generation, index, t.width, t.argb.at(0));
      }));
  WaitForWalk(worker);
  worker.Stop();
  EXPECT_FALSE(worker.Running());
  using Post = std::tuple<std::uint64_t, std::size_t, std::uint32_t, std::uint32_t>;
  EXPECT_EQ(posted, (std::vector<Post>{{7, 0, 1000, 1}, {7, 2, 5000, 3}, {7, 3, 300, 4}}));
  std::set<std::string> copies(decoder.seen.begin(), decoder.seen.end());
  EXPECT_EQ(copies.size(), 3u);
  EXPECT_TRUE(fs::is_empty(folder.Folder())) << "each copy is removed once decoded";
}

TEST_F(PreviewFiles, StoppingEndsTheWalkAfterTheFileItIsOn) {
  CPreviewFolder folder;
  ReadingDecoder decoder;
  decoder.hold.store(true);
  CThumbnailWorker worker(folder, decoder);
  std::atomic<int> posts{0};
  const std::vector<CFileNode*> listed = {Carved(0, "JPG"), Carved(2, "PNG"), Carved(3, "GIF")};
  ASSERT_TRUE(worker.Start(&device_, listed, 1, [&](std::uint64_t, std::size_t, Thumbnail) { ++posts; }));
  for (int i = 0; i < 10'000 && !decoder.entered.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(decoder.entered.load()) << "the first picture reached the decoder";
  worker.RequestStop();
  decoder.release.store(true);
  decoder.release.notify_all();
  worker.Stop();
  EXPECT_EQ(decoder.calls.load(), 1) << "no file after the one being decoded";
  EXPECT_EQ(posts.load(), 0) << "a thumbnail finished after the stop is not posted";

  // The next list starts afresh.
  decoder.hold.store(false);
  ASSERT_TRUE(worker.Start(&device_, listed, 2, [&](std::uint64_t, std::size_t, Thumbnail) { ++posts; }));
  WaitForWalk(worker);
  worker.Stop();
  EXPECT_EQ(posts.load(), 3);
}

}  // namespace
}  // namespace korvex
