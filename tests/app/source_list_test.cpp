// SPDX-License-Identifier: GPL-3.0-or-later
// Page 1's sources as header rows: two images of the same card told apart by their file names, a
// partitioned image's volumes and gaps under its own row, an added image removed again, and
// "Create a disk image first…" copying a volume into an image that joins the list.
#include "app/source_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fixtures.h"
#include "platform/drive_table.h"
#include "storage/device.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Answers no to every question and records each text it is told, without showing anything.
class NoPrompts : public IPrompts {
 public:
  bool AskYesNo(const std::string&, const std::string&) override { return false; }
  void Tell(const std::string& text, const std::string&, Icon) override { told.push_back(text); }
  std::vector<std::string> told;
};

// Keeps the last imaging status and counts the calls; it never asks the copy to stop.
class CopySink : public IImagingSink {
 public:
  void Progress(const ImagingStatus& status) override { last = status, ++calls; }
  bool IsStopRequested() override { return false; }
  ImagingStatus last;
  int calls = 0;
};

class SourceList : public ::testing::Test {
 protected:
  // Two images are byte copies of the same card, so only their file names tell them apart; the
  // three are added in the order first, disk, second, which is also the order of the headings the
  // tests expect.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvex-sources-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    first = folder + "/first card.img";
    second = folder + "/second.img";
    disk = folder + "/mbr.img";
    fs::copy_file(test::FixturePath("card/sample_card.img"), first);
    fs::copy_file(test::FixturePath("card/sample_card.img"), second);
    fs::copy_file(test::FixturePath("partitions/mbr.img"), disk);
    auto& table = platform::DriveTable::Instance();
    table.Clear();
    table.AddImage(first, 512);
    table.AddImage(disk, 512);
    table.AddImage(second, 512);
  }
  // Clearing the table and relisting drives leaves nothing of these images for the next test.
  void TearDown() override {
    platform::DriveTable::Instance().Clear();
    ListDrives();
    fs::remove_all(folder);
  }

  std::string folder, first, second, disk;
  NoPrompts prompts;
};

// Every target is listed once, under the row of its own drive.
void ExpectEachTargetUnderItsDrive(const std::vector<TargetItem>& targets,
                                   const std::vector<SourceHeading>& headings) {
  // seen rejects an index listed twice, as header or child, and the final size check makes sure no
  // target is left out.
  std::set<std::size_t> seen;
  for (const SourceHeading& h : headings) {
    if (h.target) {
      EXPECT_EQ(targets[*h.target].drive, h.drive);
      EXPECT_TRUE(seen.insert(*h.target).second);
    }
    for (std::size_t i : h.children) {
      EXPECT_EQ(targets[i].drive, h.drive) << targets[i].name << " under " << h.title;
      EXPECT_TRUE(seen.insert(i).second) << targets[i].name;
    }
  }
  EXPECT_EQ(seen.size(), targets.size());
}

TEST_F(SourceList, LostFileModeGroupsVolumesAndGapsUnderTheirImages) {
  CWizardFlow flow(prompts, folder);
  flow.ChooseMode(kLostFileRecovery);
  const std::vector<SourceHeading> headings = GroupTargets(flow.Targets());
  // One heading per added image, titled by its file name alone.
  ASSERT_EQ(headings.size(), 3u);
  EXPECT_EQ(headings[0].title, "first card.img");
  EXPECT_EQ(headings[1].title, "mbr.img");
  EXPECT_EQ(headings[2].title, "second.img");
  for (const SourceHeading& h : headings) {
    EXPECT_TRUE(h.image);
    EXPECT_EQ(h.bus, "Disk Image File");
    EXPECT_FALSE(h.target) << "mode 0 scans volumes and gaps, not the header";
  }
  EXPECT_EQ(headings[1].path, disk);
  // The size text is that of 400,000 sectors of 512 bytes.
  EXPECT_EQ(headings[1].size, SectorsSizeText(400'000, 512));
  // The two cards' volumes look alike; their rows are told apart by the header above them.
  ASSERT_EQ(headings[0].children.size(), 1u);
  ASSERT_EQ(headings[2].children.size(), 1u);
  EXPECT_EQ(flow.Targets()[headings[0].children[0]].name, flow.Targets()[headings[2].children[0]].name);
  // The partitioned disk: its volumes, then its gaps, all under its own row.
  std::size_t gaps = 0;
  // Adding the bool counts each gap as 1.
  for (std::size_t i : headings[1].children)
    gaps += flow.Targets()[i].kind == TargetItem::kGap;
  // At least one gap and at least one other item sit under the disk's row.
  EXPECT_GE(gaps, 1u);
  EXPECT_GT(headings[1].children.size(), gaps);
  ExpectEachTargetUnderItsDrive(flow.Targets(), headings);
}

TEST_F(SourceList, LostPartitionModeHeaderIsTheWholeDrive) {
  CWizardFlow flow(prompts, folder);
  // In lost-partition mode the drive is the target itself, so each heading points at a kDrive
  // item.
  flow.ChooseMode(kLostPartitionRecovery);
  const std::vector<SourceHeading> headings = GroupTargets(flow.Targets());
  ASSERT_EQ(headings.size(), 3u);
  for (const SourceHeading& h : headings) {
    ASSERT_TRUE(h.target);
    EXPECT_EQ(flow.Targets()[*h.target].kind, TargetItem::kDrive);
    EXPECT_TRUE(h.children.empty()) << "small images have no parts";
  }
  ExpectEachTargetUnderItsDrive(flow.Targets(), headings);
}

TEST_F(SourceList, SavedStatesAreNotGrouped) {
  CWizardFlow flow(prompts, folder);
  // In the state-loading mode the targets produce no headings at all.
  flow.ChooseMode(kRecoveryStateLoad);
  EXPECT_TRUE(GroupTargets(flow.Targets()).empty());
}

TEST_F(SourceList, RemoveImageTakesItOutOfTheList) {
  CWizardFlow flow(prompts, folder);
  flow.ChooseMode(kLostFileRecovery);
  const std::size_t before = flow.Targets().size();
  const std::optional<std::size_t> mbr = flow.FirstTargetOfImage(disk);
  ASSERT_TRUE(mbr);
  // Before removal, the disk image's first target is the first child of the second heading.
  EXPECT_EQ(GroupTargets(flow.Targets())[1].children.front(), *mbr);
  // Removing with no drive reports false.
  EXPECT_FALSE(flow.RemoveImage(nullptr));

  // Removing the disk drops all its volumes and gaps, leaving the two card volumes as the only
  // targets.
  ASSERT_TRUE(flow.RemoveImage(flow.Targets()[*mbr].drive));
  const std::vector<SourceHeading> headings = GroupTargets(flow.Targets());
  ASSERT_EQ(headings.size(), 2u);
  EXPECT_EQ(headings[0].title, "first card.img");
  EXPECT_EQ(headings[1].title, "second.img");
  EXPECT_EQ(flow.Targets().size(), 2u);
  EXPECT_LT(flow.Targets().size(), before);
  EXPECT_FALSE(flow.FirstTargetOfImage(disk));
  // The image after it moved down a number and still opens as itself.
  const std::optional<std::size_t> moved = flow.FirstTargetOfImage(second);
  ASSERT_TRUE(moved);
  EXPECT_EQ(flow.Targets()[*moved].name, "(FAT32)KORVEX CARD");
  ExpectEachTargetUnderItsDrive(flow.Targets(), headings);
}

TEST_F(SourceList, ImagingSourceOfEachKindOfItem) {
  CWizardFlow flow(prompts, folder);
  flow.ChooseMode(kLostFileRecovery);
  const SourceHeading mbr = GroupTargets(flow.Targets())[1];
  for (std::size_t i : mbr.children) {
    const TargetItem& t = flow.Targets()[i];
    // Every child of the disk's row maps to a byte range of the disk image.
    const std::optional<ImagingSource> source = ImagingSourceOf(t);
    ASSERT_TRUE(source) << t.name;
    EXPECT_EQ(source->path, disk);
    EXPECT_EQ(source->sectorSize, 512u);
    ASSERT_TRUE(source->length);
    if (t.kind == TargetItem::kGap) {
      // Sector figures become bytes through the 512-byte sector size: a gap from its own range, a
      // volume from its volume device's start and count.
      EXPECT_EQ(source->offset, t.rangeStart * 512);
      EXPECT_EQ(*source->length, t.rangeLength * 512);
    } else {
      EXPECT_EQ(source->offset, t.volume->volumeDevice->GetStartSector() * 512);
      EXPECT_EQ(*source->length, t.volume->volumeDevice->GetSectorCount() * 512);
    }
  }
  flow.ChooseMode(kLostPartitionRecovery);
  // In lost-partition mode the first target is a whole drive: offset 0 and no length.
  const std::optional<ImagingSource> whole = ImagingSourceOf(flow.Targets().front());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->offset, 0u);
  EXPECT_FALSE(whole->length) << "a whole drive is copied to its end";
  TargetItem state;
  state.kind = TargetItem::kState;
  // A saved state has no imaging source.
  EXPECT_FALSE(ImagingSourceOf(state));
}

TEST_F(SourceList, CreateImageCopiesTheVolumeAndListsTheCopy) {
  CWizardFlow flow(prompts, folder);
  flow.ChooseMode(kLostFileRecovery);
  const SourceHeading mbr = GroupTargets(flow.Targets())[1];
  // The disk's first volume that has a file system.
  std::size_t volume = flow.Targets().size();
  // volume keeps the out-of-range value Targets().size() when no FAT32 volume is found, which the
  // next assertion catches.
  for (std::size_t i : mbr.children)
    if (flow.Targets()[i].kind == TargetItem::kVolume && flow.Targets()[i].column3 == "FAT32")
      volume = i;
  ASSERT_LT(volume, flow.Targets().size());
  const ImagingSource source = *ImagingSourceOf(flow.Targets()[volume]);
  const std::string copy = folder + "/copy.img";
  CopySink sink;
  // The copy reports through the sink, and its last status counts as finished exactly the volume's
  // length in bytes.
  const ImagingOutcome outcome = flow.CreateImage(volume, copy, sink);
  ASSERT_EQ(outcome.kind, ImagingOutcome::Kind::kFinished) << outcome.error;
  EXPECT_GT(sink.calls, 0);
  EXPECT_EQ(sink.last.totals.finished, static_cast<std::int64_t>(*source.length));
  // A map file, named after the copy with ".map" added, is written beside it.
  EXPECT_TRUE(fs::exists(copy + ".map"));
  // The copy holds the volume's bytes exactly.
  const std::vector<std::uint8_t> whole = test::ReadFileBytes(disk);
  const std::vector<std::uint8_t> copied = test::ReadFileBytes(copy);
  ASSERT_EQ(copied.size(), *source.length);
  // Compares the copy against the disk image's bytes starting at the volume's offset, over the
  // copy's length.
  EXPECT_TRUE(
      std::equal(copied.begin(), copied.end(), whole.begin() + static_cast<std::ptrdiff_t>(source.offset)));
  // And is listed, with its FAT32 volume, under a row of its own.
  const std::optional<std::size_t> listed = flow.FirstTargetOfImage(copy);
  ASSERT_TRUE(listed);
  EXPECT_EQ(flow.Targets()[*listed].kind, TargetItem::kVolume);
  EXPECT_EQ(flow.Targets()[*listed].column3, "FAT32");
  // The new image's heading comes last in the list.
  EXPECT_EQ(GroupTargets(flow.Targets()).back().title, "copy.img");

  // An existing file without a map is never overwritten: the copy is refused and nothing is added.
  const std::string taken = folder + "/taken.img";
  // The temporary stream writes the 7 bytes of "keep me" and closes at the end of the statement,
  // before CreateImage looks at the file.
  std::ofstream(taken) << "keep me";
  const std::size_t listedBefore = flow.Targets().size();
  const ImagingOutcome refused = flow.CreateImage(volume, taken, sink);
  EXPECT_EQ(refused.kind, ImagingOutcome::Kind::kFailed);
  EXPECT_FALSE(refused.error.empty());
  // Still 7 bytes: the refused copy left the file as it was.
  EXPECT_EQ(fs::file_size(taken), 7u);
  EXPECT_EQ(flow.Targets().size(), listedBefore);
}

}  // namespace
}  // namespace korvex
