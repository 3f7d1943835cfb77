// SPDX-License-Identifier: GPL-3.0-or-later
// Cpage, the wizard container: the header band with the mode's picture, the four pages, the wizard
// buttons in the bottom band, the scan dialog and the busy panels. It turns clicks into calls of the
// headless flow (CWizardFlow) and shows what the flow produced. While a flow runs the pages and the
// buttons are disabled (the pumped waits dispatch clicks), except the scan dialog's Pause.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

#include "app/save_summary.h"
#include "app/wizard_flow.h"
#include "ui/message_pump.h"

namespace korvex {

class CCreateImageDlg;
class CDeviceListPage;
class CFileFoundPage;
class CRecoveringDlg;
class CSaveResultDlg;
class CScanModeSelectPage;
class CSearchDlg;
class CSearchingDeviceDlg;
class CSelectPartitionPage;
class CWaittingDlg;

class Cpage : public QWidget {
  Q_OBJECT

 public:
  // Command ids of the wizard buttons.
  enum ButtonId {
    kNext = 1001,
    kBack = 1002,
    kClean = 1011,
    kReturnToMain = 1014,
    kSupport = 1015,
    kRefresh = 1017
  };
  static constexpr int kBand = 60;

  Cpage(IPrompts& prompts, const std::string& stateFolder, QWidget* parent);
  ~Cpage() override;

  void SwitchPage(int index);
  int CurrentPage() const { return current_; }
  CWizardFlow& Flow() { return *flow_; }
  bool Running() const { return running_; }
  // The window is closing: a running scan is asked to stop; true when nothing runs any more.
  bool StopForClose();

  QPushButton* Button(ButtonId id) const;
  CScanModeSelectPage* ModePage() const { return modePage_; }
  CDeviceListPage* DevicePage() const { return devicePage_; }
  CSelectPartitionPage* PartitionPage() const { return partitionPage_; }
  CFileFoundPage* FilesPage() const { return filesPage_; }
  CSearchDlg* ScanDialog() const { return scanDialog_; }
  CCreateImageDlg* ImagingDialog() const { return imaging_; }
  // What the last "Create a disk image first…" did (kFailed with no error before one).
  const ImagingOutcome& LastImaging() const { return lastImaging_; }
  CSearchingDeviceDlg* AnalysisPanel() const { return analysis_; }
  CRecoveringDlg* RecoveringDialog() const { return recovering_.get(); }
  CSaveResultDlg* RestorePanel() const { return restore_; }
  QString StatusText() const { return status_; }

  // What "Add disk image…" and Save ask the user; a test or the screenshot tour answers instead. The
  // image's sector size is asked only when its content does not tell it (0: the user cancelled).
  void SetImageChooser(std::function<QString()> chooser) { chooseImage_ = std::move(chooser); }
  void SetSectorSizeAsker(std::function<std::uint32_t(const QString&)> asker) {
    askSectorSize_ = std::move(asker);
  }
  void SetFolderChooser(std::function<QString()> chooser) { chooseFolder_ = std::move(chooser); }
  // The image file "Create a disk image first…" writes (empty: the user cancelled).
  void SetImageDestinationChooser(std::function<QString()> chooser) {
    chooseDestination_ = std::move(chooser);
  }
  // The folder and files of the last save (empty before one).
  QString LastSaveFolder() const { return lastSaveFolder_; }
  std::uint32_t LastSaveResult() const { return lastSaveResult_; }
  // What the last save did, as the summary after it told (empty before one).
  const SaveSummary& LastSaveSummary() const { return lastSummary_; }
  // How the summary is shown when a save is over; the default is the modal summary dialog.
  void SetSummaryShower(std::function<void(const SaveSummary&)> shower) { showSummary_ = std::move(shower); }
  // The folder the folder dialog of Save starts in: the last one chosen, else the user's Pictures
  // folder when there is one, else the home folder.
  QString SaveStartFolder() const;

 signals:
  // A page was shown (after every flow that ends on a page).
  void pageShown(int index);
  // A flow that ran (listing, scan, load, build, save) has ended.
  void flowEnded();
  // The results of a scan are being built (the busy picture turns).
  void resultsBuilding();
  // A saved state is about to be read under the "Restore" panel.
  void stateLoading();
  // A save is about to start under `dialog`.
  void saveStarting(CRecoveringDlg* dialog);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Enter presses the page's default button (Next, Save, or the partition page's Next), unless it was
  // meant for the search edit.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ChooseMode(int mode);
  void ListAgain();
  void AddImage();
  void RemoveImage(const CDevice* image);
  void CreateImage();
  void DeviceNext();
  void ShowResults(int page);
  void ContinueScan();
  void PartitionNext();
  void PartitionBack();
  void SaveFiles();
  void Back();
  void ReturnToMain();
  void CleanList();
  void FillDeviceList();
  void SetRunning(bool on);
  void ShowScanStrip(bool on);
  QRect PageArea(int index) const;
  void Layout();

  IPrompts& prompts_;
  CQtMessagePump pump_;
  std::unique_ptr<CWizardFlow> flow_;
  int current_ = kPageScanMode;
  int previous_ = kPageScanMode;
  bool running_ = false;
  bool stripShown_ = false;
  QString status_;
  QWidget* pages_[4] = {};
  CScanModeSelectPage* modePage_;
  CDeviceListPage* devicePage_;
  CSelectPartitionPage* partitionPage_;
  CFileFoundPage* filesPage_;
  CSearchDlg* scanDialog_;
  CCreateImageDlg* imaging_;
  ImagingOutcome lastImaging_;
  CSearchingDeviceDlg* analysis_;
  CWaittingDlg* waiting_;
  CSaveResultDlg* restore_;
  std::unique_ptr<CRecoveringDlg> recovering_;
  QWidget* buttonBand_;
  QPushButton* next_;
  QPushButton* back_;
  QPushButton* clean_;
  QPushButton* return_;
  QPushButton* support_;
  QPushButton* refresh_;
  std::function<QString()> chooseImage_;
  std::function<std::uint32_t(const QString&)> askSectorSize_;
  std::function<QString()> chooseFolder_;
  std::function<QString()> chooseDestination_;
  std::function<void(const SaveSummary&)> showSummary_;
  QString lastSaveFolder_;
  std::uint32_t lastSaveResult_ = 0;
  SaveSummary lastSummary_;
};

}  // namespace korvex
