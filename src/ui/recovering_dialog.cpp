// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recovering_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <chrono>

#include "app/recover_session.h"
#include "model/file_node.h"
#include "ui/style.h"

namespace korvex {

CRecoveringDlg::CRecoveringDlg(IPrompts& prompts, QWidget* parent) : QWidget(parent), prompts_(prompts) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  title_ = new QLabel("Recovering", this);
  title_->setFont(style::HeadingFont());
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(20);
  bar_->setStyleSheet(style::BarStyle(QColor(0x26, 0xa0, 0xda)));
  cancel_ = new QPushButton(this);
  cancel_->setFixedSize(23, 23);
  cancel_->setIcon(style::Art(":/art/cancel.svg", 20));
  cancel_->setFlat(true);
  cancel_->setToolTip("Cancel");
  connect(cancel_, &QPushButton::clicked, this, &CRecoveringDlg::AskCancel);
  files_ = new QLabel(this);
  file_ = new QLabel(this);
  file_->setTextFormat(Qt::PlainText);
  auto* row = new QHBoxLayout;
  row->addWidget(bar_, 1);
  row->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 12, 20, 12);
  layout->addWidget(title_);
  layout->addLayout(row);
  layout->addWidget(files_);
  layout->addWidget(file_);
  layout->addStretch(1);
  // The once-a-second timer also goes through MaybeRefresh, so it follows the same RefreshDue rule
  // as the writer's calls and only queues a redraw when one is due.
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &CRecoveringDlg::MaybeRefresh);
}

std::uint64_t CRecoveringDlg::NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint32_t CRecoveringDlg::RunRecovery(CFileSystemNode* root, IDevice* device, const std::string& folder,
                                          IMessagePump& pump) {
  // With a null root nothing is counted, and Begin gets the totals TreeStatistics starts with.
  TreeStatistics stats;
  if (root)
    root->GetStatistics(stats);
  Begin(stats.checkedFiles, stats.checkedBytes);
  // Refresh is called directly here, on the calling thread, so the totals are on screen before
  // jobStarting is emitted and the job starts.
  Refresh();
  timer_.start();
  emit jobStarting();
  // This object is the writer's callback, so the writer's Begin, FileDone, BytesWritten and the
  // other calls come back to the methods below while the caller waits through the pump.
  const RecoverOutcome outcome = RecoverCheckedFiles(root, device, folder, *this, &pump);
  timer_.stop();
  // Once the timer has stopped, one direct Refresh leaves the final figures on screen whatever the
  // refresh rule says.
  Refresh();
  return outcome.ran ? 1 : 0;
}

// Every callback returns progress_.Answer(), so the writer gets the progress object's current
// answer on each call it makes.
int CRecoveringDlg::Begin(std::uint32_t files, std::uint64_t bytes) {
  progress_.Begin(files, bytes, NowMs());
  return progress_.Answer();
}

int CRecoveringDlg::FileDone(std::uint32_t n) {
  progress_.AddFiles(n);
  MaybeRefresh();
  return progress_.Answer();
}

int CRecoveringDlg::BytesWritten(std::uint64_t n) {
  progress_.AddBytes(n);
  MaybeRefresh();
  return progress_.Answer();
}

// Unlike the other callbacks, this one asks for no refresh, so the withdrawn bytes show at the
// next refresh that is due.
int CRecoveringDlg::BytesWithdrawn(std::uint32_t n) {
  progress_.WithdrawBytes(n);
  return progress_.Answer();
}

// The writer's thread sets the name while Refresh reads it on the window thread, hence the lock; a
// null name is shown as empty.
int CRecoveringDlg::FileStarted(const char* name) {
  {
    std::lock_guard lock(nameMutex_);
    currentFile_ = name ? name : "";
  }
  MaybeRefresh();
  return progress_.Answer();
}

int CRecoveringDlg::Poll() {
  return progress_.Answer();
}

void CRecoveringDlg::MaybeRefresh() {
  // This can run on the writer's thread, so Refresh is queued to the widget's own thread by name,
  // which needs Refresh to stay Q_INVOKABLE.
  if (progress_.RefreshDue(NowMs()))
    QMetaObject::invokeMethod(this, "Refresh", Qt::QueuedConnection);
}

void CRecoveringDlg::Refresh() {
  const std::int64_t maximum = progress_.BarMaximum();
  // QProgressBar takes int, so the range and position are capped at INT32_MAX; a maximum of
  // 5000000000 shows as 2147483647.
  bar_->setRange(0, static_cast<int>(std::min<std::int64_t>(maximum, INT32_MAX)));
  bar_->setValue(static_cast<int>(std::min<std::int64_t>(progress_.BarPosition(), INT32_MAX)));
  files_->setText(QString("%1 of %2 files").arg(progress_.FilesDone()).arg(progress_.TotalFiles()));
  std::lock_guard lock(nameMutex_);
  file_->setText(QString::fromStdString(currentFile_));
}

void CRecoveringDlg::AskCancel() {
  // Once the job is cancelled, another click asks nothing; only Yes cancels, and the title then
  // reads the cancelling text.
  if (progress_.Cancelled() || !prompts_.AskYesNo(kQuitQuestion, wizard_text::kTitle))
    return;
  progress_.Cancel();
  title_->setText(kCancelling);
}

void CRecoveringDlg::keyPressEvent(QKeyEvent* event) {
  // Neither Enter nor Escape ends or cancels the save.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  // Any other key gets QWidget's default handling.
  QWidget::keyPressEvent(event);
}

}  // namespace korvex
