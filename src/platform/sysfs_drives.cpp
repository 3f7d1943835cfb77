// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sysfs_drives.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/drive_table.h"

namespace korvex::platform {

namespace fs = std::filesystem;

namespace {

// The patterns of the names of whole disks, in listing order of their kinds.
const std::array<std::regex, 7>& DiskPatterns() {
  // Built once on the first call. The index of each pattern is its kind rank (sd 0 … loop 6),
  // which orders the drive listing.
  static const std::array<std::regex, 7> patterns = {
      std::regex("sd[a-z]+"),   std::regex("hd[a-z]+"),          std::regex("vd[a-z]+"),
      std::regex("xvd[a-z]+"),  std::regex("nvme[0-9]+n[0-9]+"), std::regex("mmcblk[0-9]+"),
      std::regex("loop[0-9]+"),
  };
  return patterns;
}

// regex_match must cover the whole name, so "sda1" or "mmcblk0boot0" matches no pattern and ranks
// -1. "nvme0n1" ranks 4.
int KindRank(const std::string& name) {
  const auto& patterns = DiskPatterns();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (std::regex_match(name, patterns[i]))
      return static_cast<int>(i);
  }
  return -1;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view Trimmed(std::string_view text) {
  // Only spaces are trimmed, not tabs. Empty or all-space text gives an empty view.
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view()
                                         : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Names in order with their digit runs compared as numbers and their letter runs shorter first
// (sdz before sdaa, loop2 before loop10).
bool NameLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    std::size_t ei = i;
    std::size_t ej = j;
    // Extends each run while its characters stay in the same class (digit or not) as the run's
    // first character.
    while (ei < a.size() && (std::isdigit(static_cast<unsigned char>(a[ei])) != 0) == digitA)
      ++ei;
    while (ej < b.size() && (std::isdigit(static_cast<unsigned char>(b[ej])) != 0) == digitB)
      ++ej;
    std::string_view ra(a.data() + i, ei - i);
    std::string_view rb(b.data() + j, ej - j);
    if (digitA && digitB) {
      // Leading zeros are dropped, keeping one digit, so "007" and "7" compare as equal numbers
      // and "0" stays "0".
      while (ra.size() > 1 && ra[0] == '0')
        ra.remove_prefix(1);
      while (rb.size() > 1 && rb[0] == '0')
        rb.remove_prefix(1);
    }
    // Runs of the same class but different length: the shorter comes first. For digits this is
    // numeric order (9 before 10); for letters it puts sdz before sdaa.
    if (digitA == digitB && ra.size() != rb.size())
      return ra.size() < rb.size();
    // Runs of equal length compare character by character. A digit run against a letter run also
    // lands here, and digits sort before letters.
    if (ra != rb)
      return ra < rb;
    i = ei;
    j = ej;
  }
  // When one name runs out, the one with less left is smaller, so "sda" comes before "sda1". Equal
  // names give false, as a strict ordering needs.
  return a.size() - i < b.size() - j;
}

// A sysfs attribute without its line end; padding spaces are kept. Empty when absent.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in)
    return {};
  std::string text;
  std::getline(in, text);
  // getline has already dropped the '\n', so this mainly strips a trailing '\r'.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

DeviceNumber ParseDeviceNumber(std::string_view text) {
  DeviceNumber number;
  // Text without a colon, or with a part stoul cannot parse, gives {0,0}. Callers treat major 0 as
  // unknown.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return number;
  try {
    number.major = static_cast<std::uint32_t>(std::stoul(std::string(text.substr(0, colon))));
    number.minor = static_cast<std::uint32_t>(std::stoul(std::string(text.substr(colon + 1))));
  } catch (...) {
    return DeviceNumber{};
  }
  return number;
}

// "\x20"-style escapes of the udev database's *_ENC values.
std::string DecodeUdevEscapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs all four characters \xHH to be present. "WDC\x20WD" becomes "WDC WD"; a lone backslash
    // is copied as it is.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      // Skips 'x' and the two hex digits; the loop's ++i then passes the last of them.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> ReadUdevProperties(const SysfsRoots& roots, DeviceNumber number) {
  std::map<std::string, std::string> properties;
  // The udev database file is named b<major>:<minor>. When it is missing, the stream fails,
  // nothing is read and the map stays empty.
  std::ifstream in(roots.udev + "/data/b" + std::to_string(number.major) + ":" +
                   std::to_string(number.minor));
  for (std::string line; std::getline(in, line);) {
    // Only "E:" lines hold properties. The key runs from after "E:" to the first '='; a repeated
    // key keeps its last value.
    if (!StartsWith(line, "E:"))
      continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    properties[line.substr(2, eq - 2)] = line.substr(eq + 1);
  }
  return properties;
}

std::string UdevText(const std::map<std::string, std::string>& properties, const std::string& key) {
  // The _ENC form is preferred when both are present and is decoded first; a key absent in both
  // forms gives "".
  if (auto it = properties.find(key + "_ENC"); it != properties.end())
    return DecodeUdevEscapes(it->second);
  if (auto it = properties.find(key); it != properties.end())
    return it->second;
  return {};
}

// mountinfo escapes space, tab, newline and backslash as three octal digits.
std::string UnescapeMountPoint(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash counts as an escape only if three octal digits follow it; otherwise it is copied
    // as it is.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // Each digit is 3 bits: "\040" gives (0<<6)|(4<<3)|0 = 32, a space.
        out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Empty when no mount has this number.
std::string MountPointOf(const std::vector<MountEntry>& mounts, DeviceNumber number) {
  std::string found;
  for (const MountEntry& m : mounts) {
    if (m.number == number)
      found = m.mountPoint;  // the last mount of a device wins, as with several drive letters
  }
  return found;
}

void Describe(BlockDeviceDescription& d, const fs::path& blockDir, const SysfsRoots& roots) {
  const fs::path device = blockDir / "device";
  // The device folder's vendor, model and rev attributes are read only for sd and hd names.
  const bool scsiLike = StartsWith(d.name, "sd") || StartsWith(d.name, "hd");
  if (scsiLike) {
    d.vendor = ReadAttribute(device / "vendor");
    d.model = ReadAttribute(device / "model");
    d.revision = ReadAttribute(device / "rev");
  } else if (StartsWith(d.name, "nvme")) {
    d.model = ReadAttribute(device / "model");
    d.revision = ReadAttribute(device / "firmware_rev");
    d.serial = ReadAttribute(device / "serial");
  } else if (StartsWith(d.name, "mmcblk")) {
    d.model = ReadAttribute(device / "name");
    d.revision = ReadAttribute(device / "fwrev");
    d.serial = ReadAttribute(device / "serial");
  } else if (StartsWith(d.name, "vd")) {
    // virtio keeps its serial in the block folder itself, not under device.
    d.serial = ReadAttribute(blockDir / "serial");
  }
  // The udev database fills what sysfs does not tell (USB and ATA serial numbers, virtio models).
  const auto properties = ReadUdevProperties(roots, d.number);
  // Linux's SCSI layer names every ATA disk's vendor "ATA" and cuts its model to the 16 characters
  // of a SCSI inquiry; the disk's own identify data, which udev keeps, has the whole model and
  // firmware revision, and no vendor field.
  if (d.busType == kBusAta && scsiLike) {
    // Trimmed because sysfs pads the vendor with spaces, as in "ATA     ".
    if (Trimmed(d.vendor) == "ATA")
      d.vendor.clear();
    // The udev text replaces the cut sysfs value only when udev has one.
    if (const std::string model = UdevText(properties, "ID_MODEL"); !model.empty())
      d.model = model;
    if (const std::string revision = UdevText(properties, "ID_REVISION"); !revision.empty())
      d.revision = revision;
  }
  // The udev fallbacks fill only fields that sysfs left empty, so the sysfs values win.
  if (d.vendor.empty())
    d.vendor = UdevText(properties, "ID_VENDOR");
  if (d.model.empty())
    d.model = UdevText(properties, "ID_MODEL");
  if (d.revision.empty())
    d.revision = UdevText(properties, "ID_REVISION");
  if (d.serial.empty())
    d.serial = UdevText(properties, "ID_SERIAL_SHORT");
  // A loop device is known by its backing file; any other disk that names no model by its kernel
  // name, so that the user can tell it apart.
  if (d.model.empty() && StartsWith(d.name, "loop"))
    d.model = fs::path(ReadAttribute(blockDir / "loop" / "backing_file")).filename().string();
  // The last fallback, so the model is never empty.
  if (d.model.empty())
    d.model = d.name;
}

}  // namespace

bool IsWholeDiskName(const std::string& name) {
  return KindRank(name) >= 0;
}

std::uint32_t BusTypeOfSysfsPath(const std::string& devicePath, const std::string& name) {
  std::vector<std::string> parts;
  std::stringstream stream(devicePath);
  for (std::string part; std::getline(stream, part, '/');)
    parts.push_back(part);
  auto any = [&](const std::regex& pattern) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](const std::string& p) { return std::regex_match(p, pattern); });
  };
  static const std::regex usb("usb[0-9]+");
  static const std::regex ata("ata[0-9]+");
  static const std::regex mmc("mmc_host|mmc[0-9]+");
  static const std::regex nvme("nvme|nvme[0-9]+");
  static const std::regex scsiHost("host[0-9]+|target[0-9:]+");
  // The tests run in order and the first hit wins. A path with both usbN and hostN parts is USB;
  // one with ataN and hostN is ATA.
  if (any(usb))
    return kBusUsb;
  // An SD answer can become MMC later in ListBlockDevices, from the device's type attribute.
  if (StartsWith(name, "mmcblk") || any(mmc))
    return kBusSd;
  if (StartsWith(name, "nvme") || any(nvme))
    return kBusNvme;
  if (any(ata) || StartsWith(name, "hd"))
    return kBusAta;
  if (StartsWith(name, "vd") || StartsWith(name, "xvd"))
    return kBusVirtual;
  if (StartsWith(name, "loop"))
    return kBusFileBacked;
  if (any(scsiHost))
    return kBusScsi;
  // Reached when no name prefix and no path part matched.
  return kBusUnknown;
}

std::vector<MountEntry> ReadMountInfo(const std::string& path) {
  std::vector<MountEntry> mounts;
  // An unreadable file yields an empty list.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root mount-point options ...
    std::istringstream fields(line);
    std::string id, parent, number, root, mountPoint;
    // Lines with fewer than five leading fields are skipped.
    if (!(fields >> id >> parent >> number >> root >> mountPoint))
      continue;
    // fsType, source and superOptions stay empty unless a "-" separator follows.
    MountEntry entry{ParseDeviceNumber(number), UnescapeMountPoint(mountPoint), {}, {}, {}};
    // Options and optional fields up to "-", then the type, the source and the super options.
    for (std::string field; fields >> field;) {
      // The options and a variable number of optional fields come before "-", so the fields are
      // scanned for it.
      if (field == "-") {
        std::string source;
        // A line that ends early leaves the remaining strings empty.
        fields >> entry.fsType >> source >> entry.superOptions;
        entry.source = UnescapeMountPoint(source);
        entry.superOptions = UnescapeMountPoint(entry.superOptions);
        break;
      }
    }
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

std::vector<BlockDeviceDescription> ListBlockDevices(const SysfsRoots& roots) {
  std::vector<BlockDeviceDescription> disks;
  const fs::path blockRoot = fs::path(roots.sys) / "block";
  std::error_code ec;
  // The error_code form does not throw; a missing <sys>/block gives an empty list.
  fs::directory_iterator it(blockRoot, ec);
  if (ec)
    return disks;
  // mountinfo is read once here and used for every disk and partition.
  const std::vector<MountEntry> mounts = ReadMountInfo(roots.mountInfo);
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!IsWholeDiskName(name))
      continue;
    const fs::path blockDir = entry.path();
    // A loop device with no backing file holds no medium and is left out.
    if (StartsWith(name, "loop") && ReadAttribute(blockDir / "loop" / "backing_file").empty())
      continue;
    BlockDeviceDescription d;
    d.name = name;
    d.path = roots.dev + "/" + name;
    d.number = ParseDeviceNumber(ReadAttribute(blockDir / "dev"));
    // The /sys/block entry links into the device tree, whose path parts name the bus. If it cannot
    // be resolved, the unresolved path is used.
    const fs::path resolved = fs::canonical(blockDir, ec);
    d.busType = BusTypeOfSysfsPath(ec ? blockDir.string() : resolved.string(), name);
    // The match is exact; ReadAttribute strips only line ends.
    if (d.busType == kBusSd && ReadAttribute(blockDir / "device" / "type") == "MMC")
      d.busType = kBusMmc;
    Describe(d, blockDir, roots);
    d.mountPoint = MountPointOf(mounts, d.number);

    // Partitions are subfolders whose names start with the disk's name and that contain a
    // "partition" file; other subfolders are skipped.
    fs::directory_iterator parts(blockDir, ec);
    if (!ec) {
      for (const fs::directory_entry& p : parts) {
        const std::string partName = p.path().filename().string();
        if (!StartsWith(partName, name) || !fs::exists(p.path() / "partition", ec))
          continue;
        BlockPartition part;
        part.name = partName;
        part.number = ParseDeviceNumber(ReadAttribute(p.path() / "dev"));
        // A partition whose start cannot be parsed is left out altogether.
        try {
          part.start512 = std::stoull(ReadAttribute(p.path() / "start"));
        } catch (...) {
          continue;
        }
        part.mountPoint = MountPointOf(mounts, part.number);
        d.partitions.push_back(std::move(part));
      }
    }
    // NameLess puts sda2 before sda10.
    std::sort(d.partitions.begin(), d.partitions.end(),
              [](const BlockPartition& a, const BlockPartition& b) { return NameLess(a.name, b.name); });
    disks.push_back(std::move(d));
  }
  // Each disk here passed IsWholeDiskName, so its rank is 0 to 6. The kind comes first, then the
  // name.
  std::sort(disks.begin(), disks.end(), [](const BlockDeviceDescription& a, const BlockDeviceDescription& b) {
    const int ka = KindRank(a.name);
    const int kb = KindRank(b.name);
    return ka != kb ? ka < kb : NameLess(a.name, b.name);
  });
  return disks;
}

namespace {

bool Contains(const std::vector<DeviceNumber>& numbers, DeviceNumber number) {
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

void AddWholeDisks(DeviceNumber number, const SysfsRoots& roots, std::vector<DeviceNumber>& disks,
                   int depth) {
  // Depths 0 to 8 are followed, which bounds the recursion if the slaves links go deep or loop.
  if (depth > 8)
    return;
  std::error_code ec;
  // <sys>/dev/block/M:m links to the device's own sysfs folder.
  const fs::path link = fs::path(roots.sys) / "dev" / "block" /
                        (std::to_string(number.major) + ":" + std::to_string(number.minor));
  fs::path folder = fs::canonical(link, ec);
  if (ec)
    return;
  // A partition's folder sits inside its disk's folder, so the parent's dev gives the disk. If
  // that reads as {0,0}, the partition's number is kept.
  if (fs::exists(folder / "partition", ec)) {
    folder = folder.parent_path();
    const DeviceNumber disk = ParseDeviceNumber(ReadAttribute(folder / "dev"));
    if (disk.major != 0 || disk.minor != 0)
      number = disk;
  }
  // The device is listed before what lies beneath it: dm-0 comes before the disk under it.
  if (!Contains(disks, number))
    disks.push_back(number);
  // A device without a slaves folder is a leaf.
  fs::directory_iterator slaves(folder / "slaves", ec);
  if (ec)
    return;
  for (const fs::directory_entry& slave : slaves) {
    const DeviceNumber under = ParseDeviceNumber(ReadAttribute(slave.path() / "dev"));
    // Slaves whose dev cannot be read (major 0) are skipped.
    if (under.major != 0)
      AddWholeDisks(under, roots, disks, depth + 1);
  }
}

// The device number of a source such as "/dev/sda1" or "/dev/mapper/home": the device node's name
// (after its links, within the dev root) looked up under <sys>/class/block.
std::optional<DeviceNumber> DeviceOfSource(const std::string& source, const SysfsRoots& roots) {
  // Sources outside /dev/, such as "tmpfs" or "pool/home", name no device.
  if (!StartsWith(source, "/dev/"))
    return std::nullopt;
  std::error_code ec;
  fs::path node = fs::path(roots.dev) / source.substr(5);
  // Links under /dev point within it ("../dm-0"); follow them by hand so that a fake root stays one.
  for (int hops = 0; hops < 8 && fs::is_symlink(node, ec); ++hops) {
    const fs::path target = fs::read_symlink(node, ec);
    if (ec)
      break;
    // An absolute target is moved under the dev root ("/dev/dm-0" becomes <dev>/dm-0). A relative
    // one is joined to the link's folder, and lexically_normal folds "..": <dev>/mapper/home with
    // target "../dm-0" becomes <dev>/dm-0.
    node = (target.is_absolute() ? fs::path(roots.dev) / target.lexically_relative("/dev")
                                 : node.parent_path() / target)
               .lexically_normal();
  }
  // Only the final node name is used, as the key under class/block.
  const DeviceNumber number =
      ParseDeviceNumber(ReadAttribute(fs::path(roots.sys) / "class" / "block" / node.filename() / "dev"));
  if (number.major == 0)
    return std::nullopt;
  return number;
}

// The devices of the btrfs file system that has `device` among its devices.
std::vector<DeviceNumber> BtrfsDevices(DeviceNumber device, const SysfsRoots& roots) {
  std::error_code ec;
  fs::directory_iterator filesystems(fs::path(roots.sys) / "fs" / "btrfs", ec);
  if (ec)
    return {};
  // Each folder under fs/btrfs is one file system, and its devices subfolder names its members.
  for (const fs::directory_entry& filesystem : filesystems) {
    std::vector<DeviceNumber> devices;
    fs::directory_iterator entries(filesystem.path() / "devices", ec);
    if (ec)
      continue;
    for (const fs::directory_entry& entry : entries)
      devices.push_back(ParseDeviceNumber(ReadAttribute(entry.path() / "dev")));
    // The first file system that lists the device wins. Its whole member list is returned, the
    // device included.
    if (Contains(devices, device))
      return devices;
  }
  return {};
}

// The value of `key=` in a comma-separated option list.
std::string OptionValue(const std::string& options, std::string_view key) {
  std::istringstream in(options);
  for (std::string option; std::getline(in, option, ',');) {
    // The character after the key must be '=', so key "upper" does not match "upperdir=/a". The
    // value ends at the next comma.
    if (StartsWith(option, key) && option.size() > key.size() && option[key.size()] == '=')
      return option.substr(key.size() + 1);
  }
  return {};
}

// File systems that keep their data in memory or across a network, on no local disk.
bool HasNoBlockDevice(const std::string& type) {
  // Matched exactly; "fuse.sshfs" is the only FUSE type listed.
  static const char* const kTypes[] = {"tmpfs", "ramfs",   "devtmpfs",  "nfs",      "nfs4",
                                       "cifs",  "smb3",    "9p",        "virtiofs", "proc",
                                       "sysfs", "cgroup2", "fuse.sshfs"};
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; });
}

const MountEntry* MountOfNumber(const std::vector<MountEntry>& mounts, DeviceNumber number) {
  // When several mounts share the number, the last in file order is returned.
  const MountEntry* found = nullptr;
  for (const MountEntry& m : mounts) {
    if (m.number == number)
      found = &m;
  }
  return found;
}

// The mount whose mount point is the longest prefix of `path`, skipping `skip`.
const MountEntry* MountOfPath(const std::vector<MountEntry>& mounts, const std::string& path,
                              const MountEntry* skip) {
  const MountEntry* found = nullptr;
  for (const MountEntry& m : mounts) {
    // Matching on the prefix plus "/" keeps "/home" from claiming "/homework". The >= lets a later
    // mount on the same point win, as it covers the earlier one.
    const bool below = m.mountPoint == "/" || path == m.mountPoint || StartsWith(path, m.mountPoint + "/");
    if (&m != skip && below && (!found || m.mountPoint.size() >= found->mountPoint.size()))
      found = &m;
  }
  return found;
}

}  // namespace

std::vector<DeviceNumber> WholeDisksOfDevice(DeviceNumber number, const SysfsRoots& roots) {
  std::vector<DeviceNumber> disks;
  AddWholeDisks(number, roots, disks, 0);
  return disks;
}

FileSystemDisks DisksOfFileSystem(DeviceNumber number, const std::string& path, const SysfsRoots& roots) {
  FileSystemDisks result;
  const std::vector<MountEntry> mounts = ReadMountInfo(roots.mountInfo);
  const MountEntry* mount = MountOfNumber(mounts, number);
  // The path fallback applies only to absolute paths.
  if (!mount && !path.empty() && path[0] == '/')
    mount = MountOfPath(mounts, path, nullptr);
  // Overlays are followed to their upper folder's file system, a few levels at most.
  for (int depth = 0; mount && mount->fsType == "overlay" && depth < 4; ++depth) {
    const std::string upper = OptionValue(mount->superOptions, "upperdir");
    if (upper.empty()) {
      result.reason = "an overlay without an upper folder";
      return result;
    }
    // The overlay itself is skipped, so an upper folder inside its own mount point does not find
    // the overlay again.
    mount = MountOfPath(mounts, upper, mount);
  }
  if (!mount) {
    result.reason = "its file system is not in the mount table";
    return result;
  }
  // The kind is kNoBlockDevice with no disks and no reason.
  if (HasNoBlockDevice(mount->fsType)) {
    result.kind = FileSystemDisks::kNoBlockDevice;
    return result;
  }
  std::vector<DeviceNumber> devices;
  // A real number is used as it is. An overlay still left after four levels goes to source parsing
  // instead.
  if (mount->number.major != 0 && mount->fsType != "overlay") {
    devices.push_back(mount->number);
  } else {
    // An anonymous device number: the source names the devices ("/dev/sda1", bcachefs
    // "/dev/sda1:/dev/sdb1").
    std::istringstream sources(mount->source);
    // Every ':'-separated part must resolve, or the whole result is unresolved.
    // "/dev/sda1:/dev/sdb1" gives two devices.
    for (std::string source; std::getline(sources, source, ':');) {
      const std::optional<DeviceNumber> device = DeviceOfSource(source, roots);
      if (!device) {
        result.reason =
            "its source " + mount->source + " (" + mount->fsType + ") names no known block device";
        return result;
      }
      devices.push_back(*device);
    }
    // An empty source yields no parts, so it is caught here.
    if (devices.empty()) {
      result.reason = "its source " + mount->source + " (" + mount->fsType + ") names no known block device";
      return result;
    }
  }
  if (mount->fsType == "btrfs") {
    // The other members are found from the first device and added without repeats.
    for (const DeviceNumber device : BtrfsDevices(devices.front(), roots)) {
      if (!Contains(devices, device))
        devices.push_back(device);
    }
  }
  // One device that sysfs does not know drops every disk found so far and leaves the kind
  // kUnresolved.
  for (const DeviceNumber device : devices) {
    const std::vector<DeviceNumber> disks = WholeDisksOfDevice(device, roots);
    if (disks.empty()) {
      result.reason = "sysfs does not know its device " + std::to_string(device.major) + ":" +
                      std::to_string(device.minor);
      result.disks.clear();
      return result;
    }
    for (const DeviceNumber disk : disks) {
      if (!Contains(result.disks, disk))
        result.disks.push_back(disk);
    }
  }
  // Only a full resolution sets kDisks.
  result.kind = FileSystemDisks::kDisks;
  return result;
}

void RefreshBlockDevices(const SysfsRoots& roots) {
  // Image numbers shift if the device count changes.
  DriveTable::Instance().SetBlockDevices(ListBlockDevices(roots));
}

}  // namespace korvex::platform
