// SPDX-License-Identifier: GPL-3.0-or-later
// The tree of carved files: type folders, names, groups of 300, and the carved files' properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carving/raw_tree_builder.h"
#include "model/byte_stream.h"
#include "model/data_run_list.h"
#include "model/extension_classification.h"
#include "model/file_node.h"
#include "model/file_type_catalogue.h"
#include "model/raw_file_properties.h"

namespace korvex {
namespace {

// Type ids as used by the builder. The tree test below shows 45 as the PNG folder.
constexpr std::uint32_t kJpg = 29, kPng = 45;

// Walks the first-child and next-sibling links in the order the builder left them.
std::vector<CFileNode*> Children(const CFileNode* node) {
  std::vector<CFileNode*> out;
  for (CFileNode* c = node->firstChild; c; c = c->nextSibling)
    out.push_back(c);
  return out;
}

std::vector<std::string> ChildNames(const CFileNode* node) {
  std::vector<std::string> out;
  for (CFileNode* c : Children(node))
    out.emplace_back(c->properties->GetName());
  return out;
}

// `n` finds of one type at consecutive start sectors from 100, each 1000 bytes.
RawFileList Finds(std::uint32_t type, std::uint32_t n) {
  RawFileList list;
  for (std::uint32_t i = 0; i < n; ++i) {
    CRawFileInfo info;
    info.startSector = 100 + i;
    info.size = 1000;
    info.type = type;
    list.Add(info);
  }
  return list;
}

// `owner` keeps the built tree alive, and `root` is a plain pointer into it for reading.
struct Tree {
  explicit Tree(const RawFileList& list) : owner(RawTreeBuilder().Build(list, nullptr)), root(owner.get()) {}
  TreePtr owner;
  CFileSystemNode* root;
};

// Up to 299 files sit directly under the type folder. From 300 on they go into groups of at most
// 300, and a last partial group is named by its real range, as in 301-301.
TEST(RawTree, GroupsOfThreeHundred) {
  struct Case {
    std::uint32_t files;
    std::vector<std::string> groups;  // newest first, as nodes are inserted first
  };
  const Case cases[] = {
      {299, {}},
      {300, {"1-300"}},
      {301, {"301-301", "1-300"}},
      {600, {"301-600", "1-300"}},
      {750, {"601-750", "301-600", "1-300"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    Tree tree(Finds(kJpg, c.files));
    ASSERT_NE(tree.root, nullptr);
    EXPECT_STREQ(tree.root->properties->GetName(), "All RAW Files");
    EXPECT_EQ(tree.root->GetFileSystemCode(), 8u);
    ASSERT_EQ(ChildNames(tree.root), std::vector<std::string>{"JPG (JPG picture)"});
    CFileNode* typeFolder = tree.root->firstChild;
    if (c.groups.empty()) {
      EXPECT_EQ(Children(typeFolder).size(), c.files);
      continue;
    }
    EXPECT_EQ(ChildNames(typeFolder), c.groups);
    std::uint32_t total = 0;
    for (CFileNode* group : Children(typeFolder)) {
      const auto files = Children(group);
      EXPECT_LE(files.size(), 300u);
      total += static_cast<std::uint32_t>(files.size());
    }
    EXPECT_EQ(total, c.files);
  }
}

// The PNG, the zero-size copy and the script-type find all start at sector 5. Only the PNG of size
// 513 is shown, and the script type gets no folder.
TEST(RawTree, NamesAndWhatIsLeftOut) {
  RawFileList list = Finds(kJpg, 1000);
  CRawFileInfo png;
  png.startSector = 5;
  png.size = 513;
  png.type = kPng;
  list.Add(png);
  CRawFileInfo empty = png;
  empty.size = 0;
  list.Add(empty);
  CRawFileInfo script = png;
  script.type = 1005;  // a signature-script type that is not enabled
  list.Add(script);

  Tree tree(list);
  // The PNG folder comes before the JPG folder although the JPG finds were added first, matching
  // the newest-first order of the groups.
  EXPECT_EQ(ChildNames(tree.root), (std::vector<std::string>{"PNG (Portable Multiple-Image Network Graphics)",
                                                             "JPG (JPG picture)"}));
  CFileNode* pngFolder = tree.root->firstChild;
  ASSERT_EQ(Children(pngFolder).size(), 1u) << "the find of size 0 is left out";
  const IFileProperties& file = *pngFolder->firstChild->properties;
  EXPECT_STREQ(file.GetName(), "File001.PNG");
  EXPECT_STREQ(file.GetExtension(), ".PNG");
  EXPECT_EQ(file.GetTypeCode(), kTypePicture);
  EXPECT_EQ(file.GetSize(), 513u);
  EXPECT_EQ(file.GetAttributes(), 32);
  auto runs = file.CreateDataRunList();
  ASSERT_NE(runs, nullptr);
  ASSERT_EQ(runs->Count(), 1u);
  // 513 bytes need two 512-byte sectors, so the run starts at sector 5 and covers 2 sectors.
  EXPECT_EQ(runs->Runs()[0], (DataRun{5, 2})) << "one run over the sectors the size covers";

  // The 1000th JPEG sits in the newest group, 901-1000.
  CFileNode* jpgFolder = tree.root->firstChild->nextSibling;
  CFileNode* newest = jpgFolder->firstChild;
  // 1000 files make groups 1-300, 301-600, 601-900 and 901-1000, and the last of these comes
  // first.
  EXPECT_STREQ(newest->properties->GetName(), "901-1000");
  EXPECT_STREQ(newest->firstChild->properties->GetName(), "File1000.JPG");
}

// Every id after the built-in table up to `kLastAddedId` must get a folder named by the
// catalogue's description.
TEST(RawTree, TypesAddedAfterTheTableHaveTheirFolders) {
  // Analysers type finds with ids added after the original table (an MP4 of the audio brand is M4A):
  // each must be shown, not left out as a type that is not enabled.
  for (std::uint32_t id = FileTypeCatalogue::kLastBuiltInId + 1; id <= FileTypeCatalogue::kLastAddedId;
       ++id) {
    SCOPED_TRACE(id);
    Tree tree(Finds(id, 1));
    ASSERT_NE(tree.root->firstChild, nullptr);
    EXPECT_EQ(tree.root->firstChild->properties->GetName(),
              std::string(FileTypeCatalogue::Instance().GetDescription(id)));
  }
}

TEST(RawFileProperties, RecordRoundTripKeepsThePictureTypeCode) {
  // The start sector needs more than 32 bits. 4097 bytes at 512 bytes a sector make the 9-sector
  // run checked after loading.
  auto file = CRAWFileProperties::MakeFile("File007.JPG", 0x1'0000'0001, 4097, "JPG");
  file->SetCheckState(kChecked);
  CMemoryByteStream stream;
  file->Save(stream);
  // Name length with its NUL, the name, size, attributes, state, type code 1022 as 0xFE.
  const auto& bytes = stream.Bytes();
  ASSERT_GT(bytes.size(), 26u);
  // "File007.JPG" is 11 characters, so the stored length 12 counts the NUL. The type byte follows
  // the NUL, 8 bytes of size, 2 of attributes and 1 of state.
  EXPECT_EQ(bytes[0], 12);
  EXPECT_EQ(bytes[12], 0) << "the NUL is written";
  EXPECT_EQ(bytes[12 + 1 + 8 + 2 + 1], 0xFE);

  CRAWFileProperties back;
  back.Load(stream);
  EXPECT_EQ(stream.Remaining(), 0u);
  EXPECT_STREQ(back.GetName(), "File007.JPG");
  EXPECT_EQ(back.GetNameLength(), 12);
  EXPECT_STREQ(back.GetExtension(), ".JPG");
  EXPECT_EQ(back.GetTypeCode(), kTypePicture);
  EXPECT_EQ(back.GetSize(), 4097u);
  EXPECT_EQ(back.GetAttributes(), 32);
  // The state was set to checked before saving but comes back unchecked.
  EXPECT_EQ(back.GetCheckState(), kUnchecked) << "check states are not saved";
  auto runs = back.CreateDataRunList();
  ASSERT_NE(runs, nullptr);
  EXPECT_EQ(runs->Runs()[0], (DataRun{0x1'0000'0001, 9}));

  // A folder made from a name alone keeps its folder attributes and unset carved type through the
  // round trip, with no extension.
  auto folder = CRAWFileProperties::MakeFolder("JPG (JPG picture)");
  CMemoryByteStream folderStream;
  folder->Save(folderStream);
  CRAWFileProperties folderBack;
  folderBack.Load(folderStream);
  EXPECT_EQ(folderBack.GetAttributes(), 16);
  EXPECT_EQ(folderBack.GetState(), 16);
  EXPECT_EQ(folderBack.GetTypeCode(), kTypeCarvedUnset);
  EXPECT_EQ(folderBack.GetExtension() ? std::string(folderBack.GetExtension()) : "", "");
  EXPECT_EQ(folderBack.GetValidFields(), 0x1C7u);
}

}  // namespace
}  // namespace korvex
