// SPDX-License-Identifier: GPL-3.0-or-later
// The found-file tree: links, geometry lookups, release order, totals, the folder-view check rules,
// and a chain a million levels deep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/byte_stream.h"
#include "model/ntfs_file_properties.h"

#include "model/file_views.h"
#include "tree_builder.h"

namespace korvex {
namespace {

using test::ExpectConsistent;
using test::FoundTree;
using test::StateOf;

// Follows firstChild and then nextSibling, so the vector lists children in chain order.
std::vector<CFileNode*> Children(CFileNode* parent) {
  std::vector<CFileNode*> out;
  for (CFileNode* c = parent->firstChild; c; c = c->nextSibling)
    out.push_back(c);
  return out;
}

TEST(FileTree, ChildrenComeInReverseOrderOfInsertionAndRemoveOnlyTheirOwn) {
  FoundTree tree;
  // Each new child is put at the front of the chain, so after a, b and c it reads c, b, a.
  CFileNode* a = tree.File(tree.volume, "a", 1);
  CFileNode* b = tree.File(tree.volume, "b", 1);
  CFileNode* c = tree.File(tree.volume, "c", 1);
  EXPECT_EQ(Children(tree.volume), (std::vector<CFileNode*>{c, b, a}));
  EXPECT_EQ(b->parent, tree.volume);

  // RemoveChild only unlinks a direct child; a grandchild or null leaves every link as it was and
  // answers false.
  EXPECT_FALSE(RemoveChild(tree.root, b)) << "b is a grandchild of the root";
  EXPECT_FALSE(RemoveChild(tree.volume, nullptr));
  EXPECT_EQ(Children(tree.volume), (std::vector<CFileNode*>{c, b, a}));
  EXPECT_EQ(b->parent, tree.volume);

  // Removal clears b's parent and nextSibling, leaving it a detached tree of its own.
  EXPECT_TRUE(RemoveChild(tree.volume, b));
  EXPECT_EQ(Children(tree.volume), (std::vector<CFileNode*>{c, a}));
  EXPECT_EQ(b->parent, nullptr);
  EXPECT_EQ(b->nextSibling, nullptr);
  EXPECT_TRUE(RemoveChild(tree.volume, c));
  EXPECT_EQ(Children(tree.volume), (std::vector<CFileNode*>{a}));
  // Detached nodes are no longer reached from the tree, so each one is released separately.
  ReleaseTree(b);
  ReleaseTree(c);
}

TEST(FileTree, GeometryAndFileSystemCodeComeFromTheNearestVolume) {
  FoundTree tree;
  // FoundTree's volume carries base 2048, 8 sectors per cluster and file-system code 3; a file two
  // levels down finds them by walking its parents.
  CFileNode* folder = tree.Folder(tree.volume, "DCIM");
  CFileNode* file = tree.File(folder, "x.jpg", 10);
  std::uint64_t base = 0;
  std::uint32_t sectors = 0;
  EXPECT_TRUE(file->GetVolumeGeometry(base, sectors));
  EXPECT_EQ(base, 2048u);
  EXPECT_EQ(sectors, 8u);
  EXPECT_EQ(file->GetFileSystemCode(), 3u);

  // A file assembled away from its volume carries its own values.
  file->volumeBase = 0;
  file->sectorsPerCluster = 1;
  EXPECT_TRUE(file->GetVolumeGeometry(base, sectors));
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(sectors, 1u);

  // The base is built from a low and a high 32-bit word: 0x1 << 32 | 0x89ABCDEF = 0x189ABCDEF,
  // which folder then finds through its parent.
  tree.volume->SetVolumeGeometry(0x89ABCDEF, 0x1, 64);
  EXPECT_TRUE(folder->GetVolumeGeometry(base, sectors));
  EXPECT_EQ(base, 0x189ABCDEFu);
  EXPECT_EQ(sectors, 64u);

  CFileNode loose;
  // A node with no parent and no values of its own has no geometry and file-system code 0.
  EXPECT_FALSE(loose.GetVolumeGeometry(base, sectors));
  EXPECT_EQ(loose.GetFileSystemCode(), 0u);
  EXPECT_EQ(tree.root->GetFileSystemCode(), 0u) << "the device root";
}

// Properties that log their destruction, to see the order ReleaseTree deletes in.
struct Logged : CFATFileAttribute {
  // Each Logged appends its name when destroyed, reached through IFileProperties' virtual
  // destructor.
  Logged(std::string name, std::vector<std::string>* log) : log_(log) {
    SetName(name.c_str());
    SetAttributes(file_attr::kDirectory);
  }
  ~Logged() override { log_->push_back(GetName()); }
  std::vector<std::string>* log_;
};

TEST(FileTree, ReleaseTreeDeletesInPostOrderAndReleaseNodesKeepsProperties) {
  std::vector<std::string> log;
  auto node = [&](CFileNode* parent, const char* name) {
    auto* n = new CFileNode;
    n->properties = new Logged(name, &log);
    AddChild(parent, n);
    return n;
  };
  CFileNode* top = node(nullptr, "top");
  CFileNode* a = node(top, "a");
  CFileNode* b = node(top, "b");  // chain order: b, a
  node(a, "a1");
  node(b, "b1");
  node(b, "b2");  // chain order under b: b2, b1
  // Post-order along the chains: b's children b2 then b1 precede b, then a1 and a, with top last.
  ReleaseTree(top);
  EXPECT_EQ(log, (std::vector<std::string>{"b2", "b1", "b", "a1", "a", "top"}));

  log.clear();
  CFileNode* kept = new CFileNode;
  IFileProperties* properties = kept->properties = new Logged("kept", &log);
  CFileNode* child = node(kept, "child");
  IFileProperties* childProperties = child->properties;
  // ReleaseNodes frees only the nodes; both property objects stay alive and are deleted by the
  // test.
  ReleaseNodes(kept);
  EXPECT_TRUE(log.empty()) << "ReleaseNodes deletes no properties";
  delete properties;
  delete childProperties;
}

TEST(FileTree, ReleasingASubtreeUnlinksItFromItsParent) {
  FoundTree tree;
  CFileNode* first = tree.Folder(tree.volume, "first");
  tree.File(first, "inner.txt", 3);
  CFileNode* second = tree.Folder(tree.volume, "second");
  // ReleaseTree unlinks the subtree before freeing it, so the volume's chain goes straight to
  // second with no dangling link.
  ReleaseTree(first);
  EXPECT_EQ(Children(tree.volume), (std::vector<CFileNode*>{second}));
}

TEST(FileTree, TotalsCountFilesOnly) {
  FoundTree tree;
  CFileNode* folder = tree.Folder(tree.volume, "Documents");
  tree.File(folder, "a.txt", 100);
  tree.File(folder, "b.doc", 250);
  tree.File(tree.volume, "c.jpg", 1);
  tree.Folder(folder, "empty");
  // Totals counts 100 + 250 + 1 = 351 bytes over three files; the empty folder adds nothing.
  tree.Totals();
  EXPECT_EQ(tree.root->statistics.totalFiles, 3u);
  EXPECT_EQ(tree.root->statistics.totalBytes, 351u);
  // ComputeTotals adds to the existing figures, so the two files under Documents raise 3 to 5.
  ComputeTotals(tree.root, folder);
  EXPECT_EQ(tree.root->statistics.totalFiles, 5u) << "adds; the caller zeroes first";
}

TEST(FolderView, FileAndFolderClicksKeepFoldersAndStatisticsInStep) {
  FoundTree tree;
  CFileNode* outer = tree.Folder(tree.volume, "outer");
  CFileNode* inner = tree.Folder(outer, "inner");
  CFileNode* x = tree.File(inner, "x.txt", 100);
  CFileNode* y = tree.File(inner, "y.txt", 30);
  CFileNode* z = tree.File(outer, "z.txt", 7);
  tree.Totals();
  // An empty ViewLinks ties no other view to this one, so only the folder tree changes.
  const ViewLinks none;

  // Checking x leaves y unchecked, so every ancestor up to the root is partly checked.
  tree.root->ToggleInFolderView(x, none);
  EXPECT_EQ(StateOf(x), kChecked);
  EXPECT_EQ(StateOf(inner), kPartlyChecked) << "the other child is unchecked";
  EXPECT_EQ(StateOf(outer), kPartlyChecked);
  EXPECT_EQ(StateOf(tree.root), kPartlyChecked);
  ExpectConsistent(tree.root);

  tree.root->ToggleInFolderView(y, none);
  EXPECT_EQ(StateOf(inner), kChecked);
  EXPECT_EQ(StateOf(outer), kPartlyChecked) << "z is still unchecked";
  // The checked bytes are x's 100 plus y's 30.
  EXPECT_EQ(tree.root->statistics.checkedBytes, 130u);

  // A second click unchecks x and removes its 100 bytes, leaving y's 30.
  tree.root->ToggleInFolderView(x, none);
  EXPECT_EQ(tree.root->statistics.checkedFiles, 1u);
  EXPECT_EQ(tree.root->statistics.checkedBytes, 30u) << "its size is subtracted once";
  ExpectConsistent(tree.root);

  // A folder click checks its whole subtree, then the ancestors follow.
  tree.root->ToggleInFolderView(outer, none);
  for (CFileNode* n : {outer, inner, x, y, z})
    EXPECT_EQ(StateOf(n), kChecked);
  EXPECT_EQ(StateOf(tree.volume), kChecked);
  // The subtree of outer is fully checked: 100 + 30 + 7 = 137 bytes.
  EXPECT_EQ(tree.root->statistics.checkedBytes, 137u);
  ExpectConsistent(tree.root);
  // Clicking a fully checked folder unchecks its whole subtree and brings the counters back to
  // zero.
  tree.root->ToggleInFolderView(outer, none);
  EXPECT_EQ(tree.root->statistics.checkedFiles, 0u);
  EXPECT_EQ(tree.root->statistics.checkedBytes, 0u);
  EXPECT_EQ(StateOf(tree.root), kUnchecked);

  // Checking twice counts once.
  tree.root->ApplyState(x, kChecked);
  // ApplyState with the state the file already holds changes no counter.
  tree.root->ApplyState(x, kChecked);
  EXPECT_EQ(tree.root->statistics.checkedFiles, 1u);
  ExpectConsistent(tree.root);

  // ResetSelection clears every check and zeroes the totals as well, so Totals has to run again
  // before counts are read.
  tree.root->ResetSelection();
  EXPECT_EQ(StateOf(x), kUnchecked);
  EXPECT_EQ(tree.root->statistics.checkedFiles, 0u);
  EXPECT_EQ(tree.root->statistics.totalFiles, 0u) << "totals are zeroed too";
}

TEST(FolderView, FolderRuleAndChildlessFolders) {
  FoundTree tree;
  CFileNode* empty = tree.Folder(tree.volume, "empty");
  CFileNode* full = tree.Folder(tree.volume, "full");
  CFileNode* f = tree.File(full, "f.txt", 1);
  // The folder's stored state is set directly, without going through the counters.
  empty->properties->SetCheckState(kChecked);
  EXPECT_EQ(tree.root->DeriveFolderState(empty), kChecked) << "the single-folder form leaves it";
  // SetFileState checks f, and DeriveFolderState of full then follows its only child.
  tree.root->SetFileState(f, kChecked);
  EXPECT_EQ(tree.root->DeriveFolderState(full), kChecked);
  // RefreshFolderStates re-derives every folder from the root down; with empty unchecked and full
  // checked, the volume is partly checked.
  tree.root->RefreshFolderStates(tree.root);
  EXPECT_EQ(StateOf(empty), kUnchecked) << "the refresh sets a childless folder to 0";
  EXPECT_EQ(StateOf(tree.volume), kPartlyChecked);
}

TEST(FolderView, CheckListedFilesChecksTheShownFilesAndTheirFolders) {
  FoundTree tree;
  CFileNode* a = tree.Folder(tree.volume, "a");
  CFileNode* b = tree.Folder(tree.volume, "b");
  std::vector<CFileNode*> listed = {tree.File(a, "1.txt", 1), tree.File(a, "2.jpg", 2)};
  CFileNode* other = tree.File(b, "3.txt", 4);
  tree.Totals();
  // The category view groups files by extension, so .TXT holds 1.txt and 3.txt while .JPG holds
  // 2.jpg.
  auto category = BuildCategoryView(tree.root);

  // Checking the listed files updates their folders in both views through the category links; the
  // call answers 1 here.
  EXPECT_EQ(tree.root->CheckListedFiles(listed, kChecked, category->Links()), 1u);
  EXPECT_EQ(StateOf(a), kChecked);
  EXPECT_EQ(StateOf(b), kUnchecked);
  EXPECT_EQ(StateOf(tree.volume), kPartlyChecked);
  EXPECT_EQ(StateOf(category->ExtensionFolder(".JPG")), kChecked);
  EXPECT_EQ(StateOf(category->ExtensionFolder(".TXT")), kPartlyChecked) << "3.txt is unchecked";
  EXPECT_EQ(StateOf(category->Root()), kPartlyChecked);
  ExpectConsistent(tree.root);

  const std::vector<CFileNode*> all = {other};
  // Checking the one remaining file completes every folder in both views.
  tree.root->CheckListedFiles(all, kChecked, category->Links());
  EXPECT_EQ(StateOf(category->Root()), kChecked);
  EXPECT_EQ(StateOf(tree.root), kChecked);
  // Unchecking the listed files takes 1 + 2 bytes off, leaving 3.txt's 4.
  tree.root->CheckListedFiles(listed, kUnchecked, category->Links());
  EXPECT_EQ(StateOf(category->ExtensionFolder(".JPG")), kUnchecked);
  EXPECT_EQ(tree.root->statistics.checkedBytes, 4u);
  ExpectConsistent(tree.root);
}

TEST(FileSystemNode, NodeRecordRoundTripAndStoredValues) {
  CFileSystemNode volume;
  // totalFiles 7, checkedFiles 3, totalBytes 7000, checkedBytes 3000, then the four kept words.
  volume.statistics = {7, 3, 7000, 3000, {11, 12, 13, 14}};
  // The base is 0x1 << 32 | 0x2000 = 0x100002000, with 16 sectors per cluster.
  volume.SetVolumeGeometry(0x2000, 0x1, 16);
  volume.SetFileSystemCode(2);
  volume.SetLabel("DATA16");
  CMemoryByteStream stream;
  volume.SaveRecord(stream, "SanDisk Ultra");

  std::vector<std::uint8_t> expected;
  auto le = [&](std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
      expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // Statistics come first, with the checked values and kept[1] and kept[3] written as zero.
  le(7, 4), le(0, 4), le(7000, 8), le(0, 8), le(11, 4), le(0, 4), le(13, 4), le(0, 4);
  // Then the 8-byte base, sectors per cluster, file-system code, label length 6 and device-text
  // length 13.
  le(0x100002000, 8), le(16, 4), le(2, 4), le(6, 4), le(13, 4);
  // The device text precedes the label, and neither has a terminator.
  for (char c : std::string_view("SanDisk UltraDATA16"))
    expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(stream.Bytes(), expected) << "checked values and the 2nd and 4th kept words are not saved";

  CFileSystemNode loaded;
  EXPECT_EQ(loaded.Load(stream), 1u);
  EXPECT_EQ(stream.Remaining(), 0u);
  EXPECT_EQ(loaded.statistics.totalFiles, 7u);
  EXPECT_EQ(loaded.statistics.checkedFiles, 0u);
  EXPECT_EQ(loaded.statistics.kept[2], 13u);
  EXPECT_EQ(loaded.volumeBase, 0x100002000u);
  EXPECT_EQ(loaded.sectorsPerCluster, 16u);
  EXPECT_EQ(loaded.GetFileSystemCode(), 2u);
  EXPECT_EQ(loaded.label, "DATA16");
  EXPECT_EQ(loaded.deviceText, "SanDisk Ultra");
  CFileNode plain;
  // A plain CFileNode's Save answers 0 and writes no bytes.
  EXPECT_EQ(plain.Save(stream), 0u);
  EXPECT_EQ(stream.Remaining(), 0u) << "a plain node writes nothing";

  // A device-text length beyond what the stream holds is the stream's error, not an allocation.
  std::vector<std::uint8_t> cut(expected.begin(), expected.begin() + 60);  // up to the label length
  // The 60 bytes are 40 of statistics plus 8 + 4 + 4 + 4 for base, sectors, code and label length;
  // 0xFFFFFFFF then claims the device-text length.
  cut.insert(cut.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  CMemoryByteStream bad(cut);
  EXPECT_THROW(loaded.Load(bad), IRSException);

  // Each byte holds its own index, so a copy that lost or moved any byte would show.
  std::uint8_t record[CFileSystemNode::kPartitionRecordSize];
  for (std::size_t i = 0; i < sizeof record; ++i)
    record[i] = static_cast<std::uint8_t>(i);
  std::uint8_t back[CFileSystemNode::kPartitionRecordSize] = {};
  // Before SetPartitionRecord the stored record reads as zeros; index 263 is checked as one
  // sample.
  EXPECT_EQ(loaded.GetPartitionRecord(back), 1u);
  EXPECT_EQ(back[263], 0) << "all zero unless set";
  EXPECT_EQ(loaded.SetPartitionRecord(record), 1u);
  loaded.GetPartitionRecord(back);
  EXPECT_EQ(std::memcmp(back, record, sizeof record), 0);

  TreeStatistics copy;
  // GetStatistics copies every word, kept values included, and answers 1.
  EXPECT_EQ(volume.GetStatistics(copy), 1u);
  EXPECT_EQ(copy.kept[3], 14u);
  CFileNode file;
  // SetFileMark answers 0 for a node without properties, otherwise it passes on SetMark's answer,
  // here NTFS's previous mark 3.
  EXPECT_EQ(volume.SetFileMark(&file, 3), 0u) << "no properties";
  file.properties = new CNTFSFileProperties;
  volume.SetFileMark(&file, 3);
  EXPECT_EQ(volume.SetFileMark(&file, 4), 3u) << "the properties' answer";
  delete file.properties;
}

TEST(FileTree, AMillionLevelsDeepChainIsBuiltCheckedAndReleased) {
  // Every walk below runs over a chain a million folders deep.
  constexpr int kDepth = 1'000'000;
  auto* root = new CFileSystemNode;
  root->properties = new root_node_info("deep");
  CFileNode* bottom = root;
  for (int i = 0; i < kDepth; ++i) {
    auto* folder = new CFileNode;
    // The properties stay in a unique_ptr until the node takes the raw pointer, so a throw during
    // set-up does not leak them.
    auto properties = std::make_unique<CFATFileAttribute>();
    properties->SetName("d");
    properties->SetAttributes(file_attr::kDirectory);
    folder->properties = properties.release();
    AddChild(bottom, folder);
    bottom = folder;
  }
  auto* file = new CFileNode;
  auto properties = std::make_unique<CFATFileAttribute>();
  properties->SetName("deep.jpg");
  properties->SetSize(5);
  file->properties = properties.release();
  AddChild(bottom, file);

  // Starting from zeroed statistics, ComputeTotals(root, root) finds the single file.
  ComputeTotals(root, root);
  EXPECT_EQ(root->statistics.totalFiles, 1u);
  // base and sectors start at 1, so the 0 read back comes from the root's own values.
  std::uint64_t base = 1;
  std::uint32_t sectors = 1;
  EXPECT_TRUE(file->GetVolumeGeometry(base, sectors)) << "found at the root a million levels up";
  EXPECT_EQ(base, 0u);

  const ViewLinks none;
  // Checking the one file makes every folder above it fully checked.
  root->ToggleInFolderView(file, none);
  EXPECT_EQ(StateOf(root), kChecked) << "every level re-derived";
  // Toggling the fully checked root unchecks the whole chain.
  root->ToggleInFolderView(root, none);
  EXPECT_EQ(StateOf(file), kUnchecked);
  root->ApplyState(root, kChecked);
  root->RefreshFolderStates(root);
  EXPECT_EQ(StateOf(root), kChecked);
  // The folder view gives kDepth + 1 entries for this chain.
  EXPECT_EQ(BuildFolderView(root).size(), static_cast<std::size_t>(kDepth) + 1);
  {
    // The views live in an inner block, so they are destroyed before ReleaseTree frees the nodes
    // they refer to.
    auto category = BuildCategoryView(root);
    // ApplyState had checked everything, so toggling the category root unchecks the file.
    root->ToggleNode(category->Root());
    EXPECT_EQ(StateOf(file), kUnchecked);
    // The search for "deep" matches deep.jpg, and toggling its folder through the category links
    // checks the file again.
    auto search = BuildSearchView(root, "deep");
    ASSERT_TRUE(search);
    root->ToggleSearchFolder(search->Root(), category->Links(search->Root()));
    EXPECT_EQ(StateOf(file), kChecked);
  }
  ExpectConsistent(root);
  // ReleaseTree frees every node and its properties, the million folders included.
  ReleaseTree(root);
}

}  // namespace
}  // namespace korvex
