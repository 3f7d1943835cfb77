// SPDX-License-Identifier: GPL-3.0-or-later
// Drives: descriptor texts and drive texts, the whole disks of a fake sysfs tree, the drive list's
// numbering, mount points, drive identities and finding a saved volume again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/volume_probe.h"
#include "denied_file.h"
#include "fixtures.h"
#include "platform/drive_table.h"
#include "platform/sysfs_drives.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  // mkdtemp replaces the trailing X's inside the buffer itself, so the created path is read back
  // from `pattern` after the call. When mkdtemp fails, `path_` is left empty.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "korvex-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  // The error_code overload keeps remove_all from throwing out of a destructor. An empty `path_`
  // removes nothing.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Parent folders are created first so that a fake sysfs file several levels deep can be written in
// one call. The temporary stream writes the text byte for byte in binary mode and is closed at the
// end of the statement, before the next file is written.
void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A run of spaces becomes one space, and everything after the first run is dropped. Leading spaces
// go unless the text is only spaces, which leaves one. For example "A  B" gives "A ": the two
// spaces after A shrink to one and B is cut.
TEST(CleanDescriptorText, CutAtTheFirstRunOfSpaces) {
  const struct {
    const char* raw;
    const char* clean;
  } cases[] = {
      {"ABC    ", "ABC "},  // three letters and four spaces keep one space
      {"  WORD", "WORD"},   // leading spaces go
      {" ", " "},           // a single space stays
      {"", ""},
      {"Samsung SSD 860  EVO", "Samsung SSD 860 "},
      {"WDC WD10EZEX-08WN4A0", "WDC WD10EZEX-08WN4A0"},
      {"   ", " "},
      {"A  B", "A "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CleanDescriptorText(c.raw), c.clean) << '"' << c.raw << '"';
}

// Builds a DeviceInfo the way a drive's own info would look. The `{}` zeroes every array, and
// copying at most size-1 bytes keeps the last byte zero, so each field stays terminated even for
// the 60-byte product. `busName` is taken from BusName so it agrees with `busType`.
DeviceInfo Info(std::uint32_t bus, const char* vendor, const std::string& product) {
  DeviceInfo info{};
  info.busType = bus;
  std::strncpy(info.vendor, vendor, sizeof info.vendor - 1);
  std::strncpy(info.product, product.c_str(), sizeof info.product - 1);
  std::strncpy(info.busName, BusName(bus).c_str(), sizeof info.busName - 1);
  return info;
}

// The cases show vendor, product and bus name joined by two spaces. An empty vendor, or one that
// is just "(", is left out with its separator. An unknown bus still leaves the separator after the
// product. The whole text is capped at 49 bytes, and a multi-byte character is never cut. For
// example, the long case gives "QEMU" (4) + 2 + 43 q's = 49.
TEST(DriveText, VendorProductAndBus) {
  const struct {
    DeviceInfo info;
    const char* text;
  } cases[] = {
      {Info(3, "ATA ", "Samsung SSD 860 "), "ATA   Samsung SSD 860   ATA Bus"},
      {Info(7, "", "Cruzer Blade"), "Cruzer Blade  USB Device"},
      {Info(7, "(", "Card Reader"), "Card Reader  USB Device"},
      {Info(99, "", "Odd"), "Odd  "},
      {Info(1, "QEMU", std::string(60, 'q')), "QEMU  qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"},
      // A two-byte character that ends at byte 48 fits; one that would end at byte 50 is dropped whole.
      {Info(0, "", std::string(46, 'x') + "\xC3\xA9"),
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xC3\xA9 "},
      {Info(0, "", std::string(48, 'x') + "\xC3\xA9"), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
  };
  // Every case must also stay within the 49-byte cap, whatever the field lengths.
  for (const auto& c : cases) {
    const std::string text = DriveText(c.info);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), 49u);
  }
}

// Bus numbers without a table entry give empty text. The removable kinds 7, 12, 13 and 15 are the
// bus numbers the sysfs test expects for the USB stick, SD card, eMMC and loop images. 14 and 17
// (virtio, NVMe) are not removable.
TEST(BusName, TableAndRemovableKinds) {
  EXPECT_EQ(BusName(1), "SCSI Disk Device");
  EXPECT_EQ(BusName(3), "ATA Bus");
  EXPECT_EQ(BusName(7), "USB Device");
  EXPECT_EQ(BusName(8), "RAID Disk Device");
  EXPECT_EQ(BusName(9), "");
  for (std::uint32_t bus : {7u, 12u, 13u, 15u})
    EXPECT_TRUE(IsRemovableBus(bus)) << bus;
  for (std::uint32_t bus : {0u, 1u, 3u, 14u, 17u})
    EXPECT_FALSE(IsRemovableBus(bus)) << bus;
}

// A sysfs, udev and mountinfo tree as a machine with an ATA disk, a USB stick, a virtio-scsi disk, a
// virtio disk, an NVMe disk, an SD card, an eMMC with boot areas, loop devices and some devices that
// are no disks shows it.
class FakeSysfs {
 public:
  // `sys`, `udev` and `mountinfo` point into the temporary tree, but `dev` stays "/dev". That is
  // why every listed path is expected as "/dev/<name>".
  explicit FakeSysfs(const fs::path& root) : root_(root) {
    roots.sys = (root / "sys").string();
    roots.udev = (root / "run/udev").string();
    roots.dev = "/dev";
    roots.mountInfo = (root / "mountinfo").string();
  }

  // A disk at `devicePath` (below sys/devices) linked from sys/block; returns its block folder.
  fs::path Disk(const std::string& devicePath, const std::string& name, const std::string& number) {
    // The "dev" file holds the major:minor number. The sys/block entry is a relative symlink, as
    // the kernel lays it out, so reading through it reaches the files the test writes under `dir`.
    const fs::path dir = root_ / "sys/devices" / devicePath / name;
    WriteFile(dir / "dev", number + "\n");
    fs::create_directories(root_ / "sys/block");
    fs::create_symlink(fs::path("../devices") / devicePath / name, root_ / "sys/block" / name);
    return dir;
  }
  // A partition is a sub-folder of its disk marked by a "partition" file. It has its own dev
  // number and a start counted in 512-byte sectors, which the test reads back as `start512`.
  void Partition(const fs::path& disk, const std::string& name, const std::string& number,
                 const std::string& start) {
    WriteFile(disk / name / "partition", "1\n");
    WriteFile(disk / name / "dev", number + "\n");
    WriteFile(disk / name / "start", start + "\n");
  }

  // Public so a test can pass the roots to ListBlockDevices or copy them with one root changed.
  platform::SysfsRoots roots;

 private:
  fs::path root_;
};

TEST(ListBlockDevices, WholeDisksOfAFakeTree) {
  TempDir temp;
  FakeSysfs tree(temp.Path());
  const fs::path r = temp.Path();

  // For sda the udev record is named "b" plus the dev number. The expected row shows ID_MODEL_ENC,
  // with each \x20 unescaped and trailing spaces kept, winning over both the sysfs model and
  // ID_MODEL. ID_REVISION wins over the sysfs rev, the serial comes from ID_SERIAL_SHORT, and the
  // vendor comes out empty.
  fs::path d = tree.Disk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block", "sda", "8:0");
  WriteFile(d / "device/vendor", "ATA     \n");
  WriteFile(d / "device/model", "Samsung SSD 860 \n");
  WriteFile(d / "device/rev", "4B6Q\n");
  tree.Partition(d, "sda1", "8:1", "2048");
  tree.Partition(d, "sda2", "8:2", "1050624");
  WriteFile(
      r / "run/udev/data/b8:0",
      "S:disk/by-id/ata-x\nE:ID_SERIAL_SHORT=S3Z9NB0K\nE:ID_MODEL=Samsung_SSD_860_EVO_500GB\n"
      "E:ID_MODEL_ENC=Samsung\\x20SSD\\x20860\\x20EVO\\x20500GB\\x20\\x20\\x20\nE:ID_REVISION=RVT04B6Q\n");

  // The usb1 folder in the device path makes this bus 7. The sysfs vendor and model are kept with
  // their trailing spaces, while the revision and serial come from udev.
  d = tree.Disk("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block", "sdb", "8:16");
  WriteFile(d / "device/vendor", "Generic \n");
  WriteFile(d / "device/model", "STORAGE DEVICE  \n");
  WriteFile(r / "run/udev/data/b8:16", "E:ID_REVISION=1206\nE:ID_SERIAL_SHORT=000000001206\n");

  // A SCSI host under virtio counts as bus 1. With no udev record, the revision and serial stay
  // empty.
  d = tree.Disk("pci0000:00/0000:00:03.0/virtio0/host2/target2:0:0/2:0:0:0/block", "sdc", "8:32");
  WriteFile(d / "device/vendor", "QEMU    \n");
  WriteFile(d / "device/model", "QEMU HARDDISK   \n");

  // A virtio disk without a SCSI host is bus 14. Its serial is read from the block folder's own
  // "serial" file. The PCI-id vendor is expected as empty, and the model comes from udev's
  // ID_MODEL_ENC.
  d = tree.Disk("pci0000:00/0000:00:02.0/virtio1/block", "vda", "254:0");
  WriteFile(d / "serial", "KVX-1\n");
  WriteFile(d / "device/vendor", "0x1af4\n");  // a PCI id, not a vendor text
  WriteFile(r / "run/udev/data/b254:0", "E:ID_MODEL_ENC=Virtual\\x20Disk\\x20\\x20x\n");

  // For NVMe (bus 17), the model, serial and firmware_rev are read from the device folder, and
  // firmware_rev becomes the revision.
  d = tree.Disk("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme0n1", "259:0");
  WriteFile(d / "device/model", "WDC PC SN530 SDBPNPZ-512G-1002          \n");
  WriteFile(d / "device/serial", "2034XY\n");
  WriteFile(d / "device/firmware_rev", "21160001\n");

  // The device type decides the bus: "SD" is 12 and "MMC" is 13. The "name" file is taken as the
  // model.
  d = tree.Disk("platform/soc/mmc_host/mmc0/mmc0:aaaa/block", "mmcblk0", "179:0");
  WriteFile(d / "device/type", "SD\n");
  WriteFile(d / "device/name", "SC32G\n");
  WriteFile(d / "device/serial", "0x1234abcd\n");
  d = tree.Disk("platform/soc/mmc_host/mmc1/mmc1:0001/block", "mmcblk1", "179:8");
  WriteFile(d / "device/type", "MMC\n");
  WriteFile(d / "device/name", "DG4016\n");
  // The boot and rpmb areas have their own block entries but are absent from the expected list.
  tree.Disk("platform/soc/mmc_host/mmc1/mmc1:0001/block", "mmcblk1boot0", "179:16");
  tree.Disk("platform/soc/mmc_host/mmc1/mmc1:0001/block", "mmcblk1rpmb", "179:24");

  // All loops share one dev number. loop1 has no backing_file and is not listed. The other loops
  // are bus 15 with the backing file's base name as model. The expected order puts loop2 before
  // loop10.
  for (const char* loop : {"loop0", "loop1", "loop10", "loop2"}) {
    d = tree.Disk("virtual/block", loop, "7:0");
    if (std::string(loop) != "loop1")
      WriteFile(d / "loop/backing_file", std::string("/images/") + loop + ".img\n");
  }
  // zram, device-mapper and optical entries are not expected in the list.
  tree.Disk("virtual/block", "zram0", "252:0");
  tree.Disk("virtual/block", "dm-0", "253:0");
  tree.Disk("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block", "sr0", "11:0");

  // Field 3 of each mountinfo line is the major:minor number and field 5 is the mount point, where
  // "\040" stands for a space. 8:1 is mounted twice, 179:0 is a whole disk, and 0:21 matches no
  // listed device.
  WriteFile(r / "mountinfo",
            "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
            "30 28 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
            "31 28 8:2 / /mnt/my\\040data rw - ntfs3 /dev/sda2 rw\n"
            "32 28 179:0 / /media/card rw - vfat /dev/mmcblk0 rw\n"
            "33 28 8:1 / /efi rw - vfat /dev/sda1 rw\n");

  const auto disks = platform::ListBlockDevices(tree.roots);
  const struct {
    const char* name;
    std::uint32_t bus;
    const char* vendor;
    const char* model;
    const char* revision;
    const char* serial;
  } expected[] = {
      {"sda", 3, "", "Samsung SSD 860 EVO 500GB   ", "RVT04B6Q", "S3Z9NB0K"},
      {"sdb", 7, "Generic ", "STORAGE DEVICE  ", "1206", "000000001206"},
      {"sdc", 1, "QEMU    ", "QEMU HARDDISK   ", "", ""},
      {"vda", 14, "", "Virtual Disk  x", "", "KVX-1"},
      {"nvme0n1", 17, "", "WDC PC SN530 SDBPNPZ-512G-1002          ", "21160001", "2034XY"},
      {"mmcblk0", 12, "", "SC32G", "", "0x1234abcd"},
      {"mmcblk1", 13, "", "DG4016", "", ""},
      {"loop0", 15, "", "loop0.img", "", ""},
      {"loop2", 15, "", "loop2.img", "", ""},
      {"loop10", 15, "", "loop10.img", "", ""},
  };
  // Asserting the count first keeps the indexing below within both arrays.
  ASSERT_EQ(disks.size(), std::size(expected));
  for (std::size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(disks[i].name, expected[i].name);
    EXPECT_EQ(disks[i].path, std::string("/dev/") + expected[i].name);
    EXPECT_EQ(disks[i].busType, expected[i].bus);
    EXPECT_EQ(disks[i].vendor, expected[i].vendor);
    EXPECT_EQ(disks[i].model, expected[i].model);
    EXPECT_EQ(disks[i].revision, expected[i].revision);
    EXPECT_EQ(disks[i].serial, expected[i].serial);
  }
  ASSERT_EQ(disks[0].partitions.size(), 2u);
  EXPECT_EQ(disks[0].partitions[0].start512, 2048u);
  EXPECT_EQ(disks[0].partitions[0].mountPoint, "/efi") << "the last mount of a device wins";
  EXPECT_EQ(disks[0].partitions[1].start512, 1050624u);
  EXPECT_EQ(disks[0].partitions[1].mountPoint, "/mnt/my data");
  // Index 5 is mmcblk0. Its mount is on the whole disk, so it lands on the disk itself, which has
  // no partitions.
  EXPECT_EQ(disks[5].mountPoint, "/media/card");
  EXPECT_TRUE(disks[5].partitions.empty());

  // A tree without /sys/block lists nothing.
  platform::SysfsRoots missing = tree.roots;
  // Only `sys` is changed, so the empty result comes from the missing block folder alone, not from
  // an error.
  missing.sys = (r / "nowhere").string();
  EXPECT_TRUE(platform::ListBlockDevices(missing).empty());
}

// A drive file of `sectors` sectors whose every byte is `fill`.
void MakeDriveFile(const fs::path& file, std::size_t sectors, char fill) {
  // Writes sectors × 512 bytes, for example 8 sectors give a 4096-byte file, so the drive's sector
  // count follows from the file size.
  std::ofstream(file, std::ios::binary) << std::string(sectors * 512, fill);
}

// The drive numbers of the current listing, in list order, so a test can check both the order and
// the gaps.
std::vector<int> ListedNumbers() {
  std::vector<int> numbers;
  for (const auto& drive : ListedDrives::Instance().driveList)
    numbers.push_back(drive->GetDriveNumber());
  return numbers;
}

TEST(ListDrives, OpenedDrivesInNumberOrder) {
  TempDir temp;
  // No "c" file is created, so drive number 2 (the third path) fails to open with ENOENT.
  for (const char* name : {"a", "b", "d"})
    MakeDriveFile(temp.Path() / name, 8, 'x');
  auto& table = platform::DriveTable::Instance();
  table.Clear();
  table.SetBlockDevices(std::vector<std::string>{(temp.Path() / "a").string(), (temp.Path() / "b").string(),
                                                 (temp.Path() / "c").string(), (temp.Path() / "d").string()});
  std::vector<DriveOpenFailure> failures;
  // The return value counts the opened drives, and each drive that did not open is recorded with
  // its number and errno.
  EXPECT_EQ(ListDrives(&failures), 3);
  EXPECT_EQ(ListedNumbers(), (std::vector<int>{0, 1, 3}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].driveNumber, 2);
  EXPECT_EQ(failures[0].error, ENOENT);
  // `driveList` is indexed by position, so [2] is drive number 3 ("d"): 4096 bytes / 512 = 8
  // sectors.
  EXPECT_EQ(ListedDrives::Instance().driveList[2]->GetSectorCount(), 8u) << "sized when listed";

  // Every number of the table is listed, however many drives it holds (a machine with many loop
  // devices), and a directory or FIFO is refused at once rather than opened (a FIFO would block).
  for (int i = 0; i < 25; ++i)
    table.AddImage((temp.Path() / "a").string());
  // The 25 images take numbers 4 to 28, the FIFO 29 and the directory 30. With 2 still missing, 0,
  // 1, 3 and 4 to 28 make 28 drives.
  ASSERT_EQ(mkfifo((temp.Path() / "fifo").c_str(), 0600), 0);
  table.AddImage((temp.Path() / "fifo").string());
  table.AddImage(temp.Path().string());
  failures.clear();
  EXPECT_EQ(ListDrives(&failures), 28) << "numbers 0..28 less the missing drive 2";
  EXPECT_EQ(ListedNumbers().back(), 28);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[1].driveNumber, 29);
  EXPECT_EQ(failures[1].error, ENODEV) << "FIFO";
  EXPECT_EQ(failures[2].driveNumber, 30);
  EXPECT_EQ(failures[2].error, EISDIR);
  // Clearing the table and listing again empties the shared singleton, so the next test starts
  // with no drives.
  table.Clear();
  ListDrives();
}

// A drive node this process may not open is read through the descriptor the opener gives for it; the
// opener is asked for nothing else, and a drive it cannot open stays a failure with the node's errno.
TEST(ListDrives, DeniedNodesAreReadThroughTheOpenersDescriptor) {
  TempDir temp;
  const std::string denied = (temp.Path() / "denied").string();
  const std::string refused = (temp.Path() / "refused").string();
  MakeDriveFile(denied, 16, 'd');
  MakeDriveFile(refused, 8, 'r');
  MakeDriveFile(temp.Path() / "open", 8, 'o');
  // Opened before the denial, as a privileged service opens the node for us.
  UniqueFd given(::open(denied.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(given);
  auto& table = platform::DriveTable::Instance();
  table.Clear();
  // The table numbers are denied 0, open 1 and refused 2. The same "open" file is added again as
  // an image, and `image` holds that image's number.
  table.SetBlockDevices(std::vector<std::string>{denied, (temp.Path() / "open").string(), refused});
  const int image = table.AddImage((temp.Path() / "open").string());
  const testing::DeniedFile deniedFile(denied);
  const testing::DeniedFile refusedFile(refused);
  ASSERT_EQ(deniedFile.OpenError(), EACCES) << "the test cannot take the file's permission away";
  ASSERT_EQ(refusedFile.OpenError(), EACCES);

  std::vector<std::string> asked;
  // The opener hands back the pre-opened descriptor only for drive 0. The empty UniqueFd for
  // "refused" leaves that drive a failure with its EACCES.
  const DriveOpener opener = [&](int number, const std::string& path) {
    asked.push_back(path);
    return number == 0 ? std::move(given) : UniqueFd();
  };
  std::vector<DriveOpenFailure> failures;
  EXPECT_EQ(ListDrives(&failures, opener), 3);
  // "open" and the image open directly, so the opener is never asked about them.
  EXPECT_EQ(asked, (std::vector<std::string>{denied, refused})) << "only denied block devices are asked for";
  EXPECT_EQ(ListedNumbers(), (std::vector<int>{0, 1, image}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].driveNumber, 2);
  EXPECT_EQ(failures[0].error, EACCES);

  CDevice& drive = *ListedDrives::Instance().driveList[0];
  EXPECT_TRUE(drive.ReadsGivenDescriptor());
  EXPECT_EQ(drive.GetSectorCount(), 16u);
  std::string sector(512, '\0');
  // Reads sector 15, the last of the 16 written with 'd', through the given descriptor.
  ASSERT_EQ(drive.Read(sector.data(), 15, 1, 512), 1);
  EXPECT_EQ(sector, std::string(512, 'd'));
  // Closed and opened again it reads through its own copy of the descriptor still.
  drive.Close();
  // The path itself is still denied, so only the drive's kept copy of the descriptor lets this
  // Open succeed. It reports success as 1.
  ASSERT_EQ(drive.Open(), 1);
  ASSERT_EQ(drive.GetSectorCount(), 16u);
  ASSERT_EQ(drive.Read(sector.data(), 0, 1, 512), 1);
  EXPECT_EQ(sector, std::string(512, 'd'));

  // Without an opener the denied drives are failures, as before.
  failures.clear();
  // Without an opener, only "open" and the image are listed, and both denied paths fail with
  // EACCES.
  EXPECT_EQ(ListDrives(&failures), 2);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].error, EACCES);
  table.Clear();
  ListDrives();
}

// A given descriptor is used only when it is open read-only on something that holds sectors.
TEST(CDevice, AGivenDescriptorMustBeReadOnly) {
  TempDir temp;
  const std::string file = (temp.Path() / "disk").string();
  MakeDriveFile(file, 8, 'x');
  auto& table = platform::DriveTable::Instance();
  table.Clear();
  table.SetBlockDevices(std::vector<std::string>{file});
  struct Case {
    const char* what;
    int flags;
    const char* path;
    int error;  // of Open; 0 when it opens
  };
  const Case cases[] = {
      {"read-only", O_RDONLY, file.c_str(), 0},
      {"open for reading and writing", O_RDWR, file.c_str(), EPERM},
      {"open for writing only", O_WRONLY, file.c_str(), EPERM},
      {"a directory", O_RDONLY | O_DIRECTORY, temp.Path().c_str(), EISDIR},
      {"a character device", O_RDONLY, "/dev/null", ENODEV},
  };
  for (const Case& c : cases) {
    UniqueFd fd(::open(c.path, c.flags | O_CLOEXEC));
    ASSERT_TRUE(fd) << c.what;
    // The descriptor is handed to the device. Open returns 1 or 0 and keeps the reason: EPERM for
    // any write access mode, EISDIR for a directory, and ENODEV for a character device.
    CDevice device(0, std::move(fd));
    EXPECT_EQ(device.Open(), c.error == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(device.GetOpenError(), c.error) << c.what;
  }
  // An empty descriptor falls back to opening the path of drive number 0 from the table.
  EXPECT_EQ(CDevice(0, UniqueFd()).Open(), 1) << "without a descriptor the path is opened";
  table.Clear();
}

TEST(GetDeviceInfo, FromTheDescriptionOrTheImage) {
  TempDir temp;
  MakeDriveFile(temp.Path() / "disk", 8, 0);
  MakeDriveFile(temp.Path() / "card.img", 8, 0);
  platform::BlockDeviceDescription sdb;
  sdb.path = (temp.Path() / "disk").string();
  sdb.busType = platform::kBusUsb;
  sdb.vendor = "Generic ";
  sdb.model = "  STORAGE DEVICE  ";
  sdb.revision = "1206";
  sdb.serial = "000000001206";
  auto& table = platform::DriveTable::Instance();
  table.Clear();
  // The description form of SetBlockDevices carries the bus and texts directly, with no sysfs
  // reading.
  table.SetBlockDevices(std::vector<platform::BlockDeviceDescription>{sdb});
  table.AddImage((temp.Path() / "card.img").string());

  CDevice disk(0);
  ASSERT_TRUE(disk.Open());
  DeviceInfo info;
  EXPECT_EQ(GetDeviceInfo(disk, info), 1);
  EXPECT_EQ(info.busType, 7u);
  EXPECT_STREQ(info.vendor, "Generic ");
  // The product goes through the descriptor cleanup: the leading spaces go and the trailing run
  // becomes one space. The vendor keeps its single trailing space.
  EXPECT_STREQ(info.product, "STORAGE DEVICE ");
  EXPECT_STREQ(info.revision, "1206");
  EXPECT_STREQ(info.serial, "000000001206");
  EXPECT_STREQ(info.busName, "USB Device");
  // "Generic " + 2 spaces + "STORAGE DEVICE " + 2 spaces + "USB Device".
  EXPECT_EQ(DriveText(info), "Generic   STORAGE DEVICE   USB Device");

  // An image is bus 15, its product is the file's base name, and its bus name is "Disk Image
  // File".
  CDevice image(1);
  ASSERT_TRUE(image.Open());
  EXPECT_EQ(GetDeviceInfo(image, info), 1);
  EXPECT_EQ(info.busType, 15u);
  EXPECT_EQ(DriveText(info), "card.img  Disk Image File");

  // Number 2 is not in the table. The 0x55 fill shows that the failing call still zeroes the bus
  // and product.
  CDevice none(2);
  std::memset(&info, 0x55, sizeof info);
  EXPECT_EQ(GetDeviceInfo(none, info), 0);
  EXPECT_EQ(info.busType, 0u);
  EXPECT_EQ(info.product[0], 0);
  table.Clear();
}

// MountPointAt turns a start in `sectorSize` units into 512-byte sectors before matching. For
// example 256 × 4096 = 2048 × 512 finds "/boot/efi", while 16384 × 8 at 4096 bytes matches no
// partition. A start of 0 gives the whole disk's mount point, and an unmatched start or a
// partition with no mount gives "".
TEST(AssignDriveLetters, MountPointsByPartitionStart) {
  platform::BlockDeviceDescription d;
  d.mountPoint = "/media/whole";
  d.partitions = {
      {"sdx1", {8, 1}, 2048, "/boot/efi"}, {"sdx2", {8, 2}, 4096, ""}, {"sdx3", {8, 3}, 16384, "/data"}};
  const struct {
    std::uint32_t sectorSize;
    std::uint64_t start;
    const char* mountPoint;
  } cases[] = {
      {512, 2048, "/boot/efi"}, {512, 4096, ""},       {512, 3000, ""},      {512, 0, "/media/whole"},
      {4096, 256, "/boot/efi"}, {4096, 2048, "/data"}, {4096, 2048 * 8, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MountPointAt(d, c.sectorSize, c.start), c.mountPoint) << c.sectorSize << " " << c.start;

  // Through the drive table, for the records of a listed drive.
  TempDir temp;
  MakeDriveFile(temp.Path() / "disk", 64, 0);
  d.path = (temp.Path() / "disk").string();
  auto& table = platform::DriveTable::Instance();
  table.Clear();
  table.SetBlockDevices(std::vector<platform::BlockDeviceDescription>{d});
  CDevice drive(0);
  ASSERT_TRUE(drive.Open());
  // The drive is sized before its records are assigned, as a listed drive would be.
  drive.GetSectorCount();
  std::vector<PartitionRecord> records(3);
  records[0].startSector = 2048;
  records[1].startSector = 3000;
  records[2].startSector = 16384;
  // Only the mount point is filled from the table. The test expects every `driveLetter` to stay 0.
  AssignDriveLetters(drive, records);
  EXPECT_EQ(records[0].mountPoint, "/boot/efi");
  EXPECT_EQ(records[1].mountPoint, "");
  EXPECT_EQ(records[2].mountPoint, "/data");
  for (const PartitionRecord& r : records)
    EXPECT_EQ(r.driveLetter, 0);
  table.Clear();
}

TEST(DriveIdentity, SurvivesATableRewriteNotABootCodeChange) {
  TempDir temp;
  const fs::path file = temp.Path() / "drive.img";
  MakeDriveFile(file, 16, 'b');
  auto& table = platform::DriveTable::Instance();
  table.Clear();
  table.AddImage(file.string());
  ListDrives();
  CDevice* drive = FindDrive(0);
  ASSERT_NE(drive, nullptr);
  DriveIdentity before;
  // The identity's copy of sector 0 has bytes 446 to 509, the four 16-byte partition entries, set
  // to zero. The boot code and the signature at 510 are kept, and `info` is filled as for an
  // image.
  GetDriveIdentity(*drive, before);
  EXPECT_EQ(before.sector0[0], 'b');
  EXPECT_EQ(before.sector0[446], 0) << "the table entries are zeroed";
  EXPECT_EQ(before.sector0[509], 0);
  EXPECT_EQ(before.sector0[510], 'b');
  EXPECT_STREQ(before.info.product, "drive.img");

  // Opening for both input and output keeps the file from being truncated, so only the given bytes
  // are overwritten in place.
  auto patch = [&](std::size_t offset, const std::string& bytes) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  auto identity = [&] {
    DriveIdentity now;
    GetDriveIdentity(*drive, now);
    return now;
  };
  // The 64 bytes at 446 are exactly the zeroed table area, so the identity must stay byte-equal.
  patch(446, std::string(64, '\x07'));
  DriveIdentity after = identity();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "a rewritten partition table";
  patch(0, "B");
  after = identity();
  EXPECT_NE(std::memcmp(&before, &after, sizeof before), 0) << "changed boot code";
  // The boot byte is restored first, so that only the signature change can make the next identity
  // differ.
  patch(0, "b");
  patch(510, "\x55");
  after = identity();
  EXPECT_NE(std::memcmp(&before, &after, sizeof before), 0) << "changed signature";
  table.Clear();
  ListDrives();
}

TEST(FindSavedVolume, MatchesTypeExtentsAndIdentity) {
  auto& table = platform::DriveTable::Instance();
  table.Clear();
  table.AddImage(test::FixturePath("fat/card.img"));
  table.AddImage(test::FixturePath("partitions/mbr.img"));
  ASSERT_EQ(ListDrives(), 2);
  // The volume list is built from the listed drives by the given analysers.
  ListAllVolumes(VolumeAnalysers());
  auto& volumes = ListedDrives::Instance().volumeList;
  ASSERT_EQ(volumes.size(), 6u);
  // The first extent's drive value is expected to be 1 for drive 0 and 2 for drive 1.
  // VolumesOfDrive(1) finds the five volumes of mbr.img, and the image is flagged as USB.
  EXPECT_EQ(std::uint32_t{volumes[0].entry.extents[0].drive}, 1u);
  EXPECT_EQ(std::uint32_t{volumes[1].entry.extents[0].drive}, 2u);
  EXPECT_STREQ(volumes[1].entry.driveText, "mbr.img  Disk Image File");
  EXPECT_EQ(std::uint32_t{volumes[1].entry.isUsb}, 1u);
  EXPECT_EQ(VolumesOfDrive(1).size(), 5u);

  const VolumeEntry saved = volumes[3].entry;  // (FAT12)LOGICAL1 of mbr.img
  std::vector<std::uint8_t> stream;
  // The writer appends whatever it is given and reports success. One extent gives exactly one
  // DriveIdentity in the stream.
  ASSERT_TRUE(WriteIdentities(
      [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        stream.insert(stream.end(), bytes, bytes + size);
        return true;
      },
      saved));
  ASSERT_EQ(stream.size(), sizeof(DriveIdentity));

  // The reader refuses any request larger than what is left, so a truncated stream makes
  // FindSavedVolume fail.
  auto find = [&](const VolumeEntry& entry, std::vector<std::uint8_t> bytes) {
    std::size_t at = 0;
    return FindSavedVolume(
        [&](void* data, std::size_t size) {
          if (bytes.size() - at < size)
            return false;
          std::memcpy(data, bytes.data() + at, size);
          at += size;
          return true;
        },
        entry);
  };
  // A match returns a pointer into the volume list itself.
  EXPECT_EQ(find(saved, stream), &volumes[3]);

  VolumeEntry otherType = saved;
  otherType.fsType = 4;
  EXPECT_EQ(find(otherType, stream), nullptr) << "a type that no current volume has";
  VolumeEntry moved = saved;
  moved.extents[0].startSector += 1;
  EXPECT_EQ(find(moved, stream), nullptr);
  std::vector<std::uint8_t> otherDrive = stream;
  // The test treats the stream as starting with the DeviceInfo, so this flips one bit of the saved
  // product text.
  otherDrive[offsetof(DeviceInfo, product)] ^= 1;
  EXPECT_EQ(find(saved, otherDrive), nullptr) << "another drive's identity";
  EXPECT_EQ(find(saved, std::vector<std::uint8_t>(stream.begin(), stream.end() - 1)), nullptr)
      << "a short stream";

  table.Clear();
  ListDrives();
}

}  // namespace
}  // namespace korvex
