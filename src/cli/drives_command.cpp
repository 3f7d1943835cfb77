// SPDX-License-Identifier: GPL-3.0-or-later
// `korvex-cli drives`: the drives of the machine and the disk images named on the command line, each
// with its volumes, its unallocated gaps and, for a very large drive, the parts a lost-partition scan
// takes; as text or as one JSON object.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/lost_file_scan.h"
#include "app/volume_probe.h"
#include "cli/commands.h"
#include "common/text.h"
#include "platform/drive_table.h"
#include "platform/sysfs_drives.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"

namespace korvex::cli {

namespace {

struct DrivesOptions {
  std::vector<std::string> images;
  bool imagesOnly = false;
  bool json = false;
};

struct ImageArgument {
  std::string path;
  std::uint32_t sectorSize = 512;
};

// "PATH" or "PATH:SECTORSIZE"; a colon followed by anything but digits belongs to the path.
bool ParseImage(const std::string& text, ImageArgument& image) {
  // The whole text is the path unless it ends in a colon followed only by digits: "disk.img:4096"
  // gives path "disk.img" and size 4096, while "disk.img:" and "./a:b.img" stay whole paths with
  // the default 512.
  image.path = text;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size() ||
      text.find_first_not_of("0123456789", colon + 1) != std::string::npos)
    return true;
  const std::string digits = text.substr(colon + 1);
  image.path = text.substr(0, colon);
  // More than five digits is refused before std::stoul runs, so the conversion never sees a number
  // too large for it; "x.img:000512" is refused although its value is 512.
  if (digits.size() > 5)
    return false;
  image.sectorSize = static_cast<std::uint32_t>(std::stoul(digits));
  // A size that IsSupportedSectorSize rejects returns false, which RunDrives reports as a usage
  // error with status 2.
  return IsSupportedSectorSize(image.sectorSize);
}

// One drive as both printers show it, gathered before printing; volumes are pointers to the listed
// volumes, gaps and parts are held by value.
struct DriveView {
  int number;
  std::string path;
  DeviceInfo info;
  std::uint64_t sectors;
  std::uint32_t sectorSize;
  std::vector<const ListedVolume*> volumes;
  std::vector<UnallocatedGap> gaps;
  std::vector<DrivePart> parts;
};

// Gaps are numbered within their drive, as `scan --gap N` and `recover --gap N` number them.
std::vector<DriveView> Describe() {
  // Views follow the order of the drive list of ListedDrives.
  std::vector<DriveView> views;
  for (const auto& drive : ListedDrives::Instance().driveList) {
    // Value-initialised, so every field starts as zero or empty before it is filled below.
    DriveView view{};
    view.number = drive->GetDriveNumber();
    const auto path = platform::DriveTable::Instance().Lookup(view.number);
    // A drive with no entry in the drive table gets an empty path rather than stopping the
    // listing.
    view.path = path ? path->path : "";
    GetDeviceInfo(*drive, view.info);
    view.sectors = drive->GetSectorCount();
    view.sectorSize = drive->GetBytesPerSector();
    const DriveTargets targets = TargetsOfDrive(*drive);
    view.volumes = targets.volumes;
    view.gaps = targets.gaps;
    // Parts are worked out from the sector count and sector size alone; an empty list leaves out
    // the parts heading in the text output.
    view.parts = ListDriveParts(view.sectors, view.sectorSize);
    views.push_back(std::move(view));
  }
  return views;
}

// `text` padded with spaces to `width` characters (UTF-8 characters, not bytes, so that names outside
// ASCII keep the columns straight).
std::string Padded(const std::string& text, std::size_t width) {
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx): "Café" is five bytes but four
  // characters, so padding it to 32 adds 28 spaces.
  std::size_t characters = 0;
  for (char c : text)
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  // A text as wide as width or wider is returned whole, pushing the rest of its row to the right
  // rather than being cut.
  return characters >= width ? text : text + std::string(width - characters, ' ');
}

std::string Label(const VolumeEntry& entry) {
  // strnlen is bounded by the field's size, so a label that fills the whole field with no
  // terminating zero is read only within the field.
  return std::string(entry.label, strnlen(entry.label, sizeof entry.label));
}

void PrintJson(const std::vector<DriveView>& views, int denied) {
  // ordered_json keeps keys in insertion order, so each object prints in the order written here
  // rather than sorted.
  nlohmann::ordered_json drives = nlohmann::ordered_json::array();
  for (const DriveView& d : views) {
    nlohmann::ordered_json volumes = nlohmann::ordered_json::array();
    for (const ListedVolume* v : d.volumes) {
      // Copies of the packed record's fields: a reference to one may be misaligned.
      const std::uint64_t start = v->entry.extents[0].startSector;
      // Only the first extent is reported, for the start and the size alike.
      const std::uint64_t sectors = v->entry.extents[0].sectorCount;
      volumes.push_back({{"name", VolumeDisplayName(v->entry)},
                         {"fsType", FileSystemShortName(v->entry.fsType)},
                         {"start", start},
                         {"sectors", sectors},
                         {"sizeText", SectorsSizeText(sectors, d.sectorSize)},
                         {"label", Label(v->entry)},
                         {"gptName", EntryGptName(v->entry)},
                         {"partitionType", v->partitionType},
                         {"mountPoint", v->mountPoint}});
    }
    nlohmann::ordered_json gaps = nlohmann::ordered_json::array();
    for (const UnallocatedGap& g : d.gaps) {
      gaps.push_back(
          {{"name", g.name}, {"start", g.startSector}, {"sectors", g.sectorCount}, {"sizeText", g.sizeText}});
    }
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (const DrivePart& p : d.parts)
      parts.push_back({{"name", p.name}, {"start", p.startSector}, {"sectors", p.sectorCount}});
    drives.push_back({{"index", d.number},
                      {"path", d.path},
                      {"text", DriveText(d.info)},
                      {"sectors", d.sectors},
                      {"sectorSize", d.sectorSize},
                      {"sizeText", SectorsSizeText(d.sectors, d.sectorSize)},
                      {"busType", d.info.busType},
                      {"busName", BusName(d.info.busType)},
                      {"removable", IsRemovableBus(d.info.busType)},
                      {"volumes", volumes},
                      {"gaps", gaps},
                      {"parts", parts}});
  }
  // skippedForPermission counts the drives that failed to open with EACCES or EPERM; those drives
  // appear nowhere in drives.
  nlohmann::ordered_json out = {{"drives", drives}, {"skippedForPermission", denied}};
  // Texts from media may hold bytes that are not UTF-8; they are shown replaced, never refused.
  std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void PrintText(const std::vector<DriveView>& views) {
  // With no drives this message stands alone, as the loop below then prints nothing.
  if (views.empty())
    std::cout << "No drives listed.\n";
  for (const DriveView& d : views) {
    std::printf("Drive %d: %s\n", d.number, EscapeControls(DriveText(d.info)).c_str());
    // An empty bus name is shown as "unknown bus"; removable or fixed is decided from the bus type
    // alone.
    std::printf("  %s, %s, %llu sectors of %u bytes, %s, %s\n", EscapeControls(d.path).c_str(),
                SectorsSizeText(d.sectors, d.sectorSize).c_str(), static_cast<unsigned long long>(d.sectors),
                d.sectorSize, d.info.busName[0] ? d.info.busName : "unknown bus",
                IsRemovableBus(d.info.busType) ? "removable" : "fixed");
    if (!d.volumes.empty()) {
      // The header is printed only when the drive has volumes; gaps and parts use the same columns
      // even without it.
      std::printf("  %-32s %12s  %-12s %12s %12s  %s\n", "Volume", "Size", "Type", "Start", "Sectors",
                  "Label / GPT name / partition type / mounted on");
      for (const ListedVolume* v : d.volumes) {
        const VolumeEntry& e = v->entry;
        // Details join the label, the quoted GPT name, the bracketed partition type and the mount
        // point with " / ", skipping empty ones: label DATA, GPT name Basic data, no type, mounted
        // on /mnt gives DATA / "Basic data" / /mnt.
        std::string details = Label(e);
        const std::string gptName = EntryGptName(e);
        if (!gptName.empty())
          details += (details.empty() ? "" : " / ") + ("\"" + gptName + "\"");
        if (!v->partitionType.empty())
          details += (details.empty() ? "" : " / ") + ("[" + v->partitionType + "]");
        if (!v->mountPoint.empty())
          details += (details.empty() ? "" : " / ") + v->mountPoint;
        // The name goes through Padded rather than %-32s because printf pads by bytes, which would
        // shift the columns after names with characters outside ASCII.
        std::printf(
            "  %s %12s  %-12s %12llu %12llu  %s\n", Padded(EscapeControls(VolumeDisplayName(e)), 32).c_str(),
            SectorsSizeText(e.extents[0].sectorCount, d.sectorSize).c_str(),
            FileSystemShortName(e.fsType).c_str(), static_cast<unsigned long long>(e.extents[0].startSector),
            static_cast<unsigned long long>(e.extents[0].sectorCount), EscapeControls(details).c_str());
      }
    }
    // Gaps follow the volumes in the same columns, with their type text in the Type column.
    for (const UnallocatedGap& g : d.gaps) {
      std::printf("  %-32s %12s  %-12s %12llu %12llu\n", g.name.c_str(), g.sizeText.c_str(),
                  g.typeText.c_str(), static_cast<unsigned long long>(g.startSector),
                  static_cast<unsigned long long>(g.sectorCount));
    }
    if (!d.parts.empty()) {
      std::printf("  Parts for a lost-partition scan:\n");
      for (const DrivePart& p : d.parts) {
        std::printf("  %-32s %12s  %-12s %12llu %12llu\n", p.name.c_str(),
                    SectorsSizeText(p.sectorCount, d.sectorSize).c_str(), "",
                    static_cast<unsigned long long>(p.startSector),
                    static_cast<unsigned long long>(p.sectorCount));
      }
    }
  }
  // Flushes stdout so the listing is written out before the permission notes that RunDrives then
  // prints to stderr.
  std::fflush(stdout);
}

int RunDrives(const DrivesOptions& options) {
  // Every image argument is checked before the drive table is touched, so a bad one ends the
  // command with status 2 and nothing listed.
  std::vector<ImageArgument> images;
  for (const std::string& text : options.images) {
    ImageArgument image;
    if (!ParseImage(text, image)) {
      std::fprintf(stderr, "korvex-cli: --image %s: the sector size must be 512 or 4096\n", text.c_str());
      return 2;
    }
    images.push_back(image);
  }

  auto& table = platform::DriveTable::Instance();
  // The table is emptied first so it holds only the machine's block devices (unless --images-only)
  // and the images of this run.
  table.Clear();
  if (!options.imagesOnly)
    platform::RefreshBlockDevices();
  for (const ImageArgument& image : images)
    table.AddImage(image.path, image.sectorSize);

  std::vector<DriveOpenFailure> failures;
  // ListDrives opens the entries of the table; those it cannot open come back in failures with
  // their errno instead of ending the listing.
  ListDrives(&failures);
  int denied = 0;
  for (const DriveOpenFailure& f : failures) {
    const auto path = table.Lookup(f.driveNumber);
    // An image that cannot be opened ends the command with status 1; a machine drive that fails is
    // only counted when the error is a permission one, and other errors pass without a message.
    if (path && path->isImage) {
      std::fprintf(stderr, "korvex-cli: cannot open %s: %s\n", path->path.c_str(), std::strerror(f.error));
      return 1;
    }
    if (f.error == EACCES || f.error == EPERM)
      ++denied;
  }
  // Volumes are listed after the drives are opened and before Describe, which reads them through
  // TargetsOfDrive.
  ListAllVolumes(VolumeAnalysers());

  const std::vector<DriveView> views = Describe();
  if (options.json)
    PrintJson(views, denied);
  else
    PrintText(views);
  // Being denied with effective uid 0 means running as root is not enough, so the advice differs
  // from the one given to an ordinary user.
  if (denied > 0 && geteuid() == 0) {
    std::fprintf(stderr,
                 "korvex-cli: %d drive%s not listed: the system denies access even to root (a container or a "
                 "security policy keeps %s from this process).\n",
                 denied, denied == 1 ? "" : "s", denied == 1 ? "it" : "them");
  } else if (denied > 0) {
    std::fprintf(
        stderr,
        "korvex-cli: %d drive%s not listed: no permission to read %s. Run as root (sudo korvex-cli drives) "
        "or add your user to the group that owns the disks (usually \"disk\").\n",
        denied, denied == 1 ? "" : "s", denied == 1 ? "it" : "them");
  }
  // Drives skipped for permission do not make the command fail; they are only reported.
  return 0;
}

}  // namespace

Command AddDrivesCommand(CLI::App& app) {
  // Shared so the options outlive this function: CLI11 writes into them while parsing and the run
  // lambda reads them later.
  auto options = std::make_shared<DrivesOptions>();
  CLI::App* drives =
      app.add_subcommand("drives", "List the drives and disk images with their volumes and gaps");
  // take_all keeps the paths of every --image given, and allow_extra_args(false) lets each
  // occurrence take exactly one path.
  drives->add_option("--image", options->images, "A disk image to list as a drive, PATH or PATH:SECTORSIZE")
      ->take_all()
      ->allow_extra_args(false);
  drives->add_flag("--images-only", options->imagesOnly,
                   "List only the images given, not the machine's drives");
  drives->add_flag("--json", options->json, "Print one JSON object");
  return {drives, [options] { return RunDrives(*options); }};
}

}  // namespace korvex::cli
