// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/save_summary_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "app/wizard_flow.h"
#include "ui/style.h"

namespace korvex {

CSaveSummaryDlg::CSaveSummaryDlg(const SaveSummary& summary, QWidget* parent)
    : QDialog(parent), folder_(QString::fromStdString(summary.folder)) {
  setWindowTitle(wizard_text::kTitle);
  setMinimumWidth(480);
  headline_ = new QLabel(QString::fromStdString(summary.Headline()), this);
  headline_->setFont(style::HeadingFont());
  headline_->setWordWrap(true);
  // Plain text, so a headline holding markup characters shows them as written.
  headline_->setTextFormat(Qt::PlainText);
  details_ = new QListWidget(this);
  details_->setSelectionMode(QAbstractItemView::NoSelection);
  details_->setFocusPolicy(Qt::NoFocus);
  details_->setWordWrap(true);
  // Middle elision keeps both the start and the end of long paths visible.
  details_->setTextElideMode(Qt::ElideMiddle);
  // Each detail line is one item; with a font 16 pixels high an item counts 36 pixels, so 3 lines
  // give 8 + 108 = 116, and from 7 lines on (8 + 252 = 260) the 240 limit applies.
  for (const std::string& line : summary.Details())
    details_->addItem(QString::fromStdString(line));
  // A short summary needs no scrolling list: it is as high as its lines, up to a limit.
  details_->setMaximumHeight(std::min(240, 8 + details_->count() * (fontMetrics().height() * 2 + 4)));

  open_ = new QPushButton("Open folder", this);
  // With no folder in the summary, "Open folder" stays disabled; its tooltip shows the folder's
  // path.
  open_->setEnabled(!folder_.isEmpty());
  open_->setToolTip(folder_);
  close_ = new QPushButton("Close", this);
  // Close is the default button and takes focus, so Enter closes the dialog.
  close_->setDefault(true);
  close_->setFocus();
  // The default opener hands the folder to the desktop as a local file URL; SetFolderOpener can
  // replace it, and its result is not used.
  openFolder_ = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
  connect(open_, &QPushButton::clicked, this, [this] {
    // The opener is checked at click time because SetFolderOpener may have set an empty function.
    if (openFolder_)
      openFolder_(folder_);
  });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(open_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->addWidget(headline_);
  layout->addWidget(details_);
  layout->addLayout(buttons);
}

}  // namespace korvex
