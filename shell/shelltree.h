// The shell folder tree: the shell namespace as a tree that fills on demand, sorts, selects by
// path, shows the system icons, and keeps itself in step with the disk and the drives.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/changenotify.h"
#include "shell/devicechange.h"
#include "shell/shelldata.h"
#include "shell/treelist.h"
#include "toolkit/controls.h"

namespace vantrel {

// Option bits; the ordinal is the bit number.
enum TPTShellTreeOption : unsigned {
  ptstoAutoFill = 0,
  ptstoVirtualFolders = 1,
  ptstoDesignInteractive = 2,
  ptstoDefaultKeyHandling = 3,
  ptstoContextMenus = 4,
  ptstoDynamicRefresh = 5,
  ptstoIncludeNonFolders = 6,
  ptstoOleDrag = 7,
  ptstoOleDrop = 8,
  ptstoShowHidden = 9,
};
using TPTShellTreeOptions = std::uint16_t;
constexpr TPTShellTreeOptions OptionBit(TPTShellTreeOption o) { return static_cast<TPTShellTreeOptions>(1u << o); }
constexpr TPTShellTreeOptions kDefaultShellTreeOptions = 955;  // all but 2 and 6

// Posted by the change thread (wParam: the watch's slot) and to itself for a deferred fill.
constexpr UINT WM_PT_CHANGENOTIFY = WM_USER + 101;
constexpr UINT WM_PT_DEFERREDFILL = WM_USER + 103;

class TPTCustomShellTree;
using TPTShAddItemEvent = std::function<void(TPTCustomShellTree& sender, IShellFolder* parentFolder,
                                             LPCITEMIDLIST parentAbsIdList, LPCITEMIDLIST itemRelIdList,
                                             ULONG attribs, bool& allowAdd)>;
using TPTShTreeDeleteItemEvent = std::function<void(TPTCustomShellTree& sender, TTreeNode* node, TPTShTreeData* data)>;
using TPTShTreeInsertItemEvent = std::function<void(TPTCustomShellTree& sender, TTreeNode* node)>;
using TPTShPopupHintEvent = std::function<void(TPTCustomShellTree& sender, const std::string& hint)>;
using TPTShTvCustomDrawEvent =
    std::function<void(TPTCustomShellTree& sender, TPTCustomDraw& cd, TTreeNode* node, TPTShTreeData* data)>;

class TPTCustomShellTree : public TPTCustomTreeView {
 public:
  TPTCustomShellTree(TWinControl* parent, int left, int top, int width, int height);
  ~TPTCustomShellTree() override;

  // The root of the tree (desktop when empty) and the folder of the selected node.
  TPTShellLocator& BaseFolder() { return baseFolder_; }
  TPTShellLocator& CurrentFolder() { return currentFolder_; }
  TPTShellTreeOptions Options() const { return options_; }
  void SetOptions(TPTShellTreeOptions options);
  bool HasOption(TPTShellTreeOption o) const { return (options_ & OptionBit(o)) != 0; }

  TPTShAddItemEvent OnAddItem;
  TPTShTreeDeleteItemEvent OnDeleteItem;
  TPTShTreeInsertItemEvent OnInsertItem;
  TPTShPopupHintEvent OnPopupHint;
  TPTShTvCustomDrawEvent OnCustomDrawSh;    // item pre-paint stage
  TPTShTvCustomDrawEvent OnCustomDrawShEx;  // every stage
  TNotifyEvent OnFillComplete;
  TNotifyEvent OnFillStart;

  // The end of the owner's set-up: with ptstoAutoFill an empty tree fills now.
  void Loaded();
  // Rebuilds the whole tree from the root.
  void FillTree();
  // Brings every loaded node in step with the namespace without rebuilding.
  void RefreshTree();
  // Selects the folder of a file-system path (through the current-folder locator).
  void SelectPath(const std::string& path);
  // Selects the node of an absolute list, opening the path to it.
  void SelectIdList(LPCITEMIDLIST pidl);
  // The file-system path of the selected node; empty without one or for a virtual item.
  std::string GetSelectedPath();
  void WatchAllDrives();
  void WatchDrive(const std::string& path);  // empty: remove all watches
  // The owner of any window the shell shows for this tree: the form, or null while suppressed.
  HWND OwnerWindow() const;

  static TPTShTreeData* ShData(TTreeNode* node);
  TTreeNode* LastInsertedNode() const { return lastInserted_; }
  TTreeNode* RootNode() const;
  bool Editing() const;
  int TimerTag() const { return timerTag_; }
  bool WatchingDrives() const { return changeThread_ != nullptr; }
  // Runs the timer's handler now (what its expiry would do).
  void FlushTimer();

  LRESULT Notify(NMHDR* header) override;

 protected:
  // Overridable operations, in the order descendants are expected to use them.
  virtual HRESULT AddShellItem(IShellFolder* folder, LPCITEMIDLIST parentAbs, LPCITEMIDLIST rel, TTreeNode* parent);
  virtual bool AllowAddItem(IShellFolder* folder, LPCITEMIDLIST parentAbs, LPCITEMIDLIST rel, ULONG attribs);
  virtual void DeviceChanged(TPTDeviceChangeHandler& sender, const DeviceChangeMessage& message);
  virtual void FillNode(IShellFolder* folder, TTreeNode* node);
  // Hooks for drag and drop (left empty here): an OLE drag begins from a node; the window becomes or
  // stops being a drop target.
  virtual void BeginOleDrag(TTreeNode* node, bool rightButton) {}
  virtual void RegisterDropTarget() {}
  virtual void RevokeDropTarget() {}
  // A shell operation (OLE drag, shell context menu) spans Begin/End; fills and refreshes asked
  // for meanwhile run at its end.
  void BeginShellOperation() { shellOperation_ = true; }
  void EndShellOperation();

  void SortChildren(TTreeNode* node);
  void RefreshNode(TTreeNode* node);
  void StartTimer(int tag, unsigned ms);
  DWORD EnumFlags() const;

  // TTreeView / TPTCustomTreeView
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void Delete(TTreeNode* node) override;
  bool CanExpand(TTreeNode* node) override;
  void Change(TTreeNode* node) override;
  void GetImageIndex(TTreeNode* node) override;
  void GetSelectedIndex(TTreeNode* node) override;
  void Click() override;
  void CreateWnd() override;
  void DestroyWnd() override;
  std::unique_ptr<TPTCustomDraw> MakeCustomDraw(NMTVCUSTOMDRAW* record, LRESULT* answer) override;

  // Counters and flags shared with descendants.
  int selectionSuppression_ = 0;  // above zero: selection changes do not move the current folder
  int ownerSuppression_ = 0;      // above zero: OwnerWindow is null
  bool userInitiated_ = false;    // the next selection change updates the current folder at once
  bool shellOperation_ = false;
  bool refreshPending_ = false;
  bool renaming_ = false;   // swallow the next change notification
  bool loading_ = false;    // expansion refused
  bool teardown_ = false;   // window-position messages ignored
  TTreeNode* lastInserted_ = nullptr;
  // Where AddShellItem puts its node: after this sibling (the first place when null); at the end
  // unless insertInPlace_ is set.
  bool insertInPlace_ = false;
  TTreeNode* insertAfter_ = nullptr;

 private:
  void WindowCreated();
  void UpdateCurrentFolder();
  void TimerFired();
  void CurrentFolderChanged();
  void BaseFolderChanged();
  void DeviceChangedThunk(TPTDeviceChangeHandler& sender, const DeviceChangeMessage& message) {
    DeviceChanged(sender, message);
  }
  void ChangeNotified();
  void MouseWheel(WPARAM wp, LPARAM lp);
  LRESULT Paint(UINT msg, WPARAM wp, LPARAM lp);

  TPTShellLocator baseFolder_;
  TPTShellLocator currentFolder_;
  TPTShellTreeOptions options_ = kDefaultShellTreeOptions;
  TTimer timer_;
  int timerTag_ = 0;
  std::unique_ptr<TChangeHandlerThread> changeThread_;
  HIMAGELIST systemImages_ = nullptr;  // shared with the shell: never destroyed here
  TTreeNode* refreshSelection_ = nullptr;  // the selection a running refresh restores
  int wheelRemainder_ = 0;
};

}  // namespace vantrel
