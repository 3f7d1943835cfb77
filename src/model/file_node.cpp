// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/file_node.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "model/byte_stream.h"

namespace korvex {
namespace {

// Reads n bytes from the stream in bounded pieces, so that a length taken from a file cannot make
// us allocate more than the stream really holds; keeps the first `keep` of them.
std::string ReadText(IByteStream& stream, std::uint32_t n, std::size_t keep) {
  std::string text;
  char piece[4096];
  while (n > 0) {
    // Each round reads at most 4096 bytes, so a huge length costs reads, not one large allocation.
    // For example, n = 10000 reads 4096, 4096 and then 1808 bytes.
    const std::uint32_t step = std::min<std::uint32_t>(n, sizeof piece);
    stream.ReadBytes(piece, step);
    // Bytes past `keep` are still read and then dropped, so the stream ends up after the whole
    // field. With keep 40 and a first piece of 100 bytes, 40 bytes are kept.
    if (text.size() < keep)
      text.append(piece, std::min<std::size_t>(step, keep - text.size()));
    n -= step;
  }
  return text;
}

constexpr std::size_t kMaxDeviceText = 64 * 1024;

}  // namespace

// Exact codes are tested before the "FOLDER" prefix. Any extension that matches nothing, an empty
// one included, falls through to kExtension.
ViewFolderKind ViewFolderKindOf(std::string_view extension) {
  if (extension == view_code::kAllFiles)
    return ViewFolderKind::kAllFiles;
  if (extension == view_code::kPicture || extension == view_code::kArchive ||
      extension == view_code::kMultimedia || extension == view_code::kOffice)
    return ViewFolderKind::kCategory;
  if (extension == view_code::kOtherFiles)
    return ViewFolderKind::kOtherFiles;
  if (extension.starts_with(view_code::kPagePrefix))
    return ViewFolderKind::kOtherFilesPage;
  if (extension == view_code::kFoundFiles)
    return ViewFolderKind::kFoundFiles;
  return ViewFolderKind::kExtension;
}

// ----- CFileNode -----

CFileNode::~CFileNode() {
  parent = firstChild = nextSibling = nullptr;
  groupNode = nullptr;
}

bool CFileNode::GetVolumeGeometry(std::uint64_t& base, std::uint32_t& sectors) const {
  // Either value being nonzero counts as having its own geometry. For example, base 0 with 8
  // sectors is returned as the node's own, not inherited.
  if (volumeBase != 0 || sectorsPerCluster != 0) {
    base = volumeBase;
    sectors = sectorsPerCluster;
    return true;
  }
  // Only the nearest file-system node above answers, and its override always returns its own
  // values and true.
  for (const CFileNode* p = parent; p; p = p->parent) {
    if (p->IsFileSystemNode())
      return p->GetVolumeGeometry(base, sectors);
  }
  return false;
}

std::uint32_t CFileNode::GetFileSystemCode() const {
  // The search starts at the parent. A plain node has no code of its own; CFileSystemNode
  // overrides this method.
  for (const CFileNode* p = parent; p; p = p->parent) {
    if (p->IsFileSystemNode())
      return p->GetFileSystemCode();
  }
  return 0;
}

// ----- CFileSystemNode -----

CFileSystemNode::~CFileSystemNode() = default;

bool CFileSystemNode::GetVolumeGeometry(std::uint64_t& base, std::uint32_t& sectors) const {
  base = volumeBase;
  sectors = sectorsPerCluster;
  return true;
}

void CFileSystemNode::SetVolumeGeometry(std::uint32_t baseLow, std::uint32_t baseHigh,
                                        std::uint32_t sectors) {
  // For example, baseHigh 1 and baseLow 0x10 give 0x100000010.
  volumeBase = (std::uint64_t{baseHigh} << 32) | baseLow;
  sectorsPerCluster = sectors;
}

std::uint32_t CFileSystemNode::GetPartitionRecord(std::uint8_t* record) const {
  // This copies exactly 264 bytes, so `record` must hold at least that many.
  std::memcpy(record, partitionRecord.data(), partitionRecord.size());
  return 1;
}

std::uint32_t CFileSystemNode::SetPartitionRecord(const std::uint8_t* record) {
  std::memcpy(partitionRecord.data(), record, partitionRecord.size());
  return 1;
}

std::uint32_t CFileSystemNode::SetFileMark(CFileNode* node, std::uint32_t value) {
  if (!node || !node->properties)
    return 0;
  // Only the low byte of value is passed, so 0x101 becomes mark 1.
  return node->properties->SetMark(static_cast<std::uint8_t>(value));
}

std::uint32_t CFileSystemNode::GetStatistics(TreeStatistics& out) const {
  out = statistics;
  return 1;
}

std::uint32_t CFileSystemNode::ResetSelection() {
  // Unchecking through the building block keeps the group folders' counts right; the statistics are
  // zeroed afterwards, totals included.
  ApplyState(this, kUnchecked);
  // The statistics are zeroed only after ApplyState, because SetFileState adjusts the checked
  // counters while it unchecks.
  statistics = TreeStatistics{};
  return 1;
}

void CFileSystemNode::SetLabel(std::string_view text) {
  label.assign(text.size() > kMaxLabelLength ? CutAtCharBoundary(text, kMaxLabelLength) : text);
}

std::uint32_t CFileSystemNode::Save(IByteStream& stream) const {
  SaveRecord(stream, deviceText);
  return 1;
}

void CFileSystemNode::SaveRecord(IByteStream& stream, std::string_view device) const {
  WriteU32(stream, statistics.totalFiles);
  // Zeros stand in for checkedFiles, checkedBytes and the second and fourth kept words, so a
  // loaded state starts with nothing checked.
  WriteU32(stream, 0);
  WriteU64(stream, statistics.totalBytes);
  WriteU64(stream, 0);
  WriteU32(stream, statistics.kept[0]);
  WriteU32(stream, 0);
  WriteU32(stream, statistics.kept[2]);
  WriteU32(stream, 0);
  WriteU64(stream, volumeBase);
  WriteU32(stream, sectorsPerCluster);
  WriteU32(stream, fileSystemCode);
  // The label length is written before the device text, but the label bytes come last. Load keeps
  // the length aside until it has read the device text.
  WriteU32(stream, static_cast<std::uint32_t>(label.size()));
  WriteU32(stream, static_cast<std::uint32_t>(device.size()));
  stream.WriteBytes(device.data(), device.size());
  stream.WriteBytes(label.data(), label.size());
}

std::uint32_t CFileSystemNode::Load(IByteStream& stream) {
  statistics.totalFiles = ReadU32(stream);
  statistics.checkedFiles = ReadU32(stream);
  statistics.totalBytes = ReadU64(stream);
  statistics.checkedBytes = ReadU64(stream);
  // The four kept words are read in order. The second and fourth are read into words that Save
  // wrote as 0.
  for (std::uint32_t& word : statistics.kept)
    word = ReadU32(stream);
  volumeBase = ReadU64(stream);
  sectorsPerCluster = ReadU32(stream);
  fileSystemCode = ReadU32(stream);
  const std::uint32_t labelLength = ReadU32(stream);
  // The length is read before the text. At most kMaxDeviceText bytes are kept, but the whole field
  // is consumed.
  deviceText = ReadText(stream, ReadU32(stream), kMaxDeviceText);
  // The first 40 bytes are kept while reading. SetLabel then shortens them further if the 40th
  // byte splits a UTF-8 character.
  SetLabel(ReadText(stream, labelLength, kMaxLabelLength));
  return 1;
}

void CFileSystemNode::Redraw() {
  if (view)
    view->RedrawMarks();
}

// ----- tree operations -----

void AddChild(CFileNode* parent, CFileNode* node) {
  if (!parent || !node)
    return;
  // Prepending costs constant time; inserting a, b, c yields c, b, a. The node keeps no link to
  // any list it was in before.
  node->parent = parent;
  node->nextSibling = parent->firstChild;
  parent->firstChild = node;
}

bool RemoveChild(CFileNode* parent, CFileNode* node) {
  if (!parent || !node)
    return false;
  // Walking a pointer to the link lets the first child and any later sibling be unlinked by the
  // same assignment.
  for (CFileNode** link = &parent->firstChild; *link; link = &(*link)->nextSibling) {
    if (*link == node) {
      *link = node->nextSibling;
      node->parent = nullptr;
      node->nextSibling = nullptr;
      return true;
    }
  }
  return false;
}

namespace {

// Post-order deletion without recursion: descend to a leaf, delete it, and let its parent become a
// leaf once its last child is gone.
void DeleteSubtree(CFileNode* node, bool withProperties) {
  if (!node)
    return;
  // Detaching first keeps the former parent from pointing at freed memory.
  if (node->parent)
    RemoveChild(node->parent, node);
  CFileNode* current = node;
  for (;;) {
    while (current->firstChild)
      current = current->firstChild;
    // The starting node is treated as parentless, so deleting it is what ends the loop.
    CFileNode* parent = current == node ? nullptr : current->parent;
    CFileNode* next = current == node ? nullptr : current->nextSibling;
    // The parent's first child moves on to the next sibling. Once the last child is deleted, the
    // parent is a leaf and the descent stops there.
    if (parent)
      parent->firstChild = next;
    if (withProperties)
      delete current->properties;
    delete current;
    if (!parent)
      return;
    // Example: R with children A and B. A is deleted and R's first child becomes B; B is deleted
    // and R's first child becomes null; then R itself is deleted and the loop returns.
    current = next ? next : parent;
  }
}

}  // namespace

void ReleaseTree(CFileNode* node) {
  DeleteSubtree(node, true);
}

void ReleaseNodes(CFileNode* node) {
  DeleteSubtree(node, false);
}

void ComputeTotals(CFileSystemNode* root, CFileNode* node) {
  if (!root)
    return;
  WalkTree(node, [&](CFileNode* n) {
    // Only nodes whose properties lack the directory bit are counted. Folders and nodes without
    // properties add nothing, and the totals are added to, not reset.
    if (n->IsFile()) {
      root->statistics.totalFiles += 1;
      root->statistics.totalBytes += n->properties->GetSize();
    }
  });
}

}  // namespace korvex
