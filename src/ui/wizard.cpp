// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/wizard.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStandardPaths>
#include <QUrl>

#include "app/found_views.h"
#include "app/image_sector_size.h"
#include "app/recover_choice.h"
#include "model/file_node.h"
#include "ui/create_image_dialog.h"
#include "ui/device_analysis_panel.h"
#include "ui/found_page.h"
#include "ui/pages.h"
#include "ui/recovering_dialog.h"
#include "ui/restore_panel.h"
#include "ui/save_summary_dialog.h"
#include "ui/scan_dialog.h"
#include "ui/style.h"
#include "ui/waiting_panel.h"

#ifndef KORVEX_SUPPORT_URL
// With an empty URL, SwitchPage keeps the Support button hidden, because it shows the button only
// when this string is non-empty.
#define KORVEX_SUPPORT_URL ""
#endif

namespace korvex {

namespace {

constexpr int kStripHeight = 30;
// These tables are indexed by the flow's mode, which paintEvent clamps to 0..2 first. Index 2 is
// the state-loading mode.
constexpr const char* kModeTitles[3] = {"Lost File Recovery", "Lost Partition Recovery",
                                        "Load Recovery State"};
constexpr const char* kModeArt[3] = {":/art/mode_lost_file.svg", ":/art/mode_lost_partition.svg",
                                     ":/art/mode_state.svg"};

// Gives the hint line under the header title. Mode 2 is state loading and 0 is lost-file recovery.
// The mode page has no case here, so it gets an empty string.
QString StepText(int mode, int page) {
  switch (page) {
    case kPageDevices:
      return mode == 2   ? "Choose a saved recovery state, then press Next."
             : mode == 0 ? "Choose the volume or the unallocated space to scan, then press Next."
                         : "Choose the drive, or a part of it, to scan, then press Next.";
    case kPagePartitionList:
      return "Tick the partitions that were found, then press Next.";
    case kPageFiles:
      return "Tick the files to recover, then press Save.";
  }
  return {};
}

}  // namespace

Cpage::Cpage(IPrompts& prompts, const std::string& stateFolder, QWidget* parent)
    : QWidget(parent), prompts_(prompts), flow_(std::make_unique<CWizardFlow>(prompts, stateFolder)) {
  // The flow's pumped waits dispatch events through pump_. This is why SetRunning has to disable
  // the pages while a flow runs.
  flow_->SetMessagePump(&pump_);
  modePage_ = new CScanModeSelectPage(this);
  devicePage_ = new CDeviceListPage(this);
  partitionPage_ = new CSelectPartitionPage(this);
  filesPage_ = new CFileFoundPage(this);
  // SwitchPage, Layout and PageArea index pages_ with the page numbers, so this order has to match
  // them.
  pages_[0] = modePage_;
  pages_[1] = devicePage_;
  pages_[2] = partitionPage_;
  pages_[3] = filesPage_;
  scanDialog_ = new CSearchDlg(prompts, this);
  // The scan dialog is shown in two ways: over the whole device page while a scan runs, or as the
  // thin strip under the header after a scan stopped.
  scanDialog_->hide();
  analysis_ = new CSearchingDeviceDlg(this);
  imaging_ = new CCreateImageDlg(this);
  waiting_ = new CWaittingDlg(this);
  restore_ = new CSaveResultDlg(this);
  // restore_ receives the progress of loading a saved state, which DeviceNext shows for state
  // items.
  flow_->SetLoadProgress(restore_);

  // The views let go of the tree before the flow frees it (and of nothing else: the flow joins its
  // own save thread first).
  flow_->SetReleaseListener([this] {
    // Null pointers make the page drop every pointer into the tree that is about to be freed.
    filesPage_->SetTree(nullptr, nullptr);
    partitionPage_->Clear();
  });

  // While the results of a scan are built, the busy picture turns in the scan dialog's free space.
  flow_->SetBuildListener([this](bool building) {
    if (!building) {
      waiting_->Stop();
      return;
    }
    // The figures at the end of the pass (the builds fill the last fifth of the bar).
    if (!flow_->ScanStopped())
      scanDialog_->Progress(flow_->ScanBlocks(), 1);
    // Delivers the scan dialog's pending posted events now, so the final figures are painted
    // before the busy picture is laid over it.
    QCoreApplication::sendPostedEvents(scanDialog_);
    // The busy picture goes into the scan dialog, centred, 140 pixels above its bottom. Layout
    // later moves it back to the current page.
    waiting_->setParent(scanDialog_);
    waiting_->Start(QPoint(scanDialog_->width() / 2 - 32, scanDialog_->height() - 140));
    emit resultsBuilding();
  });

  // The background save reads the check marks: a change waits for it to end.
  filesPage_->SetBeforeChange([this] { flow_->WaitForSave(); });
  // The totals line of the found files is the status text of the bottom band.
  connect(filesPage_, &CFileFoundPage::totalsChanged, this, [this](const QString& text) {
    status_ = text;
    update();
  });
  // "Show carved copies": the flow lays the carved files out again and the page shows the new tree.
  connect(filesPage_, &CFileFoundPage::copiesToggled, this, [this](bool on) {
    // True means the flow laid the tree out again, so the files page is filled anew. Otherwise the
    // check box is reset to what the flow really shows.
    if (flow_->ShowCopies(on))
      ShowResults(kPageFiles);
    else
      filesPage_->SetCopies(flow_->CanShowCopies(), flow_->ShowsCopies(), flow_->CopiesLeftOut());
  });

  buttonBand_ = new QWidget(this);
  auto* row = new QHBoxLayout(buttonBand_);
  row->setContentsMargins(16, 14, 16, 14);
  // Buttons are created hidden; SwitchPage shows only those the page needs. The object name
  // carries the ButtonId, e.g. "button1001" for Next.
  auto make = [this](const QString& text, ButtonId id) {
    auto* b = new QPushButton(text, buttonBand_);
    b->setObjectName(QString("button%1").arg(id));
    b->setMinimumWidth(96);
    b->hide();
    return b;
  };
  support_ = make("Support", kSupport);
  return_ = make("Main page", kReturnToMain);
  refresh_ = make("Refresh", kRefresh);
  clean_ = make("Clean the list", kClean);
  back_ = make("Back", kBack);
  next_ = make("Next", kNext);
  next_->setDefault(true);
  // Only Next gets the accent colour; its disabled look is a paler blue.
  next_->setStyleSheet(
      QString("QPushButton { background: %1; color: white; border: none; border-radius: 4px; "
              "padding: 6px 14px; font-weight: bold; }"
              "QPushButton:disabled { background: #a9c3e6; }")
          .arg(style::kAccent.name()));
  row->addWidget(support_);
  // The stretch keeps Support on the left and pushes the other buttons to the right edge.
  row->addStretch(1);
  row->addWidget(return_);
  row->addWidget(refresh_);
  row->addWidget(clean_);
  row->addSpacing(16);
  row->addWidget(back_);
  row->addWidget(next_);

  connect(modePage_, &CScanModeSelectPage::modeChosen, this, &Cpage::ChooseMode);
  connect(devicePage_, &CDeviceListPage::addImageRequested, this, &Cpage::AddImage);
  connect(devicePage_, &CDeviceListPage::removeImageRequested, this, &Cpage::RemoveImage);
  connect(devicePage_, &CDeviceListPage::createImageRequested, this, &Cpage::CreateImage);
  connect(devicePage_, &CDeviceListPage::itemActivated, this, &Cpage::DeviceNext);
  connect(partitionPage_->NextButton(), &QPushButton::clicked, this, &Cpage::PartitionNext);
  connect(partitionPage_->BackButton(), &QPushButton::clicked, this, &Cpage::PartitionBack);
  connect(scanDialog_, &CSearchDlg::continueRequested, this, &Cpage::ContinueScan);
  // One Next button serves two pages: on the device page it starts the run, on the files page it
  // saves. The partition page has its own Next.
  connect(next_, &QPushButton::clicked, this, [this] {
    if (current_ == kPageDevices)
      DeviceNext();
    else if (current_ == kPageFiles)
      SaveFiles();
  });
  connect(back_, &QPushButton::clicked, this, &Cpage::Back);
  connect(return_, &QPushButton::clicked, this, &Cpage::ReturnToMain);
  connect(refresh_, &QPushButton::clicked, this, &Cpage::ListAgain);
  connect(clean_, &QPushButton::clicked, this, &Cpage::CleanList);
  connect(support_, &QPushButton::clicked, this,
          [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(KORVEX_SUPPORT_URL))); });

  // These default choosers ask through Qt dialogs. The public setters replace them.
  chooseImage_ = [this] {
    return QFileDialog::getOpenFileName(this, "Add disk image", QString(),
                                        "Disk images (*.img *.dd *.raw *.bin *.iso);;All files (*)");
  };
  askSectorSize_ = [this](const QString& path) -> std::uint32_t {
    bool ok = false;
    const QString size =
        QInputDialog::getItem(this, "Add disk image",
                              "The sector size of " + QFileInfo(path).fileName() +
                                  " cannot be told from its content.\nSector size of the image (bytes):",
                              {"512", "4096"}, 0, false, &ok);
    // Cancelling returns 0, which AddImage takes as giving up. The editable flag is false, so the
    // text is always "512" or "4096".
    return ok ? size.toUInt() : 0;
  };
  chooseDestination_ = [this] {
    return QFileDialog::getSaveFileName(this, "Create a disk image", QDir::homePath(),
                                        "Disk images (*.img);;All files (*)");
  };
  chooseFolder_ = [this] {
    return QFileDialog::getExistingDirectory(this, found_text::kChooseFolder, SaveStartFolder());
  };
  // The dialog is modal and lives only on this stack frame.
  showSummary_ = [this](const SaveSummary& summary) {
    CSaveSummaryDlg dialog(summary, this);
    dialog.exec();
  };

  for (QWidget* page : pages_)
    page->hide();
  SwitchPage(kPageScanMode);
}

Cpage::~Cpage() {
  // The flow lets go of its results first: its release listener still talks to the pages and fields.
  flow_.reset();
}

QPushButton* Cpage::Button(ButtonId id) const {
  switch (id) {
    case kNext:
      return next_;
    case kBack:
      return back_;
    case kClean:
      return clean_;
    case kReturnToMain:
      return return_;
    case kSupport:
      return support_;
    case kRefresh:
      return refresh_;
  }
  return nullptr;
}

QRect Cpage::PageArea(int index) const {
  // Pages begin under the 60-pixel header band. The mode page, which has no button band, also
  // takes the bottom band's room: with a height of 700 it gets 640 pixels, the others 580.
  return QRect(0, kBand, width(), height() - (index == kPageScanMode ? kBand : 2 * kBand));
}

void Cpage::SwitchPage(int index) {
  previous_ = current_;
  current_ = index;
  // Every button is hidden first, so no button from the previous page stays visible.
  for (QPushButton* b : {next_, back_, clean_, return_, support_, refresh_})
    b->hide();
  const bool supportShown = QString::fromUtf8(KORVEX_SUPPORT_URL).size() > 0;
  if (index == kPageDevices) {
    next_->setText("Next");
    next_->show();
    back_->show();
    return_->show();
    support_->setVisible(supportShown);
    (flow_->Mode() == kRecoveryStateLoad ? clean_ : refresh_)->show();
  } else if (index == kPageFiles) {
    next_->setText("Save");
    next_->show();
    back_->show();
    return_->show();
    support_->setVisible(supportShown);
  }
  // This matches PageArea: the band is hidden exactly where the mode page takes its room.
  buttonBand_->setVisible(index != kPageScanMode);
  // The status text belongs only to the files page. ShowResults sets it after switching.
  if (index != kPageFiles)
    status_.clear();
  for (int i = 0; i < 4; ++i)
    if (i != index)
      pages_[i]->hide();
  // Geometry is set before show, so the page never appears at an old size.
  Layout();
  pages_[index]->show();
  // The strip has to stay above the page just shown.
  if (stripShown_)
    scanDialog_->raise();
  update();
  emit pageShown(index);
}

void Cpage::Layout() {
  for (int i = 0; i < 4; ++i)
    pages_[i]->setGeometry(PageArea(i));
  buttonBand_->setGeometry(0, height() - kBand, width(), kBand);
  analysis_->setGeometry(PageArea(kPageDevices));
  imaging_->setGeometry(PageArea(kPageDevices));
  // The busy picture follows the current page. The build listener and PartitionNext place it
  // elsewhere for their runs.
  waiting_->setParent(pages_[current_]);
  if (stripShown_)
    scanDialog_->setGeometry(5, kBand + 4, width() - 10, kStripHeight + 8);
  else
    scanDialog_->setGeometry(PageArea(kPageDevices));  // over the whole page, its buttons included
}

void Cpage::resizeEvent(QResizeEvent*) {
  Layout();
}

void Cpage::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter is passed on when it is some other key, when a flow runs, or when a line edit has the
  // focus.
  if (!enter || running_ || qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
    QWidget::keyPressEvent(event);
    return;
  }
  QPushButton* button = current_ == kPagePartitionList ? partitionPage_->NextButton() : next_;
  if (button->isVisible() && button->isEnabled())
    button->click();
  // The key is accepted even when the button is hidden or disabled, so Enter goes no further up.
  event->accept();
}

void Cpage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), Qt::white);
  // The mode page draws its own content, so no bands are painted for it.
  if (current_ == kPageScanMode)
    return;
  QLinearGradient top(0, 0, 0, kBand);
  top.setColorAt(0, style::kBandTop);
  top.setColorAt(1, style::kBandBottom);
  p.fillRect(0, 0, width(), kBand, top);
  p.fillRect(0, kBand - 3, width(), 3, style::kAccent);
  // The clamp keeps kModeArt and kModeTitles from being indexed out of range for any mode value.
  const int mode = std::clamp<int>(flow_->Mode(), kLostFileRecovery, kRecoveryStateLoad);
  style::Art(kModeArt[mode], 44).paint(&p, QRect(16, 6, 44, 44));
  p.setPen(QColor(0x20, 0x24, 0x28));
  p.setFont(style::TitleFont());
  p.drawText(QRect(72, 4, width() - 90, 28), Qt::AlignLeft | Qt::AlignVCenter, kModeTitles[mode]);
  QFont small;
  small.setPointSize(9);
  p.setFont(small);
  p.setPen(QColor(0x5f, 0x67, 0x70));
  p.drawText(QRect(72, 31, width() - 90, 20), Qt::AlignLeft | Qt::AlignVCenter, StepText(mode, current_));
  // The bottom band: a one-pixel line at its top edge, and on page 3 the status text.
  const int bandTop = height() - kBand;
  p.fillRect(0, bandTop, width(), kBand, style::kBandTop);
  p.setPen(style::kFrame);
  p.drawLine(0, bandTop, width(), bandTop);
  if (current_ == kPageFiles && !status_.isEmpty()) {
    // The totals line takes the band's room left of the buttons, in a size that lets it fit there.
    const int room = (return_->isVisible() ? return_->x() : width() / 2) - 32;
    QFont arial("Arial");
    arial.setPointSize(16);
    // The size shrinks one point at a time from 16 down to 9. A line still too wide at 9 points is
    // elided in the middle.
    while (arial.pointSize() > 9 && QFontMetrics(arial).horizontalAdvance(status_) > room)
      arial.setPointSize(arial.pointSize() - 1);
    p.setFont(arial);
    p.setPen(QColor(0x20, 0x24, 0x28));
    p.drawText(QRect(16, bandTop, room, kBand), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(status_, Qt::ElideMiddle, room));
  }
}

void Cpage::SetRunning(bool on) {
  running_ = on;
  // The scan dialog is not among these widgets, so its Pause stays usable during a run.
  for (QWidget* page : pages_)
    page->setEnabled(!on);
  buttonBand_->setEnabled(!on);
  // Every run ends through here, so flowEnded fires once per run.
  if (!on)
    emit flowEnded();
}

bool Cpage::StopForClose() {
  // While something runs, the only thing done is to ask each possible job to stop. False tells the
  // caller that the window cannot close yet.
  if (!running_)
    return true;
  scanDialog_->RequestStop();
  if (imaging_->isVisible())
    imaging_->RequestStop();
  if (recovering_)
    recovering_->AskCancel();
  return false;
}

void Cpage::FillDeviceList() {
  const RecoveryMode mode = flow_->Mode();
  // The flow's notice gets whether the process runs as root. Only when it is empty and the list is
  // empty does a mode-specific notice replace it.
  QString notice = QString::fromStdString(flow_->DeniedNotice(::geteuid() == 0));
  if (notice.isEmpty() && flow_->Targets().empty())
    notice = mode == kRecoveryStateLoad ? "No saved recovery states."
             : mode == kLostFileRecovery
                 ? "No USB drive or memory card found. Plug one in and press Refresh, or add a disk image."
                 : "No drives listed.";
  devicePage_->Fill(mode, flow_->Targets(), notice);
}

void Cpage::ChooseMode(int mode) {
  if (running_)
    return;
  // The mode buttons stay off until the listing is over, so a second click cannot start another
  // listing.
  modePage_->SetButtonsEnabled(false);
  SetRunning(true);
  analysis_->Begin();
  // The flow lists the targets of the chosen mode. The analysis panel covers the device area until
  // this returns.
  flow_->ChooseMode(static_cast<RecoveryMode>(mode));
  analysis_->Finish();
  FillDeviceList();
  modePage_->SetButtonsEnabled(true);
  SetRunning(false);
  SwitchPage(kPageDevices);
}

void Cpage::ListAgain() {
  if (running_)
    return;
  // These buttons are hidden during the new listing; SwitchPage shows them again afterwards.
  next_->hide();
  back_->hide();
  refresh_->hide();
  SetRunning(true);
  analysis_->Begin();
  // Choosing the current mode again lists the targets anew.
  flow_->ChooseMode(flow_->Mode());
  analysis_->Finish();
  FillDeviceList();
  SetRunning(false);
  SwitchPage(kPageDevices);
}

void Cpage::AddImage() {
  if (running_ || !chooseImage_)
    return;
  const QString path = chooseImage_();
  if (path.isEmpty())
    return;
  // The content tells the sector size of most images; the user is asked only when it does not.
  std::uint32_t sectorSize = DetectImageSectorSize(path.toStdString());
  if (sectorSize == 0 && askSectorSize_)
    sectorSize = askSectorSize_(path);
  // No size found and none given: nothing is added and the flow is not called.
  if (sectorSize == 0)
    return;
  SetRunning(true);
  analysis_->Begin();
  const bool added = flow_->AddImage(path.toStdString(), sectorSize);
  analysis_->Finish();
  FillDeviceList();
  SetRunning(false);
  SwitchPage(kPageDevices);
  if (!added)
    prompts_.Tell("The disk image " + path.toStdString() + " cannot be opened.", wizard_text::kTitle,
                  IPrompts::kWarning);
  else if (const auto first = flow_->FirstTargetOfImage(path.toStdString()))
    devicePage_->Select(static_cast<int>(*first));
}

void Cpage::RemoveImage(const CDevice* image) {
  if (running_ || !image)
    return;
  SetRunning(true);
  analysis_->Begin();
  const bool removed = flow_->RemoveImage(image);
  analysis_->Finish();
  FillDeviceList();
  SetRunning(false);
  // The page is switched only when the flow removed the image; otherwise the list is just filled
  // again.
  if (removed)
    SwitchPage(kPageDevices);
}

void Cpage::CreateImage() {
  const int index = devicePage_->SelectedIndex();
  if (running_ || index < 0 || static_cast<std::size_t>(index) >= flow_->Targets().size() ||
      !chooseDestination_)
    return;
  // A copy of the item is taken, because the item's name is used before the flow's call.
  const TargetItem item = flow_->Targets()[static_cast<std::size_t>(index)];
  const QString destination = chooseDestination_();
  if (destination.isEmpty())
    return;
  SetRunning(true);
  imaging_->Begin(QString::fromStdString(item.name), destination);
  imaging_->show();
  imaging_->raise();
  // This returns only when the copy has finished, stopped or failed. imaging_ shows the progress
  // and carries the stop request.
  lastImaging_ = flow_->CreateImage(static_cast<std::size_t>(index), destination.toStdString(), *imaging_);
  imaging_->hide();
  SetRunning(false);
  switch (lastImaging_.kind) {
    case ImagingOutcome::Kind::kFinished:
      // The copy is in the list now, selected: Next scans it instead of the medium.
      FillDeviceList();
      SwitchPage(kPageDevices);
      if (const auto first = flow_->FirstTargetOfImage(destination.toStdString()))
        devicePage_->Select(static_cast<int>(*first));
      break;
    case ImagingOutcome::Kind::kStopped:
      prompts_.Tell("The copy was stopped. What was read is kept in " + destination.toStdString() +
                        " and its map; choose the same file again to go on.",
                    wizard_text::kTitle, IPrompts::kInformation);
      break;
    case ImagingOutcome::Kind::kFailed:
      prompts_.Tell("The disk image cannot be created: " + lastImaging_.error, wizard_text::kTitle,
                    IPrompts::kWarning);
      break;
  }
}

void Cpage::DeviceNext() {
  const int index = devicePage_->SelectedIndex();
  if (running_ || index < 0 || static_cast<std::size_t>(index) >= flow_->Targets().size())
    return;
  const TargetItem item = flow_->Targets()[static_cast<std::size_t>(index)];
  SetRunning(true);
  int page = kPageDevices;
  if (item.kind == TargetItem::kState) {
    ShowScanStrip(false);
    const QRect area = PageArea(kPageDevices);
    // The restore panel goes 30 pixels below the top of the device page area. It is 200 pixels
    // high and 5 pixels in from each side.
    restore_->setGeometry(5, area.top() + 30, area.width() - 10, 200);
    restore_->Reset();
    restore_->show();
    restore_->raise();
    emit stateLoading();
    // The flow returns the page to show. kPageDevices means there are no results to show.
    page = flow_->Next(static_cast<std::size_t>(index), *scanDialog_);
    restore_->hide();
  } else {
    const std::optional<ScanTarget> target = ScanTargetOf(item);
    ShowScanStrip(false);
    scanDialog_->show();
    scanDialog_->raise();
    // When the item has no scan target, the bar starts with 0 sectors. When the target has no
    // device, 512-byte sectors are used.
    scanDialog_->PrepareRun(target ? target->SectorsToScan() : 0,
                            target && target->device ? target->device->GetBytesPerSector() : 512);
    page = flow_->Next(static_cast<std::size_t>(index), *scanDialog_);
    if (page != kPageDevices) {
      // The bar is filled to the total and held for 300 ms, so the finished bar is seen before the
      // dialog hides.
      scanDialog_->Progress(flow_->ScanProgressTotal(), 1);
      CQtMessagePump::Pause(300);
    }
    scanDialog_->hide();
  }
  SetRunning(false);
  if (page != kPageDevices)
    ShowResults(page);
}

void Cpage::ShowResults(int page) {
  // The partition page is filled before the switch, so it appears with its list.
  if (page == kPagePartitionList)
    partitionPage_->Fill(flow_->Partitions(), flow_->SourceSectorSize(), flow_->SourceDevice(),
                         flow_->SourcePath());
  // The strip appears only when a scan was stopped early and a result page follows. It offers to
  // continue the scan.
  ShowScanStrip(flow_->ScanStopped() && (page == kPagePartitionList || page == kPageFiles));
  SwitchPage(page);
  if (page == kPageFiles) {
    // The tree and the copies box are set after the switch, and status_ is taken from the page's
    // totals.
    filesPage_->SetTree(flow_->FoundTree(), flow_->SourceDevice());
    filesPage_->SetCopies(flow_->CanShowCopies(), flow_->ShowsCopies(), flow_->CopiesLeftOut());
    status_ = filesPage_->Totals();
  }
  update();
}

void Cpage::ShowScanStrip(bool on) {
  stripShown_ = on;
  // The result pages move down by the strip's 38 pixels, so the strip covers none of their
  // content.
  const int margin = on ? kStripHeight + 8 : 0;
  partitionPage_->SetTopMargin(margin);
  filesPage_->SetTopMargin(margin);
  Layout();
  if (on) {
    // The strip shows the size of the target and the point where a continued scan would start.
    scanDialog_->ShowStopped(flow_->TargetSectors(), flow_->ScanResumeBlock());
    scanDialog_->show();
    scanDialog_->raise();
  } else {
    scanDialog_->hide();
  }
}

void Cpage::ContinueScan() {
  if (running_)
    return;
  next_->hide();
  back_->hide();
  ShowScanStrip(false);
  SwitchPage(kPageDevices);
  // DeviceNext reads the device page's current selection, so the scan runs on whatever is selected
  // there.
  DeviceNext();
}

void Cpage::PartitionNext() {
  if (running_)
    return;
  // The ticks are read before SetRunning disables the page.
  const std::vector<std::size_t> ticked = partitionPage_->Ticked();
  SetRunning(true);
  waiting_->setParent(partitionPage_);
  // With nothing ticked no busy picture appears. Start with no point centres it on the partition
  // page.
  if (!ticked.empty())
    waiting_->Start();
  // Only kPageFiles leads on. Any other answer leaves the partition page shown.
  const int page = flow_->ChoosePartitions(ticked, nullptr);
  waiting_->Stop();
  SetRunning(false);
  if (page == kPageFiles)
    ShowResults(page);
}

void Cpage::PartitionBack() {
  // When the flow answers false, nothing changes on screen.
  if (running_ || !flow_->AbandonPartitions())
    return;
  ShowScanStrip(false);
  SwitchPage(kPageDevices);
}

void Cpage::Back() {
  if (running_)
    return;
  if (current_ == kPageDevices) {
    if (flow_->BackToModes()) {
      ShowScanStrip(false);
      SwitchPage(kPageScanMode);
    }
    return;
  }
  // After Abandon, the flow tells which page it returned to. The partition list is filled again,
  // with the strip when the scan had stopped; any other page goes without the strip.
  if (current_ == kPageFiles && flow_->Abandon()) {
    const int page = flow_->Page();
    if (page == kPagePartitionList) {
      partitionPage_->Fill(flow_->Partitions(), flow_->SourceSectorSize(), flow_->SourceDevice(),
                           flow_->SourcePath());
      ShowScanStrip(flow_->ScanStopped());
    } else {
      ShowScanStrip(false);
    }
    SwitchPage(page);
  }
}

void Cpage::ReturnToMain() {
  if (running_ || !flow_->ReturnToMain())
    return;
  ShowScanStrip(false);
  SwitchPage(kPageScanMode);
}

void Cpage::CleanList() {
  if (running_ || !flow_->CleanList())
    return;
  FillDeviceList();
}

void Cpage::SaveFiles() {
  CFileSystemNode* root = flow_->FoundTree();
  // Without a found tree there is nothing to save.
  if (running_ || !root || !chooseFolder_)
    return;
  // Nothing checked (no checked byte, even with checked empty files): no folder is asked.
  if (const std::string nothing = NothingToSave(filesPage_->Views().Statistics()); !nothing.empty()) {
    prompts_.Tell(nothing, wizard_text::kTitle, IPrompts::kInformation);
    return;
  }
  const QString folder = chooseFolder_();
  if (folder.isEmpty())
    return;
  // Refused before anything is written: a folder on the medium being recovered (it would overwrite
  // what is still to be read), one where no folder can be made, or a drive without room for the files.
  const std::string path = folder.toStdString();
  // The checks run in order, and the first non-empty refusal wins. The space check runs only when
  // the folder passed the other two.
  std::string refusal = OutputFolderRefusal(path, flow_->SourcePath());
  if (refusal.empty())
    refusal = OutputFolderProblem(path);
  if (refusal.empty())
    refusal = OutputSpaceProblem(path, filesPage_->Views().Statistics().checkedBytes);
  if (!refusal.empty()) {
    prompts_.Tell(SaveRefusalText(refusal), wizard_text::kTitle, IPrompts::kWarning);
    return;
  }
  SetRunning(true);
  filesPage_->SetSaving(true);
  // A fresh dialog per save: its cancel flag belongs to one job.
  recovering_ = std::make_unique<CRecoveringDlg>(prompts_, this);
  recovering_->setGeometry(PageArea(kPageFiles).adjusted(80, 140, -80, -160));
  recovering_->show();
  recovering_->raise();
  // This re-emits the dialog's start as saveStarting, with the dialog that runs the job.
  connect(recovering_.get(), &CRecoveringDlg::jobStarting, this,
          [this] { emit saveStarting(recovering_.get()); });
  // The checked count is read before the run. It goes into the summary together with the outcome.
  const std::uint32_t chosen = filesPage_->Views().Statistics().checkedFiles;
  // This blocks while pump_ dispatches events. The number it returns is kept as lastSaveResult_.
  lastSaveResult_ = recovering_->RunRecovery(root, flow_->SourceDevice(), folder.toStdString(), pump_);
  lastSaveFolder_ = folder;
  recovering_->hide();
  filesPage_->SetSaving(false);
  // The page's shown conditions are brought up to date after the save.
  filesPage_->RefreshConditions();
  SetRunning(false);
  // recovering_ is only hidden, not freed, so its outcome and figures can still be read here and
  // through RecoveringDialog.
  lastSummary_ = SummariseSave(recovering_->Outcome(), chosen, recovering_->Figures().Cancelled());
  if (showSummary_)
    showSummary_(lastSummary_);
}

QString Cpage::SaveStartFolder() const {
  // The last folder is used only while it still exists as a directory.
  if (!lastSaveFolder_.isEmpty() && QFileInfo(lastSaveFolder_).isDir())
    return lastSaveFolder_;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
    return pictures;
  return QDir::homePath();
}

}  // namespace korvex
