// SPDX-License-Identifier: GPL-3.0-or-later
// The found-file tree at the size of a large card, shared by the benchmarks: 1,000,000 files in 10,000
// folders with camera, office, music and other names, under a device root and one FAT32 volume.
#pragma once

#include <cstdio>
#include <memory>

#include "model/fat_file_attribute.h"
#include "model/file_node.h"
#include "model/root_node_info.h"

namespace korvex::bench {

constexpr int kFolders = 10'000;
constexpr int kFilesPerFolder = 100;

inline CFileNode* AddNode(CFileNode* parent, const char* name, std::uint16_t attributes, std::uint64_t size,
                          std::uint32_t cluster) {
  auto properties = std::make_unique<CFATFileAttribute>();
  properties->SetName(name);
  properties->SetAttributes(attributes);
  properties->SetSize(size);
  properties->SetClusters(cluster, 2);
  properties->SetVolumeGeometry(32768, 64);
  auto* node = new CFileNode;
  node->properties = properties.release();
  AddChild(parent, node);
  return node;
}

// Folder i holds 100 files named after its kind: a camera folder, a document folder, music, or a
// folder of program and data files (which go to "Other Files").
inline CFileSystemNode* BuildTree() {
  auto* root = new CFileSystemNode;
  root->properties = new root_node_info("USB Flash Disk (15.9 GB)");
  auto* volume = new CFileSystemNode;
  volume->properties = CFATFileAttribute::MakeSyntheticFolder("FAT32", 0).release();
  volume->SetFileSystemCode(3);
  volume->SetVolumeGeometry(32768, 0, 64);
  volume->SetLabel("KORVEX CARD");
  AddChild(root, volume);
  char name[96];
  std::uint32_t cluster = 3;
  for (int f = 0; f < kFolders; ++f) {
    const int kind = f % 4;
    static const char* const kFolderFormats[] = {"DCIM/%03dCANON", "Documents %d", "Music/Album %d",
                                                 "Program Files/App%d"};
    std::snprintf(name, sizeof name, kFolderFormats[kind], f);
    CFileNode* folder = AddNode(volume, name, file_attr::kDirectory, 0, cluster++);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const int n = f * kFilesPerFolder + i;
      switch (kind) {
        case 0:
          std::snprintf(name, sizeof name, i % 10 == 9 ? "MVI_%04d.MOV" : "IMG_%04d.JPG", n % 10000);
          break;
        case 1:
          static const char* const kDocs[] = {"Report %d.docx", "Budget %d.xlsx", "notes-%d.txt",
                                              "Invoice_%d.pdf"};
          std::snprintf(name, sizeof name, kDocs[i % 4], n);
          break;
        case 2:
          std::snprintf(name, sizeof name, "%02d - Track %d.mp3", i % 20 + 1, n);
          break;
        default:
          static const char* const kOther[] = {"module%d.dll", "cache_%d.dat", "setup%d.exe", "README%d",
                                               "backup-%d.zip"};
          std::snprintf(name, sizeof name, kOther[i % 5], n);
          break;
      }
      AddNode(folder, name, file_attr::kArchive, 1000 + static_cast<std::uint64_t>(n % 5000) * 997, cluster);
      cluster += 4;
    }
  }
  return root;
}

}  // namespace korvex::bench
