// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/wizard_flow.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "app/scan_state.h"
#include "app/source_check.h"
#include "app/volume_probe.h"
#include "model/file_node.h"
#include "platform/drive_table.h"
#include "platform/sysfs_drives.h"
#include "scan/pumped_work.h"
#include "scan/search_sink.h"
#include "state/rs_data.h"
#include "state/state_files.h"
#include "storage/drive_list.h"
#include "storage/volume.h"
#include "storage/volume_list.h"

namespace korvex {

namespace {

// At most this many states are listed, the newest first.
constexpr std::size_t kListedStates = 11;

// The "year-month-day:hour:minute" a state's description keeps, as seconds since 1970 of that clock
// reading; 0 when the text is not such a time.
std::int64_t SavedAtSeconds(const std::string& text) {
  // The trailing %c catches any text after the minute: sscanf then returns 6 and the text is
  // refused. The date check also refuses month 13 or day 31 of a 30-day month.
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%d-%u-%u:%u:%u%c", &year, &month, &day, &hour, &minute, &end) != 5)
    return 0;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok() || hour > 23 || minute > 59)
    return 0;
  // The sum is a duration, and dividing it by one second gives a plain count of seconds.
  return (sys_days{date}.time_since_epoch() + hours{hour} + minutes{minute}) / seconds{1};
}

// Ticks of the background save: a cancelled save ends at the next one.
class CancellableSave : public ICallback {
 public:
  // Only a reference to the flag is held, so the flag must outlive this object. In SaveThread the
  // flag is the member cancelSave_.
  explicit CancellableSave(const std::atomic<bool>& cancel) : cancel_(cancel) {}
  std::int32_t BeginProgress(const std::string&, std::int32_t) override { return 0; }
  std::int32_t StepProgress(std::int32_t) override { return Check(); }
  std::int32_t SetProgress(std::int32_t) override { return Check(); }
  std::int32_t CompleteProgress() override { return 0; }
  std::int32_t Tick() override { return Check(); }

 private:
  // Cancelling is signalled by throwing CRSException(kRSCancelled), not by a return value. Only
  // StepProgress, SetProgress and Tick check the flag; BeginProgress and CompleteProgress never
  // do.
  std::int32_t Check() {
    if (cancel_)
      throw CRSException(kRSCancelled);
    return 0;
  }
  const std::atomic<bool>& cancel_;
};

// Empty for a null drive or for a drive number the table does not know.
std::string DrivePathOf(CDevice* drive) {
  const auto path = drive ? platform::DriveTable::Instance().Lookup(drive->GetDriveNumber()) : std::nullopt;
  return path ? path->path : std::string();
}

}  // namespace

// In state-load mode, the states are reversed, cut to kListedStates and listed on their own. In
// partition mode, every drive is listed, each followed by its parts. In lost-file mode, drives on
// a non-removable bus are skipped, and each remaining drive lists its volumes first and then its
// gaps.
std::vector<TargetItem> ListTargets(RecoveryMode mode, const std::string& stateFolder) {
  std::vector<TargetItem> items;
  if (mode == kRecoveryStateLoad) {
    std::vector<ListedState> states = ListStateFiles(stateFolder);
    std::reverse(states.begin(), states.end());  // highest numbers first
    if (states.size() > kListedStates)
      states.resize(kListedStates);
    for (const ListedState& s : states) {
      TargetItem item;
      item.kind = TargetItem::kState;
      item.name = s.description.name;
      // A state of unallocated space shows "Partition Recovery" instead of its own mode text.
      item.column2 = s.description.unallocated ? "Partition Recovery" : s.description.modeText;
      item.column3 = s.description.time;
      // Stays 0 when the state's time text does not parse.
      item.savedAt = SavedAtSeconds(s.description.time);
      item.statePath = s.path;
      item.stateKind = s.description.StateKind();
      items.push_back(std::move(item));
    }
    return items;
  }
  for (const auto& owned : ListedDrives::Instance().driveList) {
    CDevice* drive = owned.get();
    DeviceInfo info{};
    GetDeviceInfo(*drive, info);
    const std::uint32_t bytesPerSector = drive->GetBytesPerSector();
    if (mode == kLostPartitionRecovery) {
      TargetItem item;
      item.kind = TargetItem::kDrive;
      item.drive = drive;
      item.name = DriveText(info);
      item.column2 = SectorsSizeText(drive->GetSectorCount(), bytesPerSector);
      // Any bus other than USB is shown as "HARD DISK".
      item.column3 = info.busType == platform::kBusUsb ? "USB DEVICE" : "HARD DISK";
      items.push_back(item);
      for (const DrivePart& part : ListDriveParts(drive->GetSectorCount(), bytesPerSector)) {
        TargetItem p;
        p.kind = TargetItem::kPart;
        p.drive = drive;
        p.name = part.name;
        p.column2 = SectorsSizeText(part.sectorCount, bytesPerSector);
        p.rangeStart = part.startSector;
        p.rangeLength = part.sectorCount;
        items.push_back(p);
      }
      continue;
    }
    if (!IsRemovableBus(info.busType))
      continue;
    const DriveTargets targets = TargetsOfDrive(*drive);
    for (const ListedVolume* v : targets.volumes) {
      TargetItem item;
      item.kind = TargetItem::kVolume;
      item.drive = drive;
      item.volume = v;
      item.name = VolumeDisplayName(v->entry);
      // The size is taken from the first extent only. A length of 0 leaves the column empty.
      const std::uint64_t length = v->entry.extents[0].sectorCount;
      item.column2 = length ? SectorsSizeText(length, bytesPerSector) : "";
      const std::int32_t type = v->entry.fsType;
      // Unknown and raw file-system types leave the type column empty.
      item.column3 = type == kFsUnknown || type == kFsRaw ? "" : FileSystemShortName(type);
      items.push_back(item);
    }
    for (const UnallocatedGap& g : targets.gaps) {
      TargetItem item;
      item.kind = TargetItem::kGap;
      item.drive = drive;
      item.name = g.name;
      item.column2 = g.sizeText;
      item.column3 = g.typeText;
      item.rangeStart = g.startSector;
      item.rangeLength = g.sectorCount;
      items.push_back(item);
    }
  }
  return items;
}

// A volume is scanned through its own volume device and is refused when that device is missing. A
// gap or a part is a sector range of the whole drive, and the gap flag is set only for a gap. A
// drive scans all of its sectors, and a state has nothing to scan.
std::optional<ScanTarget> ScanTargetOf(const TargetItem& item) {
  ScanTarget target;
  target.drive = item.drive;
  target.description = item.name;
  switch (item.kind) {
    case TargetItem::kVolume:
      if (!item.volume || !item.volume->volumeDevice)
        return std::nullopt;
      target.device = item.volume->volumeDevice.get();
      target.volume = item.volume;
      target.fileSystemType = item.volume->entry.fsType;
      return target;
    case TargetItem::kGap:
    case TargetItem::kPart:
      target.device = item.drive;
      target.range = true;
      target.rangeStart = item.rangeStart;
      target.rangeLength = item.rangeLength;
      target.gap = item.kind == TargetItem::kGap;
      return target;
    case TargetItem::kDrive:
      target.device = item.drive;
      return target;
    case TargetItem::kState:
      return std::nullopt;
  }
  // Reached only for a kind value outside the enumerators listed above.
  return std::nullopt;
}

// The offset and length are byte counts made from sectors times `bps`. For example, a range
// starting at sector 2048 with 512-byte sectors gives an offset of 1048576. A whole-drive item
// leaves both at ImagingSource's defaults.
std::optional<ImagingSource> ImagingSourceOf(const TargetItem& item) {
  if (item.kind == TargetItem::kState || !item.drive)
    return std::nullopt;
  const auto path = platform::DriveTable::Instance().Lookup(item.drive->GetDriveNumber());
  if (!path)
    return std::nullopt;
  ImagingSource source;
  source.path = path->path;
  // Because `bps` is 64-bit, the sector-times-size products below are computed in 64 bits.
  const std::uint64_t bps = item.drive->GetBytesPerSector();
  source.sectorSize = static_cast<std::uint32_t>(bps);
  switch (item.kind) {
    case TargetItem::kVolume:
      if (!item.volume || !item.volume->volumeDevice)
        return std::nullopt;
      source.offset = item.volume->volumeDevice->GetStartSector() * bps;
      source.length = item.volume->volumeDevice->GetSectorCount() * bps;
      break;
    case TargetItem::kGap:
    case TargetItem::kPart:
      source.offset = item.rangeStart * bps;
      source.length = item.rangeLength * bps;
      break;
    default:
      break;
  }
  return source;
}

// Marks the flow busy for one operation; a nested call (a click dispatched while the flow waits
// through the pump) sees busy_ and returns at once.
class CWizardFlow::BusyScope {
 public:
  // `entered_` is true only when the flag was clear on entry. The destructor then clears the flag
  // only for the outer scope, so an inner, refused scope never ends the outer operation's busy
  // state.
  explicit BusyScope(bool& busy) : busy_(busy), entered_(!busy) { busy_ = true; }
  ~BusyScope() {
    if (entered_)
      busy_ = false;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  bool Entered() const { return entered_; }

 private:
  bool& busy_;
  bool entered_;
};

CWizardFlow::CWizardFlow(IPrompts& prompts, std::string stateFolder)
    : prompts_(prompts), stateFolder_(std::move(stateFolder)) {}

// The save thread is stopped and joined before the results it reads are dropped. A std::thread
// that is still joinable when destroyed would also call std::terminate.
CWizardFlow::~CWizardFlow() {
  CancelSave();
  ResetResults();
}

// Returns empty when `denied` is 0 or below. The cases are tried in a fixed order: refused
// password, failed service, running as root, unavailable service, and finally plain missing
// permission. For example, 2 drives with kRefused and no reason give "2 drives not listed: reading
// them needs the administrator password, which was not given. Press Refresh and the password is
// asked again."
std::string DeniedDrivesText(int denied, bool asRoot, DriveAccess access, const std::string& reason) {
  if (denied <= 0)
    return {};
  const std::string count = std::to_string(denied) + (denied == 1 ? " drive" : " drives");
  const char* them = denied == 1 ? "it" : "them";
  const std::string because = reason.empty() ? std::string() : " (" + reason + ")";
  // What the service answered is the news, whoever runs the program.
  if (access == DriveAccess::kRefused)
    return count + " not listed: reading " + them + " needs the administrator password, which was not given" +
           because + ". Press Refresh and the password is asked again.";
  if (access == DriveAccess::kFailed)
    return count + " not listed: UDisks2 could not open " + them + because + ". Press Refresh to try again.";
  if (asRoot)
    return count +
           " not listed: the system denies access even to root (a container or a security policy keeps " +
           them + " from this process).";
  const std::string how =
      ". Run as root (sudo korvex) or add your user to the group that owns the disks (usually \"disk\").";
  if (access == DriveAccess::kUnavailable)
    return count + " not listed: no permission to read " + them + ", and UDisks2 cannot open " + them +
           " for this program" + because + how;
  return count + " not listed: no permission to read " + them + how;
}

// Adding an image lists the drives again through ChooseMode, which drops any results and any
// stopped scan. The result is true only when the new table entry shows up among the listed drives.
bool CWizardFlow::AddImage(const std::string& path, std::uint32_t sectorSize) {
  // Only what can be read as a drive is added: a directory or a FIFO would list nothing, or block.
  if (busy_ || (sectorSize != 512 && sectorSize != 4096) || !SourceRefusal(path, sectorSize).empty())
    return false;
  // The table entry stays in place even when this function ends up returning false.
  const int number = platform::DriveTable::Instance().AddImage(path, sectorSize);
  // The drives listed again are not asked for again when the user has just declined them.
  keepRefusal_ = true;
  // keepRefusal_ makes ListDevices reuse the recorded refusal instead of calling the opener again.
  ChooseMode(mode_);
  keepRefusal_ = false;
  for (const auto& drive : ListedDrives::Instance().driveList)
    if (drive->GetDriveNumber() == number)
      return true;
  return false;
}

ImagingOutcome CWizardFlow::CreateImage(std::size_t index, const std::string& destination,
                                        IImagingSink& sink) {
  ImagingOutcome outcome;
  std::optional<ImagingSource> source;
  {
    // The busy scope covers only the copy and is closed before AddImage, because AddImage refuses
    // to run while busy_ is set.
    const BusyScope busy(busy_);
    if (!busy.Entered() || index >= targets_.size())
      return outcome;
    source = ImagingSourceOf(targets_[index]);
    if (!source) {
      outcome.error = "This item cannot be copied.";
      return outcome;
    }
    ImagingOptions options;
    // These comment lines go at the top of the mapfile, which is written next to the image as
    // destination plus ".map".
    options.mapComments = {"Mapfile. Created by korvex", "Source: " + source->path};
    OnWorker([&] { outcome = CreateDiskImage(*source, destination, destination + ".map", options, sink); });
  }
  // The copy is what the user scans next: it joins the list like an image added by hand.
  if (outcome.kind == ImagingOutcome::Kind::kFinished && !AddImage(destination, source->sectorSize)) {
    // A copy that was finished but cannot be added as a drive is reported as a failure, together
    // with its path.
    outcome.kind = ImagingOutcome::Kind::kFailed;
    outcome.error = "The image " + destination + " was written but cannot be opened.";
  }
  return outcome;
}

// Only images can be removed, never devices. A failed removal from the table also returns false.
bool CWizardFlow::RemoveImage(const CDevice* drive) {
  if (busy_ || !drive)
    return false;
  const int number = drive->GetDriveNumber();
  const auto path = platform::DriveTable::Instance().Lookup(number);
  if (!path || !path->isImage || !platform::DriveTable::Instance().RemoveImage(number))
    return false;
  ChooseMode(mode_);  // frees the removed drive's device and whatever was found on it
  return true;
}

// The same file can be added more than once. The first pass finds the highest drive number among
// the image targets with that path, and the second pass returns the first target of that drive. If
// newest is still -1, no target came from the path.
std::optional<std::size_t> CWizardFlow::FirstTargetOfImage(const std::string& path) const {
  // Images are numbered after the devices in the order they were added: the highest number is the last.
  int newest = -1;
  for (const TargetItem& t : targets_) {
    const auto p =
        t.drive ? platform::DriveTable::Instance().Lookup(t.drive->GetDriveNumber()) : std::nullopt;
    if (p && p->isImage && p->path == path)
      newest = std::max(newest, t.drive->GetDriveNumber());
  }
  for (std::size_t i = 0; i < targets_.size(); ++i)
    if (targets_[i].drive && targets_[i].drive->GetDriveNumber() == newest)
      return i;
  return std::nullopt;
}

// Runs `work` through RunPumped with the flow's pump, so the front end keeps being served while
// the work runs.
void CWizardFlow::OnWorker(const std::function<void()>& work) {
  RunPumped(work, pump_);
}

namespace {

// Whether the lists of `mode` show the drive of `path`: the lost-file mode shows removable drives only.
bool ModeShowsDrive(RecoveryMode mode, const platform::DrivePath& path) {
  // A drive with no description is hidden in lost-file mode unless it is an image.
  if (mode != kLostFileRecovery)
    return true;
  return path.isImage || (path.description && IsRemovableBus(path.description->busType));
}

}  // namespace

void CWizardFlow::ListDevices() {
  std::vector<DriveOpenFailure> failures;
  // Filled on the worker, read here after it has been joined.
  DriveAccess access = DriveAccess::kNotAsked;
  std::string reason;
  DriveOpener open;
  // The earlier answer is reused only when the last listing actually recorded a denial.
  const bool keep = keepRefusal_ && deniedAccess_ != DriveAccess::kNotAsked;
  if (keep) {
    access = deniedAccess_;
    reason = deniedReason_;
  } else if (opener_) {
    // Only drives this mode shows are asked for, and after the first refusal no more: a user who
    // declined the password is not asked again for each drive.
    open = [this, &access, &reason, mode = mode_](int number, const std::string& path) {
      const auto listed = platform::DriveTable::Instance().Lookup(number);
      if (access != DriveAccess::kNotAsked || !listed || !ModeShowsDrive(mode, *listed))
        return UniqueFd();
      DriveOpenAnswer answer = opener_->OpenReadOnly(path);
      if (!answer.descriptor) {
        // A failed answer that reports kNotAsked is recorded as kFailed. That still moves `access`
        // away from kNotAsked, so the opener is not asked again.
        access = answer.access == DriveAccess::kNotAsked ? DriveAccess::kFailed : answer.access;
        reason = answer.reason;
      }
      return std::move(answer.descriptor);
    };
  }
  // `refresh` is copied into the lambda, so the worker does not read the member while it runs.
  OnWorker([&failures, &open, refresh = listsBlockDevices_] {
    if (refresh)
      platform::RefreshBlockDevices();
    ListDrives(&failures, open);
    ListAllVolumes(VolumeAnalysers());
  });
  deniedDrives_ = 0;
  for (const DriveOpenFailure& f : failures) {
    const auto path = platform::DriveTable::Instance().Lookup(f.driveNumber);
    // Only permission errors count, and only on devices this mode would show. Images and other
    // errors are ignored.
    if ((f.error == EACCES || f.error == EPERM) && path && !path->isImage && ModeShowsDrive(mode_, *path))
      ++deniedDrives_;
  }
  // The access and reason are kept only while some drive was denied. Otherwise they are reset, so
  // the next keepRefusal_ reuses nothing.
  deniedAccess_ = deniedDrives_ > 0 ? access : DriveAccess::kNotAsked;
  deniedReason_ = deniedDrives_ > 0 ? reason : std::string();
}

// The order matters: the save is stopped, then the results and the scan are dropped, and only then
// are the devices listed again. The targets are cleared before listing so none points at a freed
// device.
void CWizardFlow::ChooseMode(RecoveryMode mode) {
  const BusyScope busy(busy_);
  if (!busy.Entered())
    return;
  // Listing the drives again frees the devices the scan objects and results point at: they go first,
  // and a stopped scan can no longer be continued.
  CancelSave();
  ResetResults();
  ResetScan();
  mode_ = mode;
  targets_.clear();
  ListDevices();
  targets_ = ListTargets(mode, stateFolder_);
  page_ = kPageDevices;
}

const CandidateList& CWizardFlow::Partitions() const {
  // A static empty list stands in when there is no session, so a reference can always be returned.
  static const CandidateList kNone;
  return session_ ? session_->Partitions() : kNone;
}

// Falls back to 512 when nothing has been scanned, or when the device reports 0 bytes per sector.
std::uint32_t CWizardFlow::SourceSectorSize() const {
  const std::uint32_t bytes = scanned_ && scanned_->device ? scanned_->device->GetBytesPerSector() : 0;
  return bytes ? bytes : 512;
}

std::string CWizardFlow::SourcePath() const {
  return scanned_ ? DrivePathOf(scanned_->drive) : std::string();
}

// A loaded state never counts as a stopped scan, even though LoadScanState restores an interrupted
// position. Next therefore never takes the resume branch for it.
bool CWizardFlow::ScanStopped() const {
  return session_ && !loaded_ && session_->Machine().Interrupted();
}

// The device pointer and the range decide the match. The drive, the volume and the gap flag are
// not compared.
bool CWizardFlow::SameTarget(const ScanTarget& a, const ScanTarget& b) const {
  return a.device == b.device && a.range == b.range && a.rangeStart == b.rangeStart &&
         a.rangeLength == b.rangeLength;
}

int CWizardFlow::Next(std::size_t index, iSearch& sink) {
  const BusyScope busy(busy_);
  if (!busy.Entered() || index >= targets_.size())
    return page_;
  // The item is copied, and LoadState is given that copy.
  const TargetItem item = targets_[index];
  CancelSave();  // whatever follows changes the results a save would read
  if (item.kind == TargetItem::kState)
    return LoadState(item);
  const std::optional<ScanTarget> target = ScanTargetOf(item);
  if (!target)
    return page_;
  ResetResults();
  // A stopped scan goes on only on its own target and objects; any other target is a fresh scan.
  const bool resume = ScanStopped() && scanned_ && SameTarget(*scanned_, *target);
  bool started = false;
  if (resume) {
    started = session_->Resume(*target, session_->Machine().ResumeBlock(), sink, pump_, mode_);
  } else {
    ResetScan();
    session_ = std::make_unique<CRecoverSession>(item.drive->GetBytesPerSector());
    started = session_->Scan(*target, sink, pump_, mode_);
    // A resume keeps the reserved name, so its save rewrites the same state file. A fresh scan
    // clears it, so StartBackgroundSave reserves a new one.
    stateFile_.clear();  // a new scan saves under a new name
  }
  scanned_ = target;
  loaded_ = false;
  if (!started)
    return page_;
  // The scan was stopped rather than finished, so the status text stays up while the partial
  // results are built.
  if (ScanStopped())
    sink.SetStatusText(wizard_text::kWaitForScanEnd);
  int page = page_;
  // The listener is told true before the build and false after it.
  if (buildListener_)
    buildListener_(true);
  OnWorker([&] { page = BuildResults(sink); });
  if (buildListener_)
    buildListener_(false);
  sink.SetStatusText("");
  // The save starts only after the results are built, because it reads them.
  StartBackgroundSave();
  return page;
}

// Partition mode probes for partitions and ends on the partition list. Lost-file mode builds the
// found-files tree, using the current copies setting.
int CWizardFlow::BuildResults(iSearch& sink) {
  if (mode_ == kLostPartitionRecovery) {
    session_->ProbePartitions(&sink);
    page_ = kPagePartitionList;
    return page_;
  }
  session_->SetWithCopies(showCopies_);
  session_->BuildLostFiles(&sink);
  page_ = kPageFiles;
  return page_;
}

bool CWizardFlow::ShowCopies(bool on) {
  const BusyScope busy(busy_);
  if (!busy.Entered())
    return false;
  // The setting is stored before the check, so a later build or load uses it even when it cannot
  // be applied now.
  showCopies_ = on;
  if (!CanShowCopies())
    return false;
  // The background save reads the tree: it is let finish (the state keeps every carved find either way).
  if (saver_.joinable())
    saver_.join();
  // The listener is told before the session rebuilds the tree.
  if (releaseListener_)
    releaseListener_();
  return session_->ShowCopies(on);
}

// With no ticked partition, the flow warns and stays on the same page. If the build finds no
// files, the tree is dropped and the user is told, and the page does not change.
int CWizardFlow::ChoosePartitions(const std::vector<std::size_t>& ticked, iSearch* sink) {
  const BusyScope busy(busy_);
  if (!busy.Entered())
    return page_;
  if (ticked.empty()) {
    prompts_.Tell(wizard_text::kSelectPartition, wizard_text::kTitle, IPrompts::kWarning);
    return page_;
  }
  if (!session_)
    return page_;
  // The builds use the controllers the save is reading; the save is let finish first, since building
  // frees nothing it needs.
  if (saver_.joinable())
    saver_.join();
  if (session_->Tree() && releaseListener_)
    releaseListener_();
  std::uint64_t files = 0;
  OnWorker([&] { files = session_->BuildPartitions(ticked, sink); });
  if (files == 0) {
    session_->DropTree();
    prompts_.Tell(wizard_text::kNoFiles, wizard_text::kTitle, IPrompts::kInformation);
    return page_;
  }
  page_ = kPageFiles;
  return page_;
}

// On success, loaded_ keeps StartBackgroundSave from writing the state again and keeps ScanStopped
// from offering a resume. A state with a tree goes to the files page. Otherwise its partitions are
// listed, bounded by the saved drive's sector count.
int CWizardFlow::LoadState(const TargetItem& item) {
  ResetResults();
  ResetScan();
  session_ = std::make_unique<CRecoverSession>();
  LoadedScanState loaded;
  OnWorker([&] { loaded = session_->Load(item.statePath, loadProgress_); });
  if (loaded.error != 0) {
    // The half-made session is dropped, so nothing from the failed load remains.
    ResetScan();
    prompts_.Tell(StateErrorText(loaded.error), wizard_text::kTitle, IPrompts::kWarning);
    return page_;
  }
  scanned_ = loaded.target;
  loaded_ = true;
  if (session_->Tree()) {
    // The carved files the state keeps are laid out by the same rule as after a scan.
    session_->ShowCopies(showCopies_);
    page_ = kPageFiles;
    return page_;
  }
  session_->ListLoadedPartitions(loaded.geometry.driveSectors);
  page_ = kPagePartitionList;
  return page_;
}

bool CWizardFlow::ReturnToMain() {
  // This asks the user first; BackToModes itself does not ask.
  if (busy_ || !prompts_.AskYesNo(wizard_text::kReturnToMain, wizard_text::kTitle))
    return false;
  return BackToModes();
}

// The scan is dropped as well, so a stopped scan can no longer be continued from here.
bool CWizardFlow::BackToModes() {
  if (busy_)
    return false;
  CancelSave();
  ResetResults();
  ResetScan();
  page_ = kPageScanMode;
  return true;
}

// Only the results are dropped here. The session and any stopped scan stay.
bool CWizardFlow::AbandonPartitions() {
  if (busy_ || !prompts_.AskYesNo(wizard_text::kAbandon, wizard_text::kTitle))
    return false;
  CancelSave();
  ResetResults();
  page_ = kPageDevices;
  return true;
}

// The listed targets are cleared only in state-load mode, but the state files are cleaned in every
// mode.
bool CWizardFlow::CleanList() {
  if (busy_ || !prompts_.AskYesNo(wizard_text::kCleanList, wizard_text::kTitle))
    return false;
  if (mode_ == kRecoveryStateLoad)
    targets_.clear();
  CleanStateFiles(stateFolder_);
  return true;
}

// In lost-file mode, the machine's position is reset to block 0 and marked not interrupted.
// ScanStopped is then false, and the next Next starts a fresh scan even on the same target.
// Otherwise, a mode other than the two recovery modes returns to the partition list only when
// there are partitions to show.
bool CWizardFlow::Abandon() {
  if (busy_ || !prompts_.AskYesNo(wizard_text::kAbandon, wizard_text::kTitle))
    return false;
  CancelSave();
  if (FoundTree()) {
    if (releaseListener_)
      releaseListener_();
    session_->DropTree();
  }
  if (mode_ == kLostFileRecovery) {
    // The abandoned scan is over: the next one on any target starts afresh.
    if (session_) {
      CSearchMachine& machine = session_->Scanner().Machine();
      machine.RestorePosition(0, machine.TotalBlocks(), false);
    }
    page_ = kPageDevices;
  } else if (mode_ == kLostPartitionRecovery) {
    page_ = kPagePartitionList;
  } else {
    page_ = !Partitions().empty() ? kPagePartitionList : kPageDevices;
  }
  return true;
}

// Nothing is saved for a loaded state, or when there is no session or target. A name is reserved
// only once per scan, and failing to reserve one, like failing to start a thread, leaves
// kRSWriteFailed.
void CWizardFlow::StartBackgroundSave() {
  CancelSave();
  if (!session_ || !scanned_ || loaded_)
    return;
  if (stateFile_.empty()) {
    const auto reserved = ReserveStateFileName(stateFolder_);
    if (!reserved) {
      saveResult_ = kRSWriteFailed;
      return;
    }
    stateFile_ = *reserved;
  }
  cancelSave_ = false;
  saveResult_ = 0;
  try {
    // The path is copied into the lambda, so the thread never reads stateFile_ while it runs.
    saver_ = std::thread([this, path = stateFile_] { SaveThread(path); });
  } catch (const std::system_error&) {
    saveResult_ = kRSWriteFailed;  // no thread to be had: the results stay, unsaved
  }
}

// The cancel flag is handed to the save as ticks. Once the flag is set, the next tick throws and
// ends the save.
void CWizardFlow::SaveThread(std::string path) {
  CancellableSave progress(cancelSave_);
  // Mode 1 keeps its partitions; the found-files tree is saved in mode 0 only.
  saveResult_ =
      session_->SaveState(path, DrivePathOf(scanned_->drive), mode_ == kLostFileRecovery, &progress);
}

// Gives the result of the last save, or the last value set by StartBackgroundSave when no thread
// was started.
std::uint32_t CWizardFlow::WaitForSave() {
  if (saver_.joinable())
    saver_.join();
  return saveResult_;
}

// The flag is cleared again after the join, so that the next save is not cancelled as soon as it
// starts.
void CWizardFlow::CancelSave() {
  cancelSave_ = true;
  if (saver_.joinable())
    saver_.join();
  cancelSave_ = false;
}

void CWizardFlow::ResetResults() {
  // The listener is told before the session drops its results.
  if (session_ && releaseListener_)
    releaseListener_();
  if (session_)
    session_->DropResults();
}

// Callers stop the save before calling this, since destroying the session frees what a running
// save would read.
void CWizardFlow::ResetScan() {
  session_.reset();
  scanned_.reset();
  loaded_ = false;
}

}  // namespace korvex
