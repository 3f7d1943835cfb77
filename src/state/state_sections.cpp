// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/state_sections.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "carving/raw_file_info.h"
#include "model/file_node.h"
#include "model/file_properties.h"
#include "scan/search_controller.h"
#include "scan/search_sink.h"
#include "storage/volume_list.h"

namespace korvex {

namespace state_section {
// Each of these functions returns the fixed identifier that BeginSection is given for one section.
// A writer and a reader of the same section must use the same identifier, so changing any of these
// numbers means the section is no longer found in states already saved.
StateGuid PageList() {
  return MakeStateGuid(0x6EAE44F3, 0x5CA7, 0x49F8, {0xBD, 0x8D, 0x71, 0x26, 0xD4, 0x46, 0xAA, 0xCA});
}
StateGuid Volume() {
  return MakeStateGuid(0x22F3F416, 0x2317, 0x3567, {0xAE, 0x33, 0x21, 0xB2, 0x11, 0x4E, 0xD9, 0x98});
}
StateGuid Range() {
  return MakeStateGuid(0xB071A676, 0x0228, 0x345B, {0x1A, 0x2E, 0x33, 0x04, 0x2A, 0x77, 0xB6, 0x33});
}
StateGuid Controllers() {
  return MakeStateGuid(0x302B4294, 0xF432, 0x2E33, {0xA1, 0x0F, 0x2D, 0x12, 0x87, 0x56, 0x1D, 0x44});
}
StateGuid Candidates() {
  return MakeStateGuid(0x9332EB42, 0x887D, 0x4145, {0x93, 0x7D, 0xC3, 0xC9, 0x18, 0xEA, 0x09, 0xFE});
}
StateGuid CarvedFiles() {
  return MakeStateGuid(0x0F1F07F1, 0xA023, 0x4DEF, {0x94, 0x0E, 0x2C, 0xE8, 0x0A, 0x7A, 0x8D, 0x3D});
}
StateGuid Tree() {
  return MakeStateGuid(0xD208F26C, 0x078C, 0x4E34, {0x9D, 0x71, 0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57});
}
StateGuid ScanGeometry() {
  return MakeStateGuid(0xAC55A756, 0xAF4B, 0x486B, {0x93, 0x3D, 0xF6, 0xF8, 0x89, 0x65, 0x44, 0x66});
}
StateGuid CarvedConditions() {
  return MakeStateGuid(0x8145FD08, 0x570E, 0x46F5, {0x96, 0x8F, 0x14, 0x4D, 0xEE, 0x24, 0xC5, 0x7E});
}
StateGuid ControllerTraces() {
  return MakeStateGuid(0x5D1E7C3A, 0x91B2, 0x4C6F, {0xA8, 0x0E, 0x37, 0x52, 0xC4, 0x19, 0x6B, 0xD0});
}
}  // namespace state_section

namespace {

// Written after the last child of each folder in the tree section. No child marker can equal it,
// because child markers are only 0 or 1.
constexpr std::uint32_t kEndOfFolder = 0xFFFFFFFF;
// Upper bound in bytes for the two texts of the scan geometry. A longer stored length is rejected
// before any string is allocated.
constexpr std::size_t kMaxPathText = 4096;

// Every format violation found while reading ends here, with the bad-record code that the callers
// of the reading functions receive.
[[noreturn]] void BadRecord() {
  throw CRSException(kRSBadRecord);
}

// A text is a u32 byte count followed by the bytes, with no terminator, as ReadBoundedText
// expects.
void WriteText(IByteStream& stream, std::string_view text) {
  WriteU32(stream, static_cast<std::uint32_t>(text.size()));
  stream.WriteBytes(text.data(), text.size());
}

// The count is checked against `limit` before the string is sized, so a corrupt length cannot
// cause a huge allocation. A count of zero gives an empty string.
std::string ReadBoundedText(IByteStream& stream, std::size_t limit) {
  const std::uint32_t n = ReadU32(stream);
  if (n > limit)
    BadRecord();
  std::string text(n, '\0');
  stream.ReadBytes(text.data(), n);
  return text;
}

// Progress of a tree walk: folders taken against folders still queued, kept between 40 and 90 and
// never moving back; a queue that is empty divides by nothing.
class TreeProgress {
 public:
  // A null sink turns FolderTaken and Tick into no-ops.
  explicit TreeProgress(ICallback* sink) : sink_(sink) {}
  // `queued` is the queue's size after this folder was popped. Starting from 40, the first five
  // calls only step the position to 41…45. After that the value is 40 + taken*50/(taken+queued);
  // for example, taken 10 and queued 30 give 40 + 500/40 = 52. Since taken never exceeds the
  // total, the value stays at most 90.
  void FolderTaken(std::size_t queued) {
    if (!sink_)
      return;
    ++taken_;
    const std::uint64_t total = taken_ + queued;
    const std::int32_t value =
        position_ > 44 ? static_cast<std::int32_t>(40 + taken_ * 50 / std::max<std::uint64_t>(total, 1))
                       : position_ + 1;
    // A new value is applied only when it is higher. A queue that grows faster than folders are
    // taken therefore leaves the position where it is.
    if (value > position_) {
      position_ = std::min(value, 90);
      sink_->SetProgress(position_);
    }
  }
  // Forwarded once for every child written or read, while the position itself changes at most once
  // per folder.
  void Tick() {
    if (sink_)
      sink_->Tick();
  }

 private:
  ICallback* sink_;
  std::uint64_t taken_ = 0;
  // The tree's share of the overall progress runs from this value up to 90.
  std::int32_t position_ = 40;
};

// Layouts of the tree section: 1 without conditions (they load as unchecked), 2 with a condition
// record after each properties record.
constexpr std::uint32_t kTreeWithoutConditions = 1;
// SaveTree always writes this layout; LoadTree accepts both.
constexpr std::uint32_t kTreeWithConditions = 2;
// Bounds of a loaded condition record: more or longer reasons than any check writes is a bad record.
constexpr std::uint32_t kMaxProblems = 64;
// Problem texts are cut to this length when saved, so a saved record always passes LoadCondition's
// bounds.
constexpr std::size_t kMaxProblemText = 1024;

// The stored count is clamped the same way as the loop, so the count always equals the number of
// texts that follow. For example, 70 problems are written as a count of 64 followed by the first
// 64 texts.
void SaveCondition(IByteStream& stream, const ConditionReport& report) {
  WriteU32(stream, static_cast<std::uint32_t>(report.condition));
  WriteU32(stream, static_cast<std::uint32_t>(std::min<std::size_t>(report.problems.size(), kMaxProblems)));
  for (std::size_t i = 0; i < report.problems.size() && i < kMaxProblems; ++i)
    WriteText(stream, std::string_view(report.problems[i]).substr(0, kMaxProblemText));
}

// Any number from 0 up to kDamaged is cast to FileCondition as it stands. A higher number, or more
// than kMaxProblems texts, is a bad record.
ConditionReport LoadCondition(IByteStream& stream) {
  ConditionReport report;
  const std::uint32_t condition = ReadU32(stream);
  if (condition > static_cast<std::uint32_t>(FileCondition::kDamaged))
    BadRecord();
  report.condition = static_cast<FileCondition>(condition);
  const std::uint32_t count = ReadU32(stream);
  if (count > kMaxProblems)
    BadRecord();
  for (std::uint32_t i = 0; i < count; ++i)
    report.problems.push_back(ReadBoundedText(stream, kMaxProblemText));
  return report;
}

// Every node is followed by a properties record and a condition record, whether or not it has
// properties. This lets the reader parse the next node without knowing which case this one was.
void SaveProperties(IByteStream& stream, const CFileNode& node) {
  if (node.properties) {
    SavePropertiesRecord(stream, *node.properties);
    SaveCondition(stream, node.properties->GetCondition());
  } else {
    WriteU32(stream, kRootProperties);  // an empty record keeps the stream in step
    // A default report is still written, so the condition record that LoadProperties reads in the
    // kTreeWithConditions layout is always present.
    SaveCondition(stream, {});
  }
}

// A properties record and, in the layout that has them, its condition.
std::unique_ptr<IFileProperties> LoadProperties(IByteStream& stream, std::uint32_t layout) {
  // The result may be null. The condition record is read even then, because it is in the stream
  // either way, and skipping it would misalign every record after it.
  std::unique_ptr<IFileProperties> properties = LoadPropertiesRecord(stream);
  if (layout == kTreeWithConditions) {
    ConditionReport condition = LoadCondition(stream);
    if (properties)
      properties->SetCondition(std::move(condition));
  }
  return properties;
}

}  // namespace

// The kinds are written as given, with nothing checked. Keeping them within the rules ReadPageList
// enforces is the caller's job.
void WritePageList(IRSData& stream, std::span<const std::uint32_t> kinds) {
  stream.BeginSection(state_section::PageList());
  WriteU32(stream, static_cast<std::uint32_t>(kinds.size()));
  for (std::uint32_t kind : kinds)
    WriteU32(stream, kind);
  stream.EndSection();
}

std::vector<std::uint32_t> ReadPageList(IRSData& stream, std::uint32_t format) {
  stream.BeginSection(state_section::PageList());
  const std::uint32_t count = ReadU32(stream);
  // More than four entries is a bad record.
  if (count > 4)
    BadRecord();
  std::vector<std::uint32_t> pages;
  // The value -1 lies below every u32, so the first kind passes the increasing check even when it
  // is 0.
  std::int64_t previous = -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t kind = ReadU32(stream);
    // A kind equal to or below the previous one is rejected. For example, 1,3,2 fails at the 2,
    // and 2,2 fails at the second 2.
    if (kind > 4 || static_cast<std::int64_t>(kind) <= previous)
      BadRecord();
    previous = kind;
    const std::uint32_t last = format == 1 ? 4 : 3;
    // Only kinds from kPageDeviceList to kPageFoundFiles are returned. Kinds 0 and 4 pass the
    // checks above but are dropped.
    if (kind >= kPageDeviceList && kind <= kPageFoundFiles && kind <= last)
      pages.push_back(kind);
  }
  stream.EndSection();
  return pages;
}

void WriteScanGeometry(IRSData& stream, const ScanGeometry& g) {
  stream.BeginSection(state_section::ScanGeometry());
  // Version 1 is the only one ReadScanGeometry accepts, so any change to the fields below needs a
  // new number.
  WriteU32(stream, 1);  // the layout's version
  WriteU32(stream, g.bytesPerSector);
  WriteU64(stream, g.driveSectors);
  WriteU32(stream, g.rangeMode);
  WriteU64(stream, g.rangeStart);
  WriteU64(stream, g.rangeLength);
  WriteU32(stream, static_cast<std::uint32_t>(g.scanMode));
  WriteU32(stream, g.interrupted);
  WriteU64(stream, g.resumeBlock);
  WriteU64(stream, g.totalBlocks);
  WriteText(stream, g.targetPath);
  WriteText(stream, g.description);
  stream.EndSection();
}

// The fields are read in exactly the order WriteScanGeometry writes them. The value checks run
// only after the section has been read in full.
ScanGeometry ReadScanGeometry(IRSData& stream) {
  stream.BeginSection(state_section::ScanGeometry());
  ScanGeometry g;
  if (ReadU32(stream) != 1)
    BadRecord();
  g.bytesPerSector = ReadU32(stream);
  g.driveSectors = ReadU64(stream);
  g.rangeMode = ReadU32(stream);
  g.rangeStart = ReadU64(stream);
  g.rangeLength = ReadU64(stream);
  g.scanMode = static_cast<RecoveryMode>(ReadU32(stream));
  g.interrupted = ReadU32(stream);
  g.resumeBlock = ReadU64(stream);
  g.totalBlocks = ReadU64(stream);
  g.targetPath = ReadBoundedText(stream, kMaxPathText);
  g.description = ReadBoundedText(stream, kMaxPathText);
  stream.EndSection();
  // Besides the sector size, the checks require a range mode of 0 or 1, resumeBlock no greater
  // than totalBlocks, one of the two recovery modes, and an interrupted flag of 0 or 1.
  const bool sizeKnown = g.bytesPerSector == 512 || g.bytesPerSector == 4096;
  // The range fields are checked only for range mode 1. The length is compared against the room
  // left after the start, so no sum can wrap. For example, with 1000 sectors, a start of 900 and a
  // length of 200 fails because 200 > 100.
  const bool rangeInside =
      g.rangeMode == 0 || (g.rangeStart <= g.driveSectors && g.rangeLength <= g.driveSectors - g.rangeStart);
  if (!sizeKnown || g.rangeMode > 1 || !rangeInside || g.resumeBlock > g.totalBlocks ||
      (g.scanMode != kLostFileRecovery && g.scanMode != kLostPartitionRecovery) || g.interrupted > 1)
    BadRecord();
  return g;
}

// A volume state holds the raw VolumeEntry bytes and then whatever WriteIdentities emits for that
// entry. A range state holds a DriveItem and then the drive's DriveIdentity.
void WriteTargetSection(IRSData& stream, CDevice& drive, const VolumeEntry* volume) {
  if (volume) {
    stream.BeginSection(state_section::Volume());
    // The struct's bytes are written as they lie in memory, and ResolveTarget reads them back the
    // same way, so both sides depend on the same VolumeEntry layout.
    stream.WriteBytes(volume, sizeof *volume);
    const bool written = WriteIdentities(
        [&](const void* data, std::size_t size) {
          stream.WriteBytes(data, size);
          return true;
        },
        *volume);
    // The callback always reports success, so a false result comes from WriteIdentities itself.
    if (!written)
      throw CRSException(kRSWriteFailed);
  } else {
    stream.BeginSection(state_section::Range());
    DriveItem item{};
    DeviceInfo info{};
    GetDeviceInfo(drive, info);
    const std::string text = DriveText(info);
    // The item is zero-initialised and at most sizeof-1 bytes are copied, so the text stays
    // terminated. A 60-character drive text keeps its first 49 characters.
    std::memcpy(item.driveText, text.data(), std::min(text.size(), sizeof item.driveText - 1));
    stream.WriteBytes(&item, sizeof item);
    DriveIdentity identity;
    GetDriveIdentity(drive, identity);
    stream.WriteBytes(&identity, sizeof identity);
  }
  stream.EndSection();
}

namespace {

// A null geometry, for a state read without that section, accepts any drive.
bool SameGeometry(CDevice& drive, const ScanGeometry* g) {
  return !g || (drive.GetBytesPerSector() == g->bytesPerSector && drive.GetSectorCount() == g->driveSectors);
}

// The identities are compared byte for byte, so every byte that GetDriveIdentity fills must be
// equal.
bool SameIdentity(CDevice& drive, const DriveIdentity& saved) {
  DriveIdentity now;
  GetDriveIdentity(drive, now);
  return std::memcmp(&now, &saved, sizeof now) == 0;
}

}  // namespace

// Every listed drive or volume is tested, and the last match is kept. Only exactly one match is
// accepted, so two equal candidates give kRSWrongDrive instead of a guess.
ResolvedTarget ResolveTarget(IRSData& stream, bool rangeState, const ScanGeometry* geometry) {
  ResolvedTarget found;
  std::size_t matches = 0;
  if (rangeState) {
    stream.BeginSection(state_section::Range());
    DriveItem item;
    stream.ReadBytes(&item, sizeof item);
    DriveIdentity saved;
    stream.ReadBytes(&saved, sizeof saved);
    stream.EndSection();
    for (const auto& drive : ListedDrives::Instance().driveList) {
      if (SameIdentity(*drive, saved) && SameGeometry(*drive, geometry)) {
        ++matches;
        found.drive = drive.get();
      }
    }
  } else {
    stream.BeginSection(state_section::Volume());
    VolumeEntry saved;
    stream.ReadBytes(&saved, sizeof saved);
    // The number of identities to read comes from the saved entry itself, matching the identities
    // WriteTargetSection wrote for that entry.
    const std::size_t extents = ExtentCount(saved);
    std::vector<DriveIdentity> identities;
    for (std::size_t k = 0; k < extents; ++k) {
      identities.emplace_back();
      stream.ReadBytes(&identities.back(), sizeof(DriveIdentity));
    }
    stream.EndSection();
    for (ListedVolume& volume : ListedDrives::Instance().volumeList) {
      const VolumeEntry& current = volume.entry;
      // Requiring equal extent counts keeps each index k valid in both entries and in
      // `identities`.
      if (current.fsType != saved.fsType || current.reserved != saved.reserved ||
          current.driveLetter != saved.driveLetter || ExtentCount(current) != extents)
        continue;
      // The extent loop stops at the first mismatch. The geometry check after it can still clear a
      // match, using the sector size of the volume's drive and the sector count of its volume
      // device; both are skipped when there is no volume device.
      bool same = true;
      for (std::size_t k = 0; k < extents && same; ++k) {
        // A stored drive number of N is looked up as index N-1. A drive that cannot be found makes
        // this volume a non-match.
        CDevice* drive = FindDrive(static_cast<int>(current.extents[k].drive) - 1);
        same = drive && current.extents[k].startSector == saved.extents[k].startSector &&
               current.extents[k].sectorCount == saved.extents[k].sectorCount &&
               SameIdentity(*drive, identities[k]);
      }
      // The geometry of a volume state is that of the volume's device.
      if (same && geometry && volume.volumeDevice &&
          (volume.drive->GetBytesPerSector() != geometry->bytesPerSector ||
           volume.volumeDevice->GetSectorCount() != geometry->driveSectors))
        same = false;
      if (same) {
        ++matches;
        found.volume = &volume;
        found.drive = volume.drive;
      }
    }
  }
  // Zero matches or more than one match both end here.
  if (matches != 1)
    throw CRSException(kRSWrongDrive);
  return found;
}

// Each controller's kind precedes its record, because the record's length is not stored. The
// reader finds the controller by kind and lets it read its own record.
void WriteControllers(IRSData& stream, std::span<IFileSystemSearchController* const> controllers) {
  stream.BeginSection(state_section::Controllers());
  WriteU64(stream, controllers.size());
  for (IFileSystemSearchController* c : controllers) {
    WriteU32(stream, static_cast<std::uint32_t>(c->GetKind()));
    c->Save(stream);
  }
  stream.EndSection();
}

namespace {

// Reads a count and that many records, each a controller kind (at most once each) and what that
// controller reads with `load`.
template <typename Load>
void ReadPerController(IRSData& stream, std::span<IFileSystemSearchController* const> controllers,
                       Load load) {
  // The count is bounded by the number of kinds before the loop. Because each kind may appear only
  // once, a larger count would have to contain a repeat.
  const std::uint64_t count = ReadU64(stream);
  constexpr std::uint32_t kKinds = kControllerExt + 1;
  if (count > kKinds)
    BadRecord();
  // Indexing by kind is valid because kind < kKinds is checked before any lookup.
  bool seen[kKinds] = {};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t kind = ReadU32(stream);
    if (kind >= kKinds || seen[kind])
      BadRecord();
    seen[kind] = true;
    // A kind absent from `controllers` is a bad record, since its record could not be skipped
    // without knowing its length.
    auto it = std::find_if(controllers.begin(), controllers.end(), [&](IFileSystemSearchController* c) {
      return c->GetKind() == static_cast<std::int32_t>(kind);
    });
    if (it == controllers.end())
      BadRecord();
    // The controller reads its record straight from the stream, so the records must be consumed in
    // their stored order.
    load(**it);
  }
}

}  // namespace

// Controllers whose kind does not appear in the stream keep the state they already had.
void ReadControllers(IRSData& stream, std::span<IFileSystemSearchController* const> controllers) {
  stream.BeginSection(state_section::Controllers());
  ReadPerController(stream, controllers, [&](IFileSystemSearchController& c) { c.Load(stream); });
  stream.EndSection();
}

void WriteControllerTraces(IRSData& stream, std::span<IFileSystemSearchController* const> controllers) {
  stream.BeginSection(state_section::ControllerTraces());
  WriteU32(stream, 1);  // the layout's version
  WriteU64(stream, controllers.size());
  for (IFileSystemSearchController* c : controllers) {
    WriteU32(stream, static_cast<std::uint32_t>(c->GetKind()));
    c->SaveTraces(stream);
  }
  stream.EndSection();
}

// A missing section returns false and leaves every controller untouched. Any other failure of
// BeginSection propagates.
bool ReadControllerTraces(IRSData& stream, std::span<IFileSystemSearchController* const> controllers) {
  try {
    stream.BeginSection(state_section::ControllerTraces());
  } catch (const CRSException& e) {
    if (e.Code() == kRSSectionNotFound)
      return false;
    throw;
  }
  // Unlike a missing section, a section with an unknown version is a bad record.
  if (ReadU32(stream) != 1)
    BadRecord();
  ReadPerController(stream, controllers, [&](IFileSystemSearchController& c) { c.LoadTraces(stream); });
  stream.EndSection();
  return true;
}

void WriteCandidates(IRSData& stream, const CandidateList& candidates) {
  stream.BeginSection(state_section::Candidates());
  WriteU64(stream, candidates.size());
  for (const auto& c : candidates) {
    WriteU32(stream, static_cast<std::uint32_t>(c->GetKind()));
    c->Save(stream);
  }
  stream.EndSection();
}

// Candidates are built in a local list and appended only after all of them have been read and
// named, so on a bad record `candidates` is unchanged.
void ReadCandidates(IRSData& stream, CandidateList& candidates, std::uint64_t deviceSectors) {
  stream.BeginSection(state_section::Candidates());
  const std::uint64_t count = ReadU64(stream);
  if (count > kMaxCandidates)
    BadRecord();
  CandidateList loaded;
  for (std::uint64_t i = 0; i < count; ++i) {
    // An unknown kind makes MakeCandidateOfKind give nothing, which is a bad record.
    auto candidate = MakeCandidateOfKind(static_cast<std::int32_t>(ReadU32(stream)));
    if (!candidate)
      BadRecord();
    candidate->Load(stream);
    // A deviceSectors of zero turns this check off. Otherwise, with 1000 sectors, a start of 999
    // passes and a start of 1000 fails.
    if (deviceSectors != 0 && candidate->partitionStart >= deviceSectors)
      BadRecord();
    loaded.push_back(std::move(candidate));
  }
  stream.EndSection();
  NameLoadedCandidates(loaded);
  for (auto& c : loaded)
    candidates.push_back(std::move(c));
}

// The finds are written twice in InOrder order, first as records and then as conditions, so the
// nth condition belongs to the nth find.
void WriteCarvedFiles(IRSData& stream, const RawFileList& list) {
  stream.BeginSection(state_section::CarvedFiles());
  WriteU64(stream, list.Size());
  for (const CRawFileInfo& f : list.InOrder()) {
    WriteU64(stream, f.startSector);
    WriteU64(stream, f.size);
    WriteU32(stream, f.type);
    WriteU16(stream, static_cast<std::uint16_t>(f.analyserType));
  }
  stream.BeginSection(state_section::CarvedConditions());
  WriteU64(stream, list.Size());
  for (const CRawFileInfo& f : list.InOrder())
    SaveCondition(stream, f.condition);
  stream.EndSection();
}

// When the device size is known, the count may not exceed it, since at most one find can start at
// each sector.
void ReadCarvedFiles(IRSData& stream, RawFileList& list, std::uint64_t deviceSectors) {
  stream.BeginSection(state_section::CarvedFiles());
  const std::uint64_t count = ReadU64(stream);
  if (deviceSectors != 0 && count > deviceSectors)
    BadRecord();
  std::vector<CRawFileInfo> finds;
  for (std::uint64_t i = 0; i < count; ++i) {
    CRawFileInfo f;
    f.startSector = ReadU64(stream);
    f.size = ReadU64(stream);
    f.type = ReadU32(stream);
    f.analyserType = ReadU16(stream);
    if (deviceSectors != 0 && f.startSector >= deviceSectors)
      BadRecord();
    finds.push_back(f);
  }
  // The conditions, when the state has them: as many as finds, or none is trusted.
  try {
    // A missing conditions section leaves every find with its default condition. A count mismatch
    // throws kRSBadRecord, which the catch below rethrows because it is not kRSSectionNotFound.
    stream.BeginSection(state_section::CarvedConditions());
    if (ReadU64(stream) != finds.size())
      BadRecord();
    for (CRawFileInfo& f : finds)
      f.condition = LoadCondition(stream);
  } catch (const CRSException& e) {
    if (e.Code() != kRSSectionNotFound)
      throw;
  }
  stream.EndSection();
  // Finds are added only after their conditions are settled, so a failure leaves `list` unchanged.
  for (const CRawFileInfo& f : finds)
    list.Add(f);
}

// The tree is written breadth first. The root's records come first; then, for each queued folder,
// its children followed by kEndOfFolder. LoadTree rebuilds the same queue order, so each end
// marker closes the folder being read.
void SaveTree(IRSData& stream, CFileSystemNode* root, std::string_view deviceText, ICallback* progress) {
  stream.BeginSection(state_section::Tree());
  WriteU32(stream, kTreeWithConditions);
  root->SaveRecord(stream, deviceText);
  SaveProperties(stream, *root);
  TreeProgress meter(progress);
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* folder = queue.front();
    queue.pop_front();
    // The size passed is that of the queue after this folder was removed.
    meter.FolderTaken(queue.size());
    for (CFileNode* c = folder->firstChild; c; c = c->nextSibling) {
      if (c->IsFileSystemNode()) {
        WriteU32(stream, 1);
        static_cast<CFileSystemNode*>(c)->SaveRecord(stream, deviceText);
      } else {
        WriteU32(stream, 0);
      }
      SaveProperties(stream, *c);
      // A folder is queued even when it has no children; its list in the stream is then just the
      // end marker.
      if (c->IsFolder())
        queue.push_back(c);
      meter.Tick();
    }
    WriteU32(stream, kEndOfFolder);
  }
  stream.EndSection();
}

// The root is held by the TreePtr until it is returned, and every node linked under it is released
// with it when reading throws.
TreePtr LoadTree(IRSData& stream, ICallback* progress) {
  stream.BeginSection(state_section::Tree());
  const std::uint32_t layout = ReadU32(stream);
  if (layout != kTreeWithoutConditions && layout != kTreeWithConditions)
    BadRecord();
  // Whatever has been linked under the root is released with it when reading fails.
  TreePtr root(new CFileSystemNode);
  root->Load(stream);
  root->properties = LoadProperties(stream, layout).release();
  TreeProgress meter(progress);
  std::deque<CFileNode*> queue{root.get()};
  while (!queue.empty()) {
    CFileNode* folder = queue.front();
    queue.pop_front();
    meter.FolderTaken(queue.size());
    for (;;) {
      const std::uint32_t marker = ReadU32(stream);
      if (marker == kEndOfFolder)
        break;
      // Any marker other than 0, 1 or kEndOfFolder is a bad record.
      if (marker > 1)
        BadRecord();
      std::unique_ptr<CFileNode> node;
      if (marker == 1) {
        auto fs = std::make_unique<CFileSystemNode>();
        fs->Load(stream);
        node = std::move(fs);
      } else {
        node = std::make_unique<CFileNode>();
      }
      // A child whose record yields no properties is freed when `node` goes out of scope, and it
      // is neither linked nor queued.
      std::unique_ptr<IFileProperties> properties = LoadProperties(stream, layout);
      meter.Tick();
      if (!properties)
        continue;
      // Geometry only when the properties have one: carved folders have none and keep what they
      // inherit, so their files stay writable.
      if (properties->GetSectorsPerCluster() != 0) {
        node->volumeBase = properties->GetVolumeBase();
        node->sectorsPerCluster = properties->GetSectorsPerCluster();
      }
      node->properties = properties.release();
      CFileNode* linked = node.release();
      AddChild(folder, linked);
      // Folders are queued in reading order, mirroring the order in which SaveTree queued them.
      // The next marker-terminated list therefore belongs to the folder at the front of the queue.
      if (linked->IsFolder())
        queue.push_back(linked);
    }
  }
  stream.EndSection();
  // Counts and totals come from the tree itself; nothing is checked after a load.
  root->statistics = TreeStatistics{};
  ComputeTotals(root.get(), root.get());
  // The loaded root is marked unchecked.
  if (root->properties)
    root->properties->SetCheckState(kUnchecked);
  return root;
}

}  // namespace korvex
