// SPDX-License-Identifier: GPL-3.0-or-later
// The wizard's flow without its windows, driven alike by the GUI and the terminal: the three modes and
// their target lists, scanning with pause and continue on the same objects, building the results,
// the background save of the recovery state after a scan, loading a saved state, and the questions
// the flow asks through a prompt interface (which a test answers from a script).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/disk_imaging.h"
#include "app/drive_opener.h"
#include "app/lost_file_scan.h"
#include "app/recover_session.h"
#include "app/result_building.h"

namespace korvex {

class CFileSystemNode;
class ICallback;
class IMessagePump;
class iSearch;
struct ListedVolume;

// The texts the flow shows, word for word.
namespace wizard_text {
inline constexpr const char* kTitle = "Korvex Deza Zizezuzi";
inline constexpr const char* kExit = "Do you want to quit?";
inline constexpr const char* kReturnToMain =
    "Do you want to return to the main page? The files found so far will be closed.";
inline constexpr const char* kCleanList = "Do you want to clear the list of saved recovery states?";
inline constexpr const char* kAbandon = "Do you want to close the files found and go back?";
inline constexpr const char* kSelectPartition = "Please tick a partition first.";
inline constexpr const char* kNoFiles = "No files were found.";
inline constexpr const char* kWaitForScanEnd = "Ending the scan may take a few minutes, please wait\u2026";
}  // namespace wizard_text

// How the flow asks and tells the user: message boxes in the GUI, a script in a test.
class IPrompts {
 public:
  enum Icon { kQuestion, kWarning, kInformation };
  virtual ~IPrompts() = default;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  virtual void Tell(const std::string& text, const std::string& caption, Icon icon) = 0;
};

// The pages of the wizard.
enum WizardPage : int { kPageScanMode = 0, kPageDevices = 1, kPagePartitionList = 2, kPageFiles = 3 };

// One entry of the target list of page 1.
struct TargetItem {
  enum Kind { kVolume, kGap, kDrive, kPart, kState };
  Kind kind = kDrive;
  std::string name;
  std::string column2;  // size (modes 0, 1) or the recovery mode (mode 2)
  std::string column3;  // details or type (modes 0, 1) or the resume time (mode 2)
  CDevice* drive = nullptr;
  const ListedVolume* volume = nullptr;
  std::uint64_t rangeStart = 0;
  std::uint64_t rangeLength = 0;
  std::string statePath;
  int stateKind = 0;  // 1 range state, 0 volume state
  // Mode 2: when the state was saved, as seconds since 1970 of the clock reading it keeps (the local
  // time of saving); 0 when its text does not tell. column3 holds the stored text.
  std::int64_t savedAt = 0;
};

// The target list of a mode from the drives and volumes listed now: mode 0 the removable drives (USB,
// SD and MMC readers, image files) with their volumes and gaps; mode 1 every drive, each large one
// followed by its parts; mode 2 the saved states of `stateFolder`, the 11 with the highest numbers.
std::vector<TargetItem> ListTargets(RecoveryMode mode, const std::string& stateFolder);
// What a scan of a list item reads (nothing for a saved state).
std::optional<ScanTarget> ScanTargetOf(const TargetItem& item);
// What "Create a disk image first…" copies of a list item: the drive's node or image file, with the byte
// range of a volume, gap or part; nothing for a saved state.
std::optional<ImagingSource> ImagingSourceOf(const TargetItem& item);
// What page 1 says when `denied` drives could not be read for lack of permission (empty for 0): why,
// and how to get access. `access` tells how an opener was asked for them and `reason` what it answered.
std::string DeniedDrivesText(int denied, bool asRoot, DriveAccess access = DriveAccess::kNotAsked,
                             const std::string& reason = {});

class CWizardFlow {
 public:
  CWizardFlow(IPrompts& prompts, std::string stateFolder);
  // Cancels and joins a background save before anything it reads goes away.
  ~CWizardFlow();
  CWizardFlow(const CWizardFlow&) = delete;
  CWizardFlow& operator=(const CWizardFlow&) = delete;

  // How the flow waits for its workers (drive listing, scans, result builds, loading a state): null
  // blocks; the GUI runs its event loop.
  void SetMessagePump(IMessagePump* pump) { pump_ = pump; }
  // Called before the found-file tree or the devices are freed, so that a front end first stops and
  // clears whatever reads them (views, thumbnails, extraction).
  void SetReleaseListener(std::function<void()> listener) { releaseListener_ = std::move(listener); }
  // The progress of reading a saved state (the GUI's "Restore" panel); called on the loading worker.
  void SetLoadProgress(ICallback* progress) { loadProgress_ = progress; }
  // Told true when the results of a scan start being built and false when they are built.
  void SetBuildListener(std::function<void(bool)> listener) { buildListener_ = std::move(listener); }
  // True while an operation of the flow runs (it may be waiting through the pump). Operations called
  // meanwhile, as from a click dispatched by the pump, do nothing.
  bool Busy() const { return busy_; }

  // Page 0: drops the scan and its results, sets the mode, lists the drives (and volumes) again on a
  // worker thread and fills the target list; page 1.
  void ChooseMode(RecoveryMode mode);
  // Whether listing the drives first reads the system's block devices again (the GUI; tests list only
  // the images they add).
  void SetListsBlockDevices(bool on) { listsBlockDevices_ = on; }
  // Adds a disk image with its sector size (512 or 4096) and lists the drives again for the current
  // mode; false when it cannot be numbered or opened.
  bool AddImage(const std::string& path, std::uint32_t sectorSize);
  // Takes an added image out of the list (the drives are listed again); false for a drive that is not
  // an added image, or while busy.
  bool RemoveImage(const CDevice* drive);
  // The first target of the image added last from `path` (its volume, or the whole image in mode 1).
  std::optional<std::size_t> FirstTargetOfImage(const std::string& path) const;
  // "Create a disk image first…": copies target `index` into `destination` (its map `destination`.map
  // beside it) on a worker while the pump runs, reporting to `sink`. A finished copy is added to the
  // list as an image; a stopped one goes on from its map when started again with the same destination.
  ImagingOutcome CreateImage(std::size_t index, const std::string& destination, IImagingSink& sink);
  // Drives of the last listing that could not be opened for lack of permission (in the lost-file mode,
  // only the removable ones that mode lists).
  int DeniedDrives() const { return deniedDrives_; }
  // What the listing asks for a drive the process may not open (null: nothing, the drive stays
  // unlisted). The opener outlives the flow; with one that waits for the user, set a pump as well.
  void SetDriveOpener(IDriveOpener* opener) { opener_ = opener; }
  // How the last listing asked the opener, and the first refusal's reason.
  DriveAccess DeniedAccess() const { return deniedAccess_; }
  const std::string& DeniedReason() const { return deniedReason_; }
  // DeniedDrivesText for the last listing.
  std::string DeniedNotice(bool asRoot) const {
    return DeniedDrivesText(deniedDrives_, asRoot, deniedAccess_, deniedReason_);
  }
  const std::vector<TargetItem>& Targets() const { return targets_; }
  RecoveryMode Mode() const { return mode_; }
  int Page() const { return page_; }

  // Page 1 Next on target `index`: a scan (continuing the stopped scan when it is the same target) or
  // the load of a saved state. Returns the page shown next, or page 1 when nothing happened.
  int Next(std::size_t index, iSearch& sink);
  // Page 2 Next: the trees of the ticked partitions (indexes into Partitions()).
  int ChoosePartitions(const std::vector<std::size_t>& ticked, iSearch* sink);
  const CandidateList& Partitions() const;
  // The found-file tree page 3 shows (owned by the flow), or null.
  CFileSystemNode* FoundTree() const { return session_ ? session_->Tree() : nullptr; }
  // The device the found files are read from (the scanned or the loaded target), or null.
  IDevice* SourceDevice() const { return scanned_ ? scanned_->device : nullptr; }
  // The sector size of the scanned device (512 without one), in which partitions are listed.
  std::uint32_t SourceSectorSize() const;
  // The scan's progress scale, its blocks and where a stopped scan halted; 0 without a scan.
  std::uint64_t ScanProgressTotal() const { return session_ ? session_->Machine().ProgressTotal() : 0; }
  std::uint64_t ScanBlocks() const { return session_ ? session_->Machine().TotalBlocks() : 0; }
  std::uint64_t ScanResumeBlock() const { return session_ ? session_->Machine().ResumeBlock() : 0; }
  // The path of the drive or image the found files are read from; empty without a target.
  std::string SourcePath() const;
  // The scan's size in sectors (the range of a range scan), 0 without a target.
  std::uint64_t TargetSectors() const { return scanned_ ? scanned_->SectorsToScan() : 0; }
  bool ScanStopped() const;

  // The found-files page's "Show carved copies" box (off at first): carved finds that start where a
  // listed file starts are left out of the lost-file results unless it is on. The choice holds for the
  // results of later scans and loaded states too.
  bool ShowsCopies() const { return showCopies_; }
  // Whether the found files are lost-file results the box applies to.
  bool CanShowCopies() const { return session_ && session_->HoldsLostFiles(); }
  // Carved copies left out of the found files now.
  std::uint64_t CopiesLeftOut() const { return session_ && !showCopies_ ? session_->CopiesLeftOut() : 0; }
  // Turns the box on or off: the carved files are laid out again (the release listener hears it first;
  // the file-system results keep their check marks). True when the found tree changed.
  bool ShowCopies(bool on);

  // The wizard's return-to-main button: asks, then drops the results and shows page 0.
  bool ReturnToMain();
  // Page 1 Back: drops the results and the scan without asking; page 0. False while busy.
  bool BackToModes();
  // Page 2 Back: asks, then drops the partitions' results; page 1 (a stopped scan can still go on).
  bool AbandonPartitions();
  // Page 1 in mode 2: asks, then deletes every saved state and empties the list.
  bool CleanList();
  // Page 3 Back: asks, then drops the found files and goes back.
  bool Abandon();

  // The background save of the current results; one at a time. The name is reserved once per scan
  // (a continued scan keeps it). WaitForSave joins it and gives its result (0 success).
  void StartBackgroundSave();
  std::uint32_t WaitForSave();
  const std::string& StateFile() const { return stateFile_; }

 private:
  class BusyScope;
  // Runs `work` on a worker thread and waits for it through the pump (the drive listing, the result
  // builds and the load of a state, like the scan itself).
  void OnWorker(const std::function<void()>& work);
  void ListDevices();
  void CancelSave();
  void ResetResults();
  void ResetScan();
  int BuildResults(iSearch& sink);
  int LoadState(const TargetItem& item);
  bool SameTarget(const ScanTarget& a, const ScanTarget& b) const;
  void SaveThread(std::string path);

  IPrompts& prompts_;
  std::string stateFolder_;
  IMessagePump* pump_ = nullptr;
  std::function<void()> releaseListener_;
  std::function<void(bool)> buildListener_;
  ICallback* loadProgress_ = nullptr;
  bool busy_ = false;
  bool listsBlockDevices_ = false;
  int deniedDrives_ = 0;
  IDriveOpener* opener_ = nullptr;
  DriveAccess deniedAccess_ = DriveAccess::kNotAsked;
  bool keepRefusal_ = false;  // the listing of an added image asks no drive that was just refused
  std::string deniedReason_;
  RecoveryMode mode_ = kLostFileRecovery;
  std::atomic<int> page_{kPageScanMode};  // set by the result builds on their worker
  std::vector<TargetItem> targets_;
  // The scan, the partitions found and the found-file tree.
  std::unique_ptr<CRecoverSession> session_;
  std::optional<ScanTarget> scanned_;
  bool loaded_ = false;  // the results came from a saved state
  bool showCopies_ = false;
  std::string stateFile_;
  std::thread saver_;
  std::atomic<bool> cancelSave_{false};
  std::atomic<std::uint32_t> saveResult_{0};
};

}  // namespace korvex
