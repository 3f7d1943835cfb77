// SPDX-License-Identifier: GPL-3.0-or-later
// Which whole disks hold a folder's file system, on a fake sysfs, dev and mountinfo tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sysfs_drives.h"

namespace korvex::platform {
namespace {

namespace fs = std::filesystem;

// The fixture builds a fake sysfs, dev and mountinfo tree under a per-process temporary folder.
// roots_ points DisksOfFileSystem and WholeDisksOfDevice at that tree, so the tests need no real
// disks.
class MountDisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvex_mount_disks_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    roots_.sys = (root_ / "sys").string();
    roots_.dev = (root_ / "dev").string();
    roots_.mountInfo = (root_ / "mountinfo").string();
    // Two SATA disks with partitions, a device-mapper volume on sda2, an NVMe disk.
    Device("devices/pci/sda", "sda", "8:0", false);
    Device("devices/pci/sda/sda1", "sda1", "8:1", true);
    Device("devices/pci/sda/sda2", "sda2", "8:2", true);
    Device("devices/pci/sdb", "sdb", "8:16", false);
    Device("devices/pci/sdb/sdb1", "sdb1", "8:17", true);
    Device("devices/pci/nvme0n1", "nvme0n1", "259:0", false);
    Device("devices/pci/nvme0n1/nvme0n1p1", "nvme0n1p1", "259:1", true);
    Device("devices/virtual/block/dm-0", "dm-0", "254:0", false);
    fs::create_directories(Sys("devices/virtual/block/dm-0/slaves"));
    // The link is resolved from dm-0/slaves: four levels up lands in sys/devices. The link lets
    // the mapper volume lead back to partition sda2 and from there to sda.
    fs::create_directory_symlink("../../../../pci/sda/sda2", Sys("devices/virtual/block/dm-0/slaves/sda2"));
    fs::create_directories(root_ / "dev" / "mapper");
    // mountinfo names the /srv source /dev/mapper/home, and this link ties that name to the dm-0
    // device file.
    fs::create_symlink("../dm-0", root_ / "dev" / "mapper" / "home");
    // A btrfs file system over sda1 and sdb1.
    fs::create_directories(Sys("fs/btrfs/0f2c/devices"));
    // The btrfs mount below has the anonymous number 0:31, so its member partitions can only be
    // found through this devices folder.
    fs::create_directory_symlink("../../../../devices/pci/sda/sda1", Sys("fs/btrfs/0f2c/devices/sda1"));
    fs::create_directory_symlink("../../../../devices/pci/sdb/sdb1", Sys("fs/btrfs/0f2c/devices/sdb1"));
    // Each line has the mountinfo fields: id, parent, major:minor, root, mount point, options,
    // optional tags, "-", type, source and super options. Most mounts carry 0:N numbers that match
    // no block device. Their disks must come from the source, the btrfs tree, or, for the overlay,
    // from the upperdir path.
    std::ofstream(roots_.mountInfo)
        << "21 1 259:1 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p1 rw\n"
           "22 21 8:17 / /mnt/other rw - ext4 /dev/sdb1 rw\n"
           "23 21 0:31 / /home rw shared:5 - btrfs /dev/sda1 rw,space_cache=v2,subvol=/home\n"
           "24 21 254:0 / /srv rw - ext4 /dev/mapper/home rw\n"
           "25 21 0:26 / /tmp rw - tmpfs tmpfs rw,size=1024k\n"
           "26 21 0:40 / /media/usb rw - fuseblk /dev/sda2 rw,user_id=0\n"
           "27 21 0:41 / /pool rw - zfs tank/data rw\n"
           "28 21 0:42 / /ctr rw - overlay overlay rw,lowerdir=/l,upperdir=/home/ctr/up,workdir=/home/ctr/w\n"
           "29 21 0:43 / /data rw - bcachefs /dev/sdb1:/dev/nvme0n1p1 rw\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Sys(const std::string& relative) const { return root_ / "sys" / relative; }
  // The partition folders are nested in their disk's folder, so a partition's parent folder is its
  // whole disk. A "partition" file marks a partition; without it, a device such as dm-0 counts as
  // a whole disk.
  void Device(const std::string& folder, const std::string& name, const std::string& number, bool partition) {
    fs::create_directories(Sys(folder));
    std::ofstream(Sys(folder) / "dev") << number << "\n";
    if (partition)
      std::ofstream(Sys(folder) / "partition") << "1\n";
    fs::create_directories(Sys("dev/block"));
    // From sys/dev/block, "../../" climbs back to sys, so the link reaches sys/<folder>. The
    // class/block link below does the same.
    fs::create_directory_symlink("../../" + folder, Sys("dev/block/" + number));
    fs::create_directories(Sys("class/block"));
    fs::create_directory_symlink("../../" + folder, Sys("class/block/" + name));
    std::ofstream(root_ / "dev" / name) << "";
  }

  fs::path root_;
  SysfsRoots roots_;
};

// Each case pairs a mount's number and a path inside it with the kind and the whole disks
// expected, in order. The 0:77 subvolume matches no line, so it is found by path under /home. dm-0
// lists itself before sda. bcachefs keeps the order of its colon-separated sources. The zfs source
// is not a device path, and the overlay follows upperdir into /home.
TEST_F(MountDisksTest, FileSystemsResolveToTheirWholeDisks) {
  const DeviceNumber sda{8, 0}, sdb{8, 16}, nvme{259, 0}, dm{254, 0};
  struct Case {
    const char* what;
    DeviceNumber number;
    std::string path;
    FileSystemDisks::Kind kind;
    std::vector<DeviceNumber> disks;
  };
  const Case cases[] = {
      {"ext4 on a partition", {259, 1}, "/", FileSystemDisks::kDisks, {nvme}},
      {"ext4 on another disk", {8, 17}, "/mnt/other/x", FileSystemDisks::kDisks, {sdb}},
      {"btrfs over two disks", {0, 31}, "/home/u", FileSystemDisks::kDisks, {sda, sdb}},
      {"btrfs subvolume not in the table", {0, 77}, "/home/u/snap", FileSystemDisks::kDisks, {sda, sdb}},
      {"device mapper on sda2", {254, 0}, "/srv", FileSystemDisks::kDisks, {dm, sda}},
      {"tmpfs", {0, 26}, "/tmp", FileSystemDisks::kNoBlockDevice, {}},
      {"FUSE on a partition", {0, 40}, "/media/usb", FileSystemDisks::kDisks, {sda}},
      {"ZFS pool", {0, 41}, "/pool", FileSystemDisks::kUnresolved, {}},
      {"overlay with its upper folder on btrfs", {0, 42}, "/ctr", FileSystemDisks::kDisks, {sda, sdb}},
      {"bcachefs over two devices", {0, 43}, "/data", FileSystemDisks::kDisks, {sdb, nvme}},
  };
  for (const Case& c : cases) {
    const FileSystemDisks found = DisksOfFileSystem(c.number, c.path, roots_);
    EXPECT_EQ(found.kind, c.kind) << c.what << ": " << found.reason;
    EXPECT_EQ(found.disks, c.disks) << c.what;
    // The reason is required only for unresolved results; the other kinds may leave it empty.
    if (c.kind == FileSystemDisks::kUnresolved) {
      EXPECT_FALSE(found.reason.empty()) << c.what;
    }
  }
}

TEST_F(MountDisksTest, DevicesResolveToTheirWholeDisks) {
  // Partition 8:2 gives its parent sda, and the whole disk 8:16 gives itself. dm-0 gives itself
  // and the disk under its slave. An unknown number gives an empty list.
  EXPECT_EQ(WholeDisksOfDevice({8, 2}, roots_), (std::vector<DeviceNumber>{{8, 0}}));
  EXPECT_EQ(WholeDisksOfDevice({8, 16}, roots_), (std::vector<DeviceNumber>{{8, 16}}));
  EXPECT_EQ(WholeDisksOfDevice({254, 0}, roots_), (std::vector<DeviceNumber>{{254, 0}, {8, 0}}));
  EXPECT_TRUE(WholeDisksOfDevice({9, 9}, roots_).empty());
}

TEST_F(MountDisksTest, AMountNeitherByNumberNorByPathIsUnresolved) {
  // The table is replaced by one line. The number 0:99 matches no line, and the relative path
  // matches no mount point.
  std::ofstream(roots_.mountInfo) << "23 21 0:31 / /home rw - btrfs /dev/sda1 rw\n";
  const FileSystemDisks found = DisksOfFileSystem({0, 99}, "relative", roots_);
  EXPECT_EQ(found.kind, FileSystemDisks::kUnresolved);
  EXPECT_FALSE(found.reason.empty());
}

}  // namespace
}  // namespace korvex::platform
