// SPDX-License-Identifier: GPL-3.0-or-later
// CFileFoundPage, page 3 of the wizard: the found tree in three views on tabs ("Files", "Type" and,
// after a search with hits, "Searched"), each a splitter with the view's folder tree on the left and
// the list of the chosen folder's files on the right, as details or as thumbnails; the search edit and
// its button above. What the page shows lives in CFoundViews; the page draws it and turns clicks into
// its calls. Thumbnails are made on a worker per view that only posts pictures back to this thread.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/found_views.h"
#include "app/preview_files.h"
#include "ui/found_models.h"

namespace korvex {

class IDevice;

// One view's splitter: its folder tree, its list in either form, and the view's thumbnail worker.
class CFileSelectCtrlContainer : public QSplitter {
  Q_OBJECT

 public:
  CFileSelectCtrlContainer(CFileList& list, CFileIcons& icons, CPreviewFolder& folder, QWidget* parent);
  ~CFileSelectCtrlContainer() override;

  QTreeView* Tree() const { return tree_; }
  QTreeView* Details() const { return details_; }
  QListView* Thumbnails() const { return thumbnails_; }
  CNodeTreeModel* TreeModel() const { return treeModel_; }
  CFileListModel* ListModel() const { return listModel_; }
  CCheckHeader* Header() const { return header_; }

  // The list shows the report or the thumbnail form.
  void SetThumbnailForm(bool on);
  // The list was filled anew or cleared: shows it and, in the thumbnail form, starts the worker on it.
  void Reload();
  // Stops the thumbnail worker and waits for it (before the tree or the device goes).
  void StopThumbnails();
  void SetDevice(IDevice* device) { device_ = device; }
  void SetDecoder(IPictureDecoder* decoder) { decoder_ = decoder; }
  bool ThumbnailsRunning() const { return worker_ && worker_->Running(); }
  // Takes a picture the worker made for the list of `generation`; one of an older list is dropped.
  void TakeThumbnail(std::uint64_t generation, std::size_t index, const Thumbnail& picture);
  int DroppedThumbnails() const { return dropped_; }
  // Repaints every check mark of the tree, the list and the header.
  void RedrawMarks();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A picture the worker made, waiting in the inbox for this object's thread.
  struct PostedThumbnail {
    std::uint64_t generation;
    std::size_t index;
    Thumbnail picture;
  };

  void StartThumbnails();
  // Takes every picture of the inbox on this object's thread.
  Q_INVOKABLE void TakePostedThumbnails();

  CFileList& list_;
  CFileIcons& icons_;
  CPreviewFolder& folder_;
  IDevice* device_ = nullptr;
  IPictureDecoder* decoder_ = nullptr;
  QTreeView* tree_;
  QStackedWidget* listStack_;
  QTreeView* details_;
  QListView* thumbnails_;
  CNodeTreeModel* treeModel_;
  CFileListModel* listModel_;
  CCheckHeader* header_;
  std::unique_ptr<CThumbnailWorker> worker_;
  std::vector<CFileNode*> thumbnailFiles_;  // the list the worker walks, by the index it posts
  std::uint64_t thumbnailGeneration_ = 0;
  bool thumbnailForm_ = false;
  int dropped_ = 0;
  int dateModifiedWidth_ = 0;
  // The worker hands pictures over under inboxMutex_ and posts one call while the inbox was empty.
  std::mutex inboxMutex_;
  std::vector<PostedThumbnail> inbox_;
};

class CFileFoundPage : public QWidget {
  Q_OBJECT

 public:
  explicit CFileFoundPage(QWidget* parent);
  ~CFileFoundPage() override;

  // Shows `root` read from `device` (neither owned); null empties the page. Before the tree or the
  // device goes the page must be emptied: it stops its thumbnail workers and drops its views first.
  void SetTree(CFileSystemNode* root, IDevice* device);
  CFileSystemNode* Root() const { return views_.Root(); }
  void SetTopMargin(int pixels);
  // Hides the search, the tabs and the switch while the recovering dialog covers the lists.
  void SetSaving(bool on);

  CFoundViews& Views() { return views_; }
  CFileSelectCtrlContainer* Container(ViewMode mode) const { return containers_[mode]; }
  CFileSelectCtrlContainer* CurrentContainer() const { return containers_[views_.Mode()]; }
  QTabBar* Tabs() const { return tabs_; }
  QLineEdit* SearchEdit() const { return search_; }
  QPushButton* SearchButton() const { return searchButton_; }
  QToolButton* ThumbnailSwitch() const { return thumbSwitch_; }
  // "Show carved copies": a click asks the wizard (copiesToggled), which lays the results out again.
  QCheckBox* CopiesBox() const { return copiesBox_; }
  // Whether the box applies to the results shown, whether it is ticked, and how many carved copies the
  // totals line says were left out.
  void SetCopies(bool available, bool shown, std::uint64_t leftOut);
  // A save judged the written files again: the folders' counts follow, the lists redraw.
  void RefreshConditions();
  // What the last search found ("No file name contains …"), beside the tabs.
  QLabel* SearchNoteLabel() const { return searchNote_; }
  // Names of the result roots (the children of the found tree's root).
  QStringList RootNames() const;
  QString Totals() const { return QString::fromStdString(views_.Totals()); }

  // Lists `folder` of the current view (as a click in its tree does) and selects it there.
  void OpenFolder(CFileNode* folder);
  // A double click on the list's row `row` (or the preview command): a folder opens in the tree, a
  // file is previewed.
  void Activate(int row);
  // Opens the preview of the listed files at `index`; the default opens the preview dialog.
  void SetPreviewOpener(std::function<void(std::vector<CFileNode*>, std::size_t)> opener) {
    openPreview_ = std::move(opener);
  }
  // Called before a check mark changes the tree (the background save must be done reading it).
  void SetBeforeChange(std::function<void()> hook) { beforeChange_ = std::move(hook); }
  // The decoder the thumbnail workers use (a test may hand in its own).
  void SetPictureDecoder(IPictureDecoder* decoder);

 signals:
  // The totals line changed (the wizard shows it in its status band).
  void totalsChanged(const QString& text);
  // The user ticked or cleared "Show carved copies".
  void copiesToggled(bool on);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Relayout();
  void Search();
  void TabChanged(int tab);
  void SyncTabs();
  void FillTree(ViewMode mode);
  void CountFolder(ViewMode mode, CNodeTreeModel::Item& item) const;
  void ShowListOf(ViewMode mode, const QModelIndex& index);
  void CheckAction(const std::function<void()>& action);
  void SetThumbnailForm(bool on);
  void ViewFreed(ViewMode mode);

  CFoundViews views_;
  IDevice* device_ = nullptr;
  CFileIcons icons_;
  CPreviewFolder previewFolder_;
  std::unique_ptr<IPictureDecoder> ownDecoder_;
  IPictureDecoder* decoder_ = nullptr;
  QLineEdit* search_;
  QPushButton* searchButton_;
  QToolButton* thumbSwitch_;
  QCheckBox* copiesBox_;
  QLabel* searchNote_;
  QTabBar* tabs_;
  QStackedWidget* stack_;
  CFileSelectCtrlContainer* containers_[3];
  int topMargin_ = 0;
  bool syncingTabs_ = false;
  bool syncingCopies_ = false;
  bool saving_ = false;
  std::function<void(std::vector<CFileNode*>, std::size_t)> openPreview_;
  std::function<void()> beforeChange_;
};

}  // namespace korvex
