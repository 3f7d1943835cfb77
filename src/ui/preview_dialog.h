// SPDX-License-Identifier: GPL-3.0-or-later
// CFilePreViewDlg, the file preview: one found file of the found-files list shown as text, as a hex
// dump and as a picture, with buttons to the previous and next file of the list. Each file is prepared
// (a stock picture, or a private copy) and read on a worker while the dialog stays responsive; the
// text and hex views show one page of the headless pagers at a time under one shared scroll bar.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/file_preview.h"
#include "app/preview_files.h"
#include "ui/picture_decoder.h"

namespace korvex {

class CFileNode;
class IDevice;

namespace preview_text {
inline constexpr const char* kNotice =
    "If display garbled, indicate that does not support the preview, you can close the windows and click "
    "Save to view.";
inline constexpr const char* kFileName = "File Name: ";
inline constexpr const char* kNotSupported = "Warning! Not supported image format!";
}  // namespace preview_text

// The picture view: the decoded picture at its natural size under two scroll bars, or the warning
// text when there is none.
class CImageWindow : public QScrollArea {
  Q_OBJECT

 public:
  explicit CImageWindow(QWidget* parent);
  // Shows `picture`, or the warning text when it is null.
  void SetPicture(const QImage& picture);
  bool HasPicture() const { return !picture_.isNull(); }
  const QImage& Picture() const { return picture_; }
  QString ShownText() const { return label_->text(); }

 private:
  QLabel* label_;
  QImage picture_;
};

class CFilePreViewDlg : public QDialog {
  Q_OBJECT

 public:
  enum Tab { kTabText = 0, kTabHex = 1, kTabImage = 2 };

  // `files` are the list's items in order, `index` the one opened; folders among them are stepped over.
  CFilePreViewDlg(QWidget* parent, IDevice* device, CPreviewFolder& folder, std::vector<CFileNode*> files,
                  std::size_t index);
  // Removes the copy of the file shown.
  ~CFilePreViewDlg() override;

  // Steps to the previous or next file of the list; false when there is none (or a step is running).
  bool ShowPrevious();
  bool ShowNext();

  // The list index and the preparation of the file shown.
  std::size_t Index() const { return index_; }
  const PreviewTarget& Target() const { return target_; }
  bool PictureDecoded() const { return image_->HasPicture() && target_.stockPicture.empty(); }

  QTabWidget* Tabs() const { return tabs_; }
  QPushButton* PreviousButton() const { return previous_; }
  QPushButton* NextButton() const { return next_; }
  QLabel* Notice() const { return notice_; }
  QLabel* FileNameLine() const { return fileName_; }
  QScrollBar* ScrollBar() const { return scroll_; }
  CImageWindow* ImageView() const { return image_; }
  QPlainTextEdit* TextView() const { return textView_; }
  QPlainTextEdit* HexView() const { return hexView_; }
  // The first line of the view shown (text or hex) and the lines a page of it shows.
  std::uint64_t FirstLine() const { return static_cast<std::uint64_t>(scroll_->value()); }
  std::uint32_t PageLines() const;
  // The pagers behind the text and hex views.
  const CTextFilePreViewEdit& TextPager() const { return *text_; }
  const CHexFilePreViewEdit& HexPager() const { return *hex_; }
  // How many times a page was drawn (the throttle's work).
  int Redraws() const { return redraws_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  bool Step(int direction);
  // The nearest file from `from` on in `direction` (-1 or 1), or -1 as none.
  std::ptrdiff_t NeighbourFile(std::size_t from, int direction) const;
  void Load(std::size_t index);
  void RemoveCopy();
  void UpdateButtons();
  void OnTabChanged(int tab);
  // Puts the shared scroll bar beside the view it follows.
  void MoveScrollBar();
  // Lines per page of both views from the view's height and font.
  void Relayout();
  void UpdateScrollRange();
  // Draws the page at the scroll bar now, or within 100 ms while scrolling (always at either end).
  void ScheduleRedraw();
  void Redraw();
  CFilePreViewEdit& CurrentPager();
  QPlainTextEdit* CurrentView() const;

  IDevice* device_;
  CPreviewFolder& folder_;
  std::vector<CFileNode*> files_;
  std::size_t index_;
  PreviewTarget target_;
  CQtPictureDecoder decoder_;
  std::unique_ptr<CTextFilePreViewEdit> text_;
  std::unique_ptr<CHexFilePreViewEdit> hex_;
  int shownPager_ = kTabText;  // the pager the scroll bar follows (text or hex)
  bool loading_ = false;
  bool closeRequested_ = false;
  int redraws_ = 0;

  QTabWidget* tabs_;
  QPlainTextEdit* textView_;
  QPlainTextEdit* hexView_;
  CImageWindow* image_;
  QScrollBar* scroll_;
  QLabel* notice_;
  QLabel* fileName_;
  QPushButton* previous_;
  QPushButton* next_;
  QElapsedTimer sinceRedraw_;
  QTimer pendingRedraw_;
};

}  // namespace korvex
