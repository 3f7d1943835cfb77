// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis on records built byte by byte, for the layouts real volumes rarely show: records that
// name themselves or each other as parents, stale copies of a record, two lost folders of one name,
// extents that overlap or leave a gap, bytes past the initialized size, sizes at the partition's edge,
// and lost files whose content cannot be judged.
#include <gtest/gtest.h>

#include <map>

#include "model/file_node.h"
#include "ntfs/ntfs_search_controller.h"
#include "record_builder.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

using test::RecordBuilder;

constexpr std::uint64_t kSectors = 400;  // the partition: 400 sectors of 512 bytes, one per cluster
// Records are laid out back to back from sector 16, byte 8192 of the device.
constexpr std::uint64_t kFirstRecord = 16;

// Describes one record to build. The defaults give an in-use file whose own sequence and parent
// sequence are both 1.
struct Record {
  std::uint64_t number;
  std::uint64_t parent;
  std::u16string name;
  bool folder = false;
  // Its size is also written as the file name's size, and for a folder it is never stored as data.
  std::string data;  // resident content of a file
  bool inUse = true;
  std::uint16_t sequence = 1;
  std::uint16_t parentSequence = 1;
};

std::vector<std::uint8_t> Build(const Record& r) {
  RecordBuilder b;
  b.Set(file_record::kRecordNumber, r.number, 4);
  // The record's sequence number is the u16 at offset 0x10 of the record header.
  b.Set(0x10, r.sequence, 2);
  // Header flags: 1 marks the record in use and 2 marks a folder, so an old unused copy leaves bit
  // 1 clear.
  b.Set(file_record::kFlags, (r.inUse ? 1 : 0) | (r.folder ? 2 : 0), 2);
  b.Resident(attribute::kStandardInformation, RecordBuilder::StandardInformation(0x20));
  std::vector<std::uint8_t> name =
      RecordBuilder::FileName(r.parent | std::uint64_t{r.parentSequence} << 48, 1, r.name, r.data.size());
  if (r.folder)
    name[file_name::kFlags + 3] = 0x10;
  b.Resident(attribute::kFileName, name);
  if (!r.folder)
    b.Resident(attribute::kData, std::vector<std::uint8_t>(r.data.begin(), r.data.end()));
  // Protected() returns the record with its update sequence in place, as it would lie on disk.
  return b.Protected();
}

// Lays the records out from sector 16 on, scans the device with the controller and analyses the
// partition [0, 400).
class Volume {
 public:
  // Copies each built record after the previous one, starting at byte 8192. The rest of the 400
  // sectors stay zero.
  explicit Volume(const std::vector<std::vector<std::uint8_t>>& records) : bytes_(kSectors * 512, 0) {
    std::uint64_t at = kFirstRecord * 512;
    for (const auto& r : records) {
      std::copy(r.begin(), r.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
      at += r.size();
    }
  }
  // Mutable access lets a test give the same bytes to another device and controller.
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

  // The calls run in a set order: attach the device, begin, process all 400 sectors as one block,
  // finish, then build the tree for a partition of 400 one-sector clusters. Device and controller
  // are members, so they stay alive as long as the Volume, and each call replaces them.
  TreeRoots Analyse(NtfsContentCheck check = {}) {
    device_ = std::make_unique<CMemoryDevice>(bytes_, 512);
    controller_ = std::make_unique<CNTFSSearchController>(512, std::move(check));
    controller_->Attach(device_.get());
    controller_->Begin(false);
    controller_->ProcessBlock(bytes_.data(), 0, kSectors, nullptr);
    controller_->Finish(nullptr);
    CSearchedNTFSPartitionInfo partition;
    partition.sectorsPerCluster = 1;
    partition.totalSectors = kSectors;
    return controller_->BuildTree(&partition, device_.get(), nullptr, {}).roots;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<CMemoryDevice> device_;
  std::unique_ptr<CNTFSSearchController> controller_;
};

// Every node below the two folders by path, with how many nodes share the path.
std::multimap<std::string, CFileNode*> Paths(const TreeRoots& roots) {
  // A multimap, so two nodes with the same path are both kept and can be counted.
  std::multimap<std::string, CFileNode*> out;
  for (CFileNode* top :
       {static_cast<CFileNode*>(roots.first.get()), static_cast<CFileNode*>(roots.second.get())}) {
    if (!top)
      continue;
    // Each node's path is built from the path already stored for its parent, so parents must be
    // visited before their children. Otherwise names[n->parent] would be created empty.
    std::map<CFileNode*, std::string> names;
    WalkTree(top, [&](CFileNode* n) {
      names[n] = n == top ? n->properties->GetName() : names[n->parent] + "/" + n->properties->GetName();
      // The top nodes are left out, so each path starts with a top's name followed by "/".
      if (n != top)
        out.emplace(names[n], n);
    });
  }
  return out;
}

TEST(NtfsTree, ParentLinksThatLoopOrRepeatAttachEachRecordOnce) {
  // Record 5 is the root folder, so its children land under "Normal Files". Parents that loop or
  // cannot be reached end up under "Unnormal Files".
  Volume volume({
      Build({30, 30, u"selfie", true, ""}),           // names itself as parent
      Build({31, 30, u"in_selfie.txt", false, "a"}),  //
      Build({40, 41, u"ping", true, ""}),             // two folders naming each other
      Build({41, 40, u"pong", true, ""}),             //
      Build({42, 40, u"in_ping.txt", false, "b"}),    //
      Build({43, 41, u"in_pong.txt", false, "c"}),    //
      Build({50, 5, u"dup.txt", false, "new"}),       // a record number seen twice
      Build({50, 5, u"dup.txt", false, "old", false}),
      Build({51, 5, u"Docs", true, ""}),
      Build({52, 51, u"kept.txt", false, "d"}),
  });
  const TreeRoots roots = volume.Analyse();
  ASSERT_TRUE(roots.first);
  const auto paths = Paths(roots);
  // Record 50 appears twice, once in use with "new" and once not in use with "old", and only one
  // dup.txt may be listed.
  EXPECT_EQ(paths.count("Normal Files/dup.txt"), 1u);
  EXPECT_EQ(paths.count("Normal Files/Docs/kept.txt"), 1u);
  EXPECT_EQ(paths.count("Unnormal Files/selfie/in_selfie.txt"), 1u);
  // The loop is cut at one link: one folder holds the other, each file appears once.
  std::size_t ping = 0, pong = 0;
  for (const auto& [path, node] : paths) {
    ping += path.ends_with("/in_ping.txt");
    pong += path.ends_with("/in_pong.txt");
  }
  EXPECT_EQ(ping, 1u);
  EXPECT_EQ(pong, 1u);
  // Either link of the loop may be the one cut, so either nesting is accepted.
  EXPECT_TRUE(paths.count("Unnormal Files/ping/pong/in_pong.txt") ||
              paths.count("Unnormal Files/pong/ping/in_ping.txt"));
}

TEST(NtfsTree, TwoLostFoldersOfOneNameAreBothPlaced) {
  // Parents 200 and 201 are not among the built records, so both Photos folders are lost and land
  // side by side, each with its own file.
  Volume volume({
      Build({60, 200, u"Photos", true, ""}),
      Build({61, 60, u"x.bin", false, "x"}),
      Build({62, 201, u"Photos", true, ""}),
      Build({63, 62, u"y.bin", false, "y"}),
  });
  const TreeRoots roots = volume.Analyse();
  ASSERT_TRUE(roots.second);
  const auto paths = Paths(roots);
  // Two nodes at one path: the folders are not merged, and each keeps only its own child below it.
  EXPECT_EQ(paths.count("Unnormal Files/Photos"), 2u);
  EXPECT_EQ(paths.count("Unnormal Files/Photos/x.bin"), 1u);
  EXPECT_EQ(paths.count("Unnormal Files/Photos/y.bin"), 1u);
}

TEST(NtfsTree, LostFilesStayUnlessTheirContentIsJudgedWrong) {
  struct Case {
    const char* what;
    std::u16string name;
    bool checkPasses;
    bool kept;
  };
  // Only the picture's name brings the content check in. A name with no catalogue extension is
  // kept without asking the check at all.
  const Case cases[] = {
      {"no catalogue extension: cannot be judged", u"notes.bin", false, true},
      {"a picture that is not one", u"photo.jpg", false, false},
      {"a picture that is one", u"photo.jpg", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-resident file is what the check reads: 2 clusters at cluster 300.
    RecordBuilder b;
    b.Set(file_record::kRecordNumber, 70, 4);
    b.Resident(attribute::kStandardInformation, RecordBuilder::StandardInformation(0x20));
    // Parent 300 is not a built record, so the file is lost and is placed under a made-up folder,
    // $Folder1.
    b.Resident(attribute::kFileName, RecordBuilder::FileName(300, 1, c.name, 1000));
    // {0x21, 0x02, 0x2C, 0x01}: a 1-byte length of 2 and a 2-byte offset of 0x012C, which is
    // cluster 300. The file spans VCN 0 to 1 with a real size of 1000 bytes.
    b.NonResident(attribute::kData, {0x21, 0x02, 0x2C, 0x01, 0x00}, 0, 1, 1000);
    Volume volume({b.Protected()});
    bool called = false;
    const TreeRoots roots =
        volume.Analyse([&](IDevice&, CFileNode*, std::string_view, std::uint64_t, std::uint32_t) {
          called = true;
          return c.checkPasses;
        });
    // This record is the only one on the volume, so a first root exists only when the file was
    // kept.
    EXPECT_EQ(roots.first != nullptr, c.kept);
    EXPECT_EQ(called, c.name != u"notes.bin");
    if (roots.first) {
      EXPECT_EQ(Paths(roots).count("Unnormal Files/$Folder1/" + std::string(c.name.begin(), c.name.end())),
                1u);
    }
  }
}

// The runs a file's data comes back with.
std::vector<DataRun> RunsOf(const TreeRoots& roots, const std::string& path) {
  const auto paths = Paths(roots);
  const auto it = paths.find(path);
  if (it == paths.end())
    return {};
  // The node builds a fresh run list. Any result of the search other than the first node with the
  // path is ignored.
  std::unique_ptr<IDataRunList> runs = it->second->properties->CreateDataRunList();
  if (!runs)
    return {};
  return std::vector<DataRun>(runs->Runs().begin(), runs->Runs().end());
}

TEST(NtfsTree, DataRunsFromExtentsAndSizes) {
  struct Extent {
    std::vector<std::uint8_t> pairs;
    std::uint64_t first, last;
  };
  struct Case {
    const char* what;
    std::vector<Extent> extents;
    std::uint64_t realSize;
    std::uint64_t initialized;
    std::vector<DataRun> runs;  // empty: the file is not listed
  };
  const std::vector<DataRun> none;
  // Cluster size is 512 bytes and the partition has 400 clusters. A run of start -1 is a hole.
  const Case cases[] = {
      {"an overlapping extent is dropped, a gap is a hole",
       {{{0x21, 0x04, 0x64, 0x00, 0x00}, 0, 3},   // VCN 0-3 at 100
        {{0x21, 0x04, 0xC8, 0x00, 0x00}, 2, 5},   // VCN 2-5 at 200: overlaps
        {{0x21, 0x02, 0x2C, 0x01, 0x00}, 8, 9}},  // VCN 8-9 at 300
       5120,
       5120,
       {{100, 4}, {-1, 4}, {300, 2}}},
      {"clusters past the initialized size read as zeros",
       {{{0x21, 0x04, 0x64, 0x00, 0x00}, 0, 3}},
       2048,
       600,
       {{100, 2}, {-1, 2}}},
      {"as large as the partition",
       {{{0x03, 0x90, 0x01, 0x00}, 0, 399}},
       kSectors * 512,
       kSectors * 512,
       {{-1, 400}}},
      {"larger than the partition",
       {{{0x03, 0x91, 0x01, 0x00}, 0, 400}},
       kSectors * 512 + 1,
       kSectors * 512 + 1,
       none},
      {"a run past the partition's end", {{{0x21, 0x04, 0x8F, 0x01, 0x00}, 0, 3}}, 2048, 2048, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBuilder b;
    b.Set(file_record::kRecordNumber, 80, 4);
    b.Resident(attribute::kStandardInformation, RecordBuilder::StandardInformation(0x20));
    b.Resident(attribute::kFileName, RecordBuilder::FileName(5, 1, u"data.bin", c.realSize));
    for (const Extent& e : c.extents) {
      // Only the extent at VCN 0 carries the real size. Its initialized size is then written into
      // that attribute's header at the offset NonResident returns.
      const std::size_t at =
          b.NonResident(attribute::kData, e.pairs, e.first, e.last, e.first == 0 ? c.realSize : 0);
      if (e.first == 0)
        b.Set(at + attribute::kInitializedSize, c.initialized, 8);
    }
    Volume volume({b.Protected()});
    const TreeRoots roots = volume.Analyse();
    EXPECT_EQ(RunsOf(roots, "Normal Files/data.bin"), c.runs);
  }
}

TEST(NtfsTree, ReadOnlyInTheFileNameIsNotCompression) {
  RecordBuilder b;
  b.Set(file_record::kRecordNumber, 90, 4);
  // 0x21 in the standard information sets read-only together with 0x20.
  b.Resident(attribute::kStandardInformation, RecordBuilder::StandardInformation(0x21));
  std::vector<std::uint8_t> name = RecordBuilder::FileName(5, 1, u"locked.txt", 5);
  // A file name flags byte of 0x01 must come through as read-only only, with the compressed bit
  // left clear.
  name[file_name::kFlags] = 0x01;
  b.Resident(attribute::kFileName, name);
  b.Resident(attribute::kData, {'h', 'e', 'l', 'l', 'o'});
  Volume volume({b.Protected()});
  const TreeRoots roots = volume.Analyse();
  const auto paths = Paths(roots);
  ASSERT_EQ(paths.count("Normal Files/locked.txt"), 1u);
  const std::uint16_t attributes = paths.find("Normal Files/locked.txt")->second->properties->GetAttributes();
  EXPECT_EQ(attributes & (file_attr::kReadOnly | file_attr::kCompressed), file_attr::kReadOnly);
}

TEST(NtfsTree, TornRecordsAndOtherKindsOfPartitionGiveNothing) {
  std::vector<std::uint8_t> torn = Build({95, 5, u"torn.txt", false, "t"});
  // 1022 is the last u16 of the second 512-byte sector, so XOR 0xFF breaks its match with the
  // update sequence number.
  torn[1022] ^= 0xFF;  // its second sector does not end with the sequence number
  Volume volume({Build({94, 5, u"whole.txt", false, "w"}), torn});
  const TreeRoots roots = volume.Analyse();
  const auto paths = Paths(roots);
  // The whole record beside the torn one is still listed.
  EXPECT_EQ(paths.count("Normal Files/whole.txt"), 1u);
  EXPECT_EQ(paths.count("Normal Files/torn.txt"), 0u) << "a torn record's values are not taken";

  // A FAT description of the same place is not analysed as NTFS.
  CMemoryDevice device(volume.Bytes(), 512);
  CNTFSSearchController controller(512);
  controller.Attach(&device);
  controller.Begin(false);
  controller.ProcessBlock(volume.Bytes().data(), 0, kSectors, nullptr);
  // The same scanned records, described as a FAT partition of type 4, give no roots.
  CFATSearchedPartitionInfo fat;
  fat.type = 4;
  fat.sectorsPerCluster = 1;
  fat.totalSectors = kSectors;
  const TreeRoots none = controller.BuildTree(&fat, &device, nullptr, {}).roots;
  EXPECT_EQ(none.first, nullptr);
  EXPECT_EQ(none.second, nullptr);
}

}  // namespace
}  // namespace korvex
