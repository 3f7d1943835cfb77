// SPDX-License-Identifier: GPL-3.0-or-later
// exFAT end to end on the images mkfs.exfat made and exfat-fuse filled (tests/fixtures/make_exfat_images.sh):
// boot regions, entry sets, the controller's candidates and the trees its analysis builds, checked
// against the list of what each image holds; and the faults a crafted or damaged volume brings.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fat/exfat_entries.h"
#include "fat/exfat_search_controller.h"
#include "fat/exfat_volume.h"
#include "fixtures.h"
#include "model/data_run_reader.h"
#include "model/file_node.h"
#include "model/properties_base.h"
#include "storage/memory_device.h"

namespace korvex {
namespace {

// One exFAT fixture, with start and sectors both counted in units of sectorSize.
struct Image {
  const char* file;
  std::uint32_t sectorSize;
  std::uint64_t start;  // of the volume
  std::uint64_t sectors;
  const char* label;
};

// Only the wiped-MBR image places its volume away from sector 0, at sector 6144. exfat4096 spans
// 4096 × 4096 bytes, the same 16 MiB as 32768 × 512 in exfat512.
constexpr Image kImages[] = {
    {"exfat/exfat512.img", 512, 0, 32768, "KORVEX EXF"},
    {"exfat/exfat4096.img", 4096, 0, 4096, "FOURK"},
    {"exfat/exfat_128k.img", 512, 0, 81920, "SDXC"},
    {"exfat/exfat_wiped_mbr.img", 512, 6144, 51200, "LOSTEXFAT"},
};

// One manifest line. size and crc matter only for files; crc is kept as the text the script wrote,
// so it is compared as a string.
struct Expected {
  std::string kind;  // file, deleted, dir, deleted-dir
  std::uint64_t size = 0;
  std::string crc;
};

// The image's list: path -> what the fixture script wrote there.
std::map<std::string, Expected> Manifest(const std::string& image) {
  // The manifest lies beside the image under its name plus ".files". If it cannot be opened the
  // loop reads nothing and the map stays empty.
  std::ifstream in(test::FixturePath(image + ".files"));
  std::map<std::string, Expected> items;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Expected e;
    std::string path;
    // The fields are tab-separated: kind, size, crc, path. The >> for size stops before the tab,
    // which ignore(1) then skips. The path takes the rest of the line, so it may hold spaces. A
    // repeated path keeps its last line.
    std::getline(fields, e.kind, '\t');
    fields >> e.size;
    fields.ignore(1);
    std::getline(fields, e.crc, '\t');
    std::getline(fields, path);
    items[path] = e;
  }
  return items;
}

struct Found {
  std::uint64_t size = 0;
  bool deleted = false;
  std::string crc;  // of the bytes a reader gets: the runs, zeros past the valid length
};

// Every file below `top` by its path below the top folder.
std::map<std::string, Found> Files(IDevice& device, CFileNode* top, std::uint32_t sectorSize) {
  std::map<std::string, Found> found;
  // paths maps each visited node to its path, with the top as "". This relies on WalkTree reaching
  // a parent before its children, since operator[] would give an unvisited parent "" and misplace
  // the child.
  std::map<CFileNode*, std::string> paths{{top, ""}};
  WalkTree(top, [&](CFileNode* n) {
    if (n == top)
      return;
    const std::string& parent = paths[n->parent];
    // A node directly under the top is just its name, such as "Docs". Deeper nodes join the parent
    // path with "/", such as "Docs/large.bin".
    const std::string path = (parent.empty() ? "" : parent + "/") + n->properties->GetName();
    paths[n] = path;
    if (!n->IsFile())
      return;
    Found f;
    f.size = n->properties->GetSize();
    f.deleted = (n->properties->GetState() & file_state::kDeleted) != 0;
    std::string bytes;
    std::uint64_t base = 0;
    std::uint32_t unit = 0;
    // base and unit locate the volume's clusters for ReadThroughRuns; a file without them is
    // reported by path.
    EXPECT_TRUE(n->GetVolumeGeometry(base, unit)) << path;
    if (auto runs = n->properties->CreateDataRunList())
      ReadThroughRuns(device, *runs, {base, unit}, f.size, sectorSize, [&](ByteSpan piece) {
        bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      });
    const auto& props = static_cast<const CFoundFileProperties&>(*n->properties);
    // When the valid length is below the bytes read, the tail becomes zeros before the CRC. For a
    // valid length of 600 and 1000 bytes read, bytes 600 to 999 are cleared.
    if (props.GetValidLength() < bytes.size())
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(props.GetValidLength()), bytes.end(), '\0');
    char crc[9];
    // The zlib CRC-32, seeded with 0 and printed as eight lowercase hex digits, is compared as
    // text with the manifest.
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    // Runs that gave a different byte count from the file's size yield "short" instead of a CRC,
    // so the manifest check fails for that file.
    f.crc = bytes.size() == f.size ? crc : "short";
    found[path] = f;
  });
  return found;
}

// The controller run over a whole image as the search machine shows it, block by block.
struct ExScan {
  // Attach and Begin come before any block, and CollectCandidates runs only after the last one.
  // Blocks are 1000 sectors each, and the final block takes the remainder: 32768 sectors give 33
  // blocks, the last of 768.
  ExScan(std::vector<std::uint8_t> bytes, std::uint32_t sectorSize) : device(std::move(bytes), sectorSize) {
    controller.Attach(&device);
    controller.Begin(false);
    const std::uint64_t sectors = device.GetSectorCount();
    for (std::uint64_t first = 0; first < sectors; first += 1000)
      controller.ProcessBlock(device.Bytes().data() + first * sectorSize, first,
                              std::min<std::uint64_t>(1000, sectors - first), nullptr);
    controller.CollectCandidates(candidates, &device);
  }
  // Returns null for an index past the list or for a candidate that is not exFAT.
  CExFatSearchedPartitionInfo* Candidate(std::size_t i) {
    return i < candidates.size() ? dynamic_cast<CExFatSearchedPartitionInfo*>(candidates[i].get()) : nullptr;
  }
  // roots.first is the tree in its folders ("Normal Files"); roots.second holds what was found
  // outside them.
  void Build(std::size_t i) { roots = controller.BuildTree(candidates[i].get(), &device, nullptr, {}).roots; }

  CMemoryDevice device;
  CExFatSearchController controller;
  CandidateList candidates;
  TreeRoots roots;
};

// The main region is the first 12 sectors and the backup region is the next 12. Read with the
// wrong sector size, the main region must be refused.
TEST(ExFatBoot, FixtureRegionsPassTheirChecksums) {
  for (const Image& image : kImages) {
    const std::vector<std::uint8_t> bytes = test::ReadFixture(image.file);
    const std::size_t start = image.start * image.sectorSize;
    const std::size_t region = 12 * std::size_t{image.sectorSize};
    const ByteSpan all(bytes);
    EXPECT_TRUE(IsExFatBootRegion(all.subspan(start, region), image.sectorSize)) << image.file;
    EXPECT_TRUE(IsExFatBootRegion(all.subspan(start + region, region), image.sectorSize)) << image.file;
    EXPECT_FALSE(IsExFatBootRegion(all.subspan(start, region), image.sectorSize == 512 ? 4096 : 512))
        << image.file;
  }
}

TEST(ExFatBoot, DamageThatMattersIsCaught) {
  // Only the main region, 12 × 512 bytes, is read, which is all these checks look at.
  const std::vector<std::uint8_t> original = test::ReadFixture("exfat/exfat512.img", 12 * 512);
  const struct {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
    bool parses;
    bool region;
  } cases[] = {
      {"a byte of sector 2 (boot code)", 2 * 512 + 100, 0x5A, true, false},
      {"volume flags (left out of the sum)", exfat_boot::kVolumeFlags, 0x02, true, true},
      {"percent in use (left out of the sum)", exfat_boot::kPercentInUse, 0x33, true, true},
      {"the name", exfat_boot::kFileSystemName + 1, 'F', false, false},
      {"the zero field", 0x20, 1, false, false},
      {"bytes per sector shift 13", exfat_boot::kBytesPerSectorShift, 13, false, false},
      {"three FATs", exfat_boot::kNumberOfFats, 3, false, false},
      {"root cluster past the clusters", exfat_boot::kRootCluster + 2, 0x10, false, false},
      {"heap past the volume", exfat_boot::kClusterHeapOffset + 2, 0x10, false, false},
      {"FAT too small for the clusters", exfat_boot::kFatLength, 1, false, false},
      {"no signature", exfat_boot::kSignature, 0, false, false},
  };
  // Each case changes one byte of a fresh copy. Boot code changes only the region sum, volume
  // flags and percent in use change neither, and a bad field fails both checks.
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = original;
    bytes[c.offset] = c.value;
    EXPECT_EQ(ParseExFatBootSector(bytes).has_value(), c.parses) << c.what;
    EXPECT_EQ(IsExFatBootRegion(bytes, 512), c.region) << c.what;
  }
}

TEST(ExFatVolume, TypeSizeAndLabel) {
  for (const Image& image : kImages) {
    CMemoryDevice device(test::ReadFixture(image.file), image.sectorSize);
    CExFatVolumeAnalyze volume(&device, image.start, image.sectorSize);
    EXPECT_EQ(volume.GetVolumeType(), kFsExFat) << image.file;
    EXPECT_EQ(volume.GetTotalSectors(), image.sectors) << image.file;
    EXPECT_EQ(volume.Label(), image.label) << image.file;
    // One sector off the start is no volume.
    EXPECT_EQ(CExFatVolumeAnalyze(&device, image.start + 1, image.sectorSize).GetVolumeType(), kFsUnknown);
  }
  // A 4096-byte-sector volume read as 512-byte sectors: the same volume in eight times the sectors.
  CMemoryDevice device(test::ReadFixture("exfat/exfat4096.img"), 512);
  CExFatVolumeAnalyze volume(&device, 0, 512);
  // The 512-byte reading gives 4096 × 8 = 32768 sectors, the same bytes as the 4096-byte one.
  EXPECT_EQ(volume.GetTotalSectors(), 4096u * 8);
  EXPECT_EQ(volume.Label(), "FOURK");
}

// An entry set written the way the format lays it out: file, stream extension, name entries.
std::vector<std::uint8_t> MakeSet(const std::u16string& name, bool deleted, std::uint32_t firstCluster = 7,
                                  std::uint64_t size = 1000, std::uint64_t valid = 1000) {
  // Each name entry holds 15 UTF-16 units, so (size + 14) / 15 rounds up: 27 units need 2 entries
  // and 5 units need 1. The set takes (2 + n) × 32 bytes.
  const std::size_t nameEntries = (name.size() + 14) / 15;
  std::vector<std::uint8_t> set((2 + nameEntries) * 32, 0);
  // Byte 0 is the file entry's type. Byte 1 counts its secondaries: the stream extension plus the
  // name entries.
  set[0] = 0x85;
  set[1] = static_cast<std::uint8_t>(1 + nameEntries);
  set[4] = 0x20;  // archive
  // The fields decode to year 45 from 1980, month 6, day 15 and 13:30, with seconds 10 in
  // two-second units, that is 20 s. The 150 × 10 ms below then makes it 21.5 s.
  const std::uint32_t stamp = (45u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (30u << 5) | 10u;
  std::memcpy(&set[12], &stamp, 4);
  set[21] = 150;   // 1.5 s more
  set[23] = 0x88;  // UTC+2:00
  // The stream extension holds the flags at byte 33, the name length at 35, the valid length at
  // +8, the first cluster at +20 and the data length at +24.
  set[32] = 0xC0;
  set[33] = 0x01;
  set[35] = static_cast<std::uint8_t>(name.size());
  std::memcpy(&set[32 + 8], &valid, 8);
  std::memcpy(&set[32 + 20], &firstCluster, 4);
  std::memcpy(&set[32 + 24], &size, 8);
  for (std::size_t k = 0; k < nameEntries; ++k) {
    // Name characters start at byte 2 of each name entry, two bytes each, low byte first.
    set[(2 + k) * 32] = 0xC1;
    for (std::size_t i = 0; i < 15 && k * 15 + i < name.size(); ++i) {
      set[(2 + k) * 32 + 2 + 2 * i] = static_cast<std::uint8_t>(name[k * 15 + i]);
      set[(2 + k) * 32 + 3 + 2 * i] = static_cast<std::uint8_t>(name[k * 15 + i] >> 8);
    }
  }
  // The sum is taken over the live set and stored at bytes 2 and 3. Deleting afterwards clears bit
  // 7 of every entry's type, so a deleted set still carries its live sum.
  const std::uint16_t sum = ExFatSetChecksum(set);
  std::memcpy(&set[2], &sum, 2);
  if (deleted) {
    for (std::size_t at = 0; at < set.size(); at += 32)
      set[at] &= 0x7F;
  }
  return set;
}

std::vector<ExFatFileEntry> Parse(const std::vector<std::uint8_t>& bytes) {
  std::vector<ExFatFileEntry> entries;
  ParseExFatEntries(bytes, true, nullptr, [&](const ExFatFileEntry& e) {
    entries.push_back(e);
    return true;
  });
  return entries;
}

// A broken checksum keeps the set but flags it, while a count or length that does not fit drops
// it. Length 31 needs three name entries where two exist.
TEST(ExFatEntries, SetsAreTakenOnlyWhenTheyHoldTogether) {
  const std::u16string name = u"Résumé of the year 2025.txt";  // 27 units: two name entries
  const std::vector<std::uint8_t> good = MakeSet(name, false);
  auto changed = [&](std::size_t offset, std::uint8_t value, bool deleted = false) {
    std::vector<std::uint8_t> s = MakeSet(name, deleted);
    s[offset] = value;
    return s;
  };
  std::vector<std::uint8_t> cut = good;
  // Dropping the last name entry leaves the secondary count pointing past the buffer's end.
  cut.resize(cut.size() - 32);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::size_t sets;
    bool checksumOk;
    bool deleted;
    std::string name;
  } cases[] = {
      {"a live set", good, 1, true, false, "Résumé of the year 2025.txt"},
      {"a deleted set checks against its sum", MakeSet(name, true), 1, true, true,
       "Résumé of the year 2025.txt"},
      {"a changed name character", changed(2 * 32 + 4, 'X'), 1, false, false, ""},
      {"a changed cluster in a deleted set", changed(32 + 20, 9, true), 1, false, true, ""},
      {"secondary count 1", changed(1, 1), 0, false, false, ""},
      {"secondary count 19", changed(1, 19), 0, false, false, ""},
      {"name length 0", changed(35, 0), 0, false, false, ""},
      {"name longer than its entries hold", changed(35, 31), 0, false, false, ""},
      {"no stream extension", changed(32, 0xC1), 0, false, false, ""},
      {"a live name entry in a deleted set", changed(64, 0xC1, true), 0, false, false, ""},
      {"the set runs past the buffer", cut, 0, false, false, ""},
  };
  for (const auto& c : cases) {
    const std::vector<ExFatFileEntry> entries = Parse(c.bytes);
    ASSERT_EQ(entries.size(), c.sets) << c.what;
    if (c.sets == 0)
      continue;
    EXPECT_EQ(entries[0].checksumOk, c.checksumOk) << c.what;
    EXPECT_EQ(entries[0].deleted, c.deleted) << c.what;
    EXPECT_EQ(entries[0].name, c.name) << c.what;
  }
  // The defaults of MakeSet: first cluster 7, 1000 bytes and the archive attribute.
  const ExFatFileEntry e = Parse(good)[0];
  EXPECT_EQ(e.firstCluster, 7u);
  EXPECT_EQ(e.dataLength, 1000u);
  EXPECT_EQ(e.attributes, 0x20);
  // 2025-06-15 13:30:21.5 at UTC+2 is 11:30:21.5 UTC.
  EXPECT_EQ(e.modified,
            DosDateTimeToFileTime((45 << 9) | (6 << 5) | 15, (11 << 11) | (30 << 5) | 10) + 15'000'000);
}

TEST(ExFatEntries, TimesTakeTheirHundredthsAndOffsets) {
  // Noon on 2024-01-01, with the two-second field at 0.
  const std::uint32_t noon = (44u << 25) | (1u << 21) | (1u << 16) | (12u << 11);
  const FileTime base = ExFatTimeToFileTime(noon, 0, 0);
  // FileTime counts 100 ns units, so an hour is 3600 × 10^7 = 36,000,000,000.
  const FileTime hour = 36'000'000'000;
  const struct {
    std::uint8_t tenMs;
    std::uint8_t offset;
    FileTime expected;
  } cases[] = {
      {0, 0x00, base},                 // no offset: taken as it stands
      {199, 0x00, base + 19'900'000},  // 1.99 s
      {200, 0x00, base},               // out of range: left out
      {0, 0x84, base - hour},          // UTC+1
      {0, 0x80 | 0x7C, base + hour},   // UTC-1 (seven-bit -4)
      {0, 0x04, base},                 // offset not marked valid
  };
  // The offset byte is taken only with bit 7 set. Its low seven bits count quarter hours: 4 gives
  // +1:00, which is subtracted, and 0x7C read as seven-bit -4 gives -1:00, which is added.
  for (const auto& c : cases)
    EXPECT_EQ(ExFatTimeToFileTime(noon, c.tenMs, c.offset), c.expected)
        << int(c.tenMs) << " " << int(c.offset);
  // An all-zero stamp gives FileTime 0 rather than a date.
  EXPECT_EQ(ExFatTimeToFileTime(0, 0, 0), 0u);
}

TEST(ExFatEntries, DirectorySectorTest) {
  std::vector<std::uint8_t> sector(512, 0);
  const std::vector<std::uint8_t> set = MakeSet(u"a.txt", false);
  std::copy(set.begin(), set.end(), sector.begin());
  EXPECT_TRUE(IsExFatDirectorySector(sector));
  std::vector<std::uint8_t> deleted(512, 0);
  const std::vector<std::uint8_t> gone = MakeSet(u"a.txt", true);
  std::copy(gone.begin(), gone.end(), deleted.begin());
  EXPECT_TRUE(IsExFatDirectorySector(deleted));
  std::vector<std::uint8_t> broken = sector;
  broken[2] ^= 1;  // the stored sum
  EXPECT_FALSE(IsExFatDirectorySector(broken));
  std::vector<std::uint8_t> unknown = sector;
  // The "a.txt" set fills three entries, 96 bytes, so this byte is the type of the entry right
  // after it.
  unknown[set.size()] = 0x7F;  // an entry type no directory holds
  EXPECT_FALSE(IsExFatDirectorySector(unknown));
  EXPECT_FALSE(IsExFatDirectorySector(std::vector<std::uint8_t>(512, 0)));
}

TEST(ExFatController, EveryFileOfEachImageAtItsPathWithItsBytes) {
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.file);
    ExScan scan(test::ReadFixture(image.file), image.sectorSize);
    ASSERT_EQ(scan.candidates.size(), 1u);
    CExFatSearchedPartitionInfo* c = scan.Candidate(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->type, static_cast<std::uint32_t>(kFsExFat));
    EXPECT_EQ(c->partitionStart, image.start);
    EXPECT_EQ(c->totalSectors, image.sectors);
    // Both boot regions, the FAT and the root must all have been seen for each image.
    const std::uint32_t all = exfat_evidence::kMainRegion | exfat_evidence::kBackupRegion |
                              exfat_evidence::kFatSeen | exfat_evidence::kRootSeen;
    EXPECT_EQ(c->flags & all, all);
    scan.Build(0);
    ASSERT_TRUE(scan.roots.first.get());
    EXPECT_EQ(std::string(scan.roots.first->properties->GetName()), "Normal Files");
    EXPECT_EQ(scan.roots.first->label, image.label);
    EXPECT_EQ(scan.roots.first->fileSystemCode, static_cast<std::uint32_t>(kFsExFat));
    const auto found = Files(scan.device, scan.roots.first.get(), image.sectorSize);
    std::size_t files = 0;
    // Directories are skipped because Files records only files. The count check below then shows
    // that nothing beyond the manifest was found.
    for (const auto& [path, e] : Manifest(image.file)) {
      if (e.kind == "dir" || e.kind == "deleted-dir")
        continue;
      ++files;
      const auto it = found.find(path);
      ASSERT_NE(it, found.end()) << path;
      EXPECT_EQ(it->second.size, e.size) << path;
      EXPECT_EQ(it->second.crc, e.crc) << path;
      EXPECT_EQ(it->second.deleted, e.kind == "deleted") << path;
    }
    EXPECT_EQ(found.size(), files);
    // Nothing was lost from its folder.
    EXPECT_FALSE(scan.roots.second && scan.roots.second->firstChild);
  }
}

TEST(ExFatController, TheBackupRegionAlonePlacesTheVolume) {
  std::vector<std::uint8_t> bytes = test::ReadFixture("exfat/exfat512.img");
  // Zeroing the first 12 sectors removes the main boot region and leaves the backup.
  std::fill(bytes.begin(), bytes.begin() + 12 * 512, 0);
  ExScan scan(std::move(bytes), 512);
  ASSERT_EQ(scan.candidates.size(), 1u);
  const CExFatSearchedPartitionInfo* c = scan.Candidate(0);
  EXPECT_EQ(c->partitionStart, 0u);
  EXPECT_EQ(c->flags & (exfat_evidence::kMainRegion | exfat_evidence::kBackupRegion),
            exfat_evidence::kBackupRegion);
  scan.Build(0);
  ASSERT_TRUE(scan.roots.first.get());
  EXPECT_TRUE(Files(scan.device, scan.roots.first.get(), 512).contains("Docs/large.bin"));
}

// The offset of the set named `name` in the directory cluster at `at`.
std::size_t FindSet(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t length,
                    const std::u16string& name) {
  // Each 32-byte slot is tried as a live file entry whose stream gives the name's length.
  // Characters are compared only on their low byte, which fits the ASCII names searched here.
  for (std::size_t i = at; i + 96 <= at + length; i += 32) {
    if (bytes[i] != 0x85 || bytes[i + 35] != name.size())
      continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k)
      same = bytes[i + 64 + 32 * (k / 15) + 2 + 2 * (k % 15)] == name[k];
    if (same)
      return i;
  }
  return SIZE_MAX;
}

TEST(ExFatController, CraftedFaults) {
  const std::vector<std::uint8_t> original = test::ReadFixture("exfat/exfat512.img");
  const auto fields = ParseExFatBootSector(original);
  ASSERT_TRUE(fields);
  // The root cluster's offset is measured from the heap, counting clusters from 2. A root at
  // cluster 4 with 4 KiB clusters would lie 8192 bytes into the heap.
  const std::size_t cluster = std::size_t{512} << fields->sectorsPerClusterShift;
  const std::size_t heap = std::size_t{fields->clusterHeapOffset} * 512;
  const std::size_t root = heap + (fields->rootCluster - 2) * cluster;
  const std::size_t fat = std::size_t{fields->fatOffset} * 512;
  const std::size_t docs = FindSet(original, root, cluster, u"Docs");
  const std::size_t many = FindSet(original, root, cluster, u"Many");
  ASSERT_NE(docs, SIZE_MAX);
  ASSERT_NE(many, SIZE_MAX);
  // Reads the first cluster from the set's stream extension, always from the unchanged image.
  auto clusterOf = [&](std::size_t set) {
    std::uint32_t c = 0;
    std::memcpy(&c, &original[set + 32 + 20], 4);
    return c;
  };

  {
    SCOPED_TRACE("a folder whose cluster no entry names any more is found again under Unnormal Files");
    std::vector<std::uint8_t> bytes = original;
    // With its first cluster set to 0, Docs' contents lie under no entry. They come back under the
    // second root as Folder1.
    std::memset(&bytes[docs + 32 + 20], 0, 4);
    ExScan scan(std::move(bytes), 512);
    ASSERT_EQ(scan.candidates.size(), 1u);
    scan.Build(0);
    ASSERT_TRUE(scan.roots.second.get());
    const auto lost = Files(scan.device, scan.roots.second.get(), 512);
    EXPECT_TRUE(lost.contains("Folder1/large.bin"));
    EXPECT_TRUE(lost.contains("Folder1/frag_a.bin"));
    EXPECT_FALSE(Files(scan.device, scan.roots.first.get(), 512).contains("Docs/large.bin"));
  }
  {
    SCOPED_TRACE("a folder's FAT chain that loops back ends there");
    std::vector<std::uint8_t> bytes = original;
    // next is the folder's second cluster as read from the FAT.
    const std::uint32_t first = clusterOf(many);
    std::uint32_t next = 0;
    std::memcpy(&next, &bytes[fat + 4 * first], 4);
    ASSERT_GE(next, 2u) << "the folder spans more than a cluster through its chain";
    ASSERT_LT(next, 0xFFFFFFF7u);
    // Clearing the no-FAT-chain flag makes the folder be followed through the FAT. Pointing next
    // back at first then makes a two-cluster loop.
    bytes[many + 33] &= static_cast<std::uint8_t>(~exfat_entry::kNoFatChain);
    const std::uint32_t loop = first;
    std::memcpy(&bytes[fat + 4 * next], &loop, 4);
    // The folder's set keeps its checksum: the flags are part of it.
    const std::size_t count = bytes[many + 1];
    const std::uint16_t sum = ExFatSetChecksum(ByteSpan(bytes).subspan(many, (count + 1) * 32));
    std::memcpy(&bytes[many + 2], &sum, 2);
    ExScan scan(std::move(bytes), 512);
    scan.Build(0);
    ASSERT_TRUE(scan.roots.first.get());
    const auto found = Files(scan.device, scan.roots.first.get(), 512);
    // Both a file inside the looping folder and one at the top must still appear, so the walk
    // stops at the loop rather than losing the tree.
    EXPECT_TRUE(found.contains("Many/file number 000 with a longer name.txt"));
    EXPECT_TRUE(found.contains("readme.txt"));
  }
  {
    SCOPED_TRACE("a deleted file whose first cluster is in use again is not offered");
    std::vector<std::uint8_t> bytes = original;
    const std::size_t gone = FindSet(bytes, root, cluster, u"deleted.txt");
    // FindSet matches only type 0x85; the deleted set has type 0x05 and stays hidden from it.
    ASSERT_EQ(gone, SIZE_MAX) << "deleted sets have their in-use bit clear";
    std::size_t at = SIZE_MAX;
    for (std::size_t i = root; i + 96 <= root + cluster && at == SIZE_MAX; i += 32) {
      // 0x05 is 0x85 without the in-use bit; 11 is the length of "deleted.txt", and 'd' is its
      // first letter.
      if (bytes[i] == 0x05 && bytes[i + 35] == 11 && bytes[i + 64 + 2] == 'd')
        at = i;
    }
    ASSERT_NE(at, SIZE_MAX);
    std::uint32_t first = 0;
    std::memcpy(&first, &bytes[at + 32 + 20], 4);
    // Mark the cluster used in the allocation bitmap (the first cluster of the heap holds it here).
    const std::size_t bitmap = heap;
    // Cluster first maps to bit first − 2 of the bitmap: cluster 13 is byte 1, bit 3.
    bytes[bitmap + (first - 2) / 8] |= static_cast<std::uint8_t>(1u << ((first - 2) % 8));
    ExScan scan(std::move(bytes), 512);
    scan.Build(0);
    ASSERT_TRUE(scan.roots.first.get());
    const auto found = Files(scan.device, scan.roots.first.get(), 512);
    EXPECT_FALSE(found.contains("deleted.txt"));
    // The other deleted file still appears, so only the reused cluster's file is dropped.
    EXPECT_TRUE(found.contains("Docs/deleted_large.bin"));
  }
}

}  // namespace
}  // namespace korvex
