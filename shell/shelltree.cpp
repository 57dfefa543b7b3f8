/*
 * A tree view of the shell namespace below a base folder, filled lazily. FillTree builds the root
 * node and its first level through FillNode and AddShellItem, and each later expansion fills a
 * node in CanExpand. Every node carries a TPTShTreeData object, which Delete frees. The selection
 * and the currentFolder_ locator follow each other: the selectionSuppression_ counter stops each
 * side from echoing the other's change back. Change notifications and device arrivals lead to
 * RefreshTree, the first through a debounce timer; timer tag 1 syncs the current folder and tag 2
 * refreshes.
 */
#include "shell/shelltree.h"
#include "toolkit/waitcursor.h"

#include <dbt.h>

#include "shell/shellfolder.h"
#include "shell/shellsystem.h"
#include "support/shortcuts.h"
#include "toolkit/forms.h"
#include "toolkit/syslibs.h"

namespace vantrel {

namespace {

// Passed to GetAttributesOf as the attributes asked for; the call returns which of them hold.
constexpr ULONG kAddItemAttributes = 0xF20B0000;  // subfolders, file system, folder, ancestor, removable, hidden, share, link

// Raises a counter for the life of a scope.
class DepthGuard {
 public:
  // The decrement in the destructor also runs when the scope is left by an exception, and nested
  // guards stack.
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

// No "insert a disk" boxes from the system while an empty drive is enumerated.
class CriticalErrorsOff {
 public:
  // SetErrorMode returns the previous mode, which the destructor restores whole.
  CriticalErrorsOff() : old_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  ~CriticalErrorsOff() { SetErrorMode(old_); }
  CriticalErrorsOff(const CriticalErrorsOff&) = delete;
  CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;

 private:
  UINT old_;
};

TPTCustomShellTree* ShellTreeOf(HWND hwnd) {
  // The control pointer is stored in the window's user data. dynamic_cast turns null user data, or
  // a control of another class, into null.
  return dynamic_cast<TPTCustomShellTree*>(reinterpret_cast<TControl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
}

// An error of a fill, shown as the application shows errors; a silent abort shows nothing.
void ShowFillError(const std::exception& e) { ShowErrorMessage(e.what()); }

}  // namespace

// TVS_LINESATROOT is removed from the default style. The timer and both locator callbacks are
// wired before WindowCreated may post the deferred fill.
TPTCustomShellTree::TPTCustomShellTree(TWinControl* parent, int left, int top, int width, int height)
    : TPTCustomTreeView(parent, left, top, width, height,
                        TTreeView::kDefaultStyle & ~static_cast<DWORD>(TVS_LINESATROOT)) {
  timer_.OnTimer = [this] { TimerFired(); };
  baseFolder_.OnChange = [this] { BaseFolderChanged(); };
  currentFolder_.OnChange = [this] { CurrentFolderChanged(); };
  SetStyleFlag(TVS_LINESATROOT, false);
  options_ = kDefaultShellTreeOptions;
  systemImages_ = SystemImageList(ilSmall);
  SetImages(systemImages_);
  GetDeviceChangeHandler().RegisterHandler(
      DeviceChangeMethodOf<TPTCustomShellTree, &TPTCustomShellTree::DeviceChangedThunk>(this));
  WindowCreated();
}

TPTCustomShellTree::~TPTCustomShellTree() {
  // The handler is looked up, not created, and skipped when it is absent, for example after
  // ShutdownShellUtils has freed it.
  if (TPTDeviceChangeHandler* handler = FindDeviceChangeHandler())
    handler->UnregisterHandler(DeviceChangeMethodOf<TPTCustomShellTree, &TPTCustomShellTree::DeviceChangedThunk>(this));
  RevokeDropTarget();
  timer_.SetEnabled(false);
  changeThread_.reset();
  // Every node's data object goes now, while this class's deletion hook is still reachable.
  {
    // Under suppression, deleting the selected node does not push a new selection into
    // currentFolder_.
    DepthGuard quiet(selectionSuppression_);
    RunDeletionWalk();
  }
}

TTreeNode* TPTCustomShellTree::RootNode() const {
  // Top-level nodes without shell data are skipped; the first node that has data is the root.
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNextSibling())
    if (ShData(n)) return n;
  return nullptr;
}

TPTShTreeData* TPTCustomShellTree::ShData(TTreeNode* node) {
  return node ? dynamic_cast<TPTShTreeData*>(node->Data) : nullptr;
}

bool TPTCustomShellTree::Editing() const {
  return hwnd_ && SendMessageA(hwnd_, TVM_GETEDITCONTROL, 0, 0) != 0;
}

// While ownerSuppression_ is above zero, EnumObjects gets no owner window for any user interface.
HWND TPTCustomShellTree::OwnerWindow() const {
  if (ownerSuppression_ > 0) return nullptr;
  TForm* form = OwnerForm();
  return form ? form->Handle() : nullptr;
}

// For example, with hidden items shown and non-folders off, the flags are SHCONTF_FOLDERS |
// SHCONTF_INCLUDEHIDDEN.
DWORD TPTCustomShellTree::EnumFlags() const {
  DWORD flags = SHCONTF_FOLDERS;
  if (HasOption(ptstoShowHidden)) flags |= SHCONTF_INCLUDEHIDDEN;
  if (HasOption(ptstoIncludeNonFolders)) flags |= SHCONTF_NONFOLDERS;
  return flags;
}

void TPTCustomShellTree::SetOptions(TPTShellTreeOptions options) {
  const TPTShellTreeOptions old = options_;
  options_ = options;
  // Options are always stored. Effects that need a window wait for WindowCreated when there is
  // none.
  if (!hwnd_) return;
  // A bit set in old XOR new is an option that changed.
  const auto changed = [&](TPTShellTreeOption o) { return ((old ^ options) & OptionBit(o)) != 0; };
  if (changed(ptstoOleDrop)) {
    if (HasOption(ptstoOleDrop))
      RegisterDropTarget();
    else
      RevokeDropTarget();
  }
  SetStyleFlag(TVS_DISABLEDRAGDROP, !HasOption(ptstoOleDrag));
  if (changed(ptstoDynamicRefresh)) {
    if (HasOption(ptstoDynamicRefresh))
      WatchAllDrives();
    else
      WatchDrive("");
  }
}

void TPTCustomShellTree::WindowCreated() {
  SetStyleFlag(TVS_DISABLEDRAGDROP, !HasOption(ptstoOleDrag));
  if (HasOption(ptstoOleDrop)) RegisterDropTarget();
  // The fill is posted rather than run here, so it happens after window creation completes. The
  // message handler checks again that the tree is empty.
  if (!loading_ && HasOption(ptstoAutoFill) && NodeCount() == 0) PostMessageA(hwnd_, WM_PT_DEFERREDFILL, 0, 0);
}

void TPTCustomShellTree::CreateWnd() {
  SetImages(systemImages_);
  WindowCreated();
}

// teardown_ also makes WndProc swallow WM_WINDOWPOSCHANGED while the nodes are cleared.
void TPTCustomShellTree::DestroyWnd() {
  // The next window fills anew rather than restoring these nodes.
  teardown_ = true;
  {
    DepthGuard quiet(selectionSuppression_);
    SetSelected(nullptr);
    Clear();
  }
  teardown_ = false;
}

void TPTCustomShellTree::Loaded() {
  loading_ = true;
  // loading_ blocks CanExpand and turns Change into a plain locator update. It is reset before an
  // exception is passed on.
  try {
    if (HasOption(ptstoAutoFill) && NodeCount() == 0) FillTree();
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
}

// ---- filling

void TPTCustomShellTree::FillTree() {
  // A fill during a shell operation or a label edit is only recorded. EndShellOperation later runs
  // RefreshTree for it.
  if (shellOperation_ || Editing()) {
    refreshPending_ = true;
    return;
  }
  TWaitCursor hourglass;
  {
    DepthGuard quiet(selectionSuppression_);
    SetSelected(nullptr);
    Clear();
  }
  lastInserted_ = nullptr;
  ComPtr<IShellFolder> root;
  const HRESULT hr = BindToFolder(baseFolder_.IdList(), root);
  // A successful bind that yields no folder is still reported, as E_FAIL.
  if (FAILED(hr) || !root) throw ShellError(FAILED(hr) ? hr : E_FAIL);
  FillNode(root.get(), nullptr);
  if (LPCITEMIDLIST current = currentFolder_.IdList()) {
    PidlPtr target = CopyPidl(current);  // selecting may change the locator
    SelectIdList(target.get());
  } else {
    SetSelected(GetFirstNode());
  }
  // A pending timer job runs now instead of after its interval.
  if (timer_.Enabled()) TimerFired();
  if (HasOption(ptstoDynamicRefresh)) WatchAllDrives();
}

// With node null, this creates the root node for the base folder and fills it. Otherwise it fills
// the children of node. FillEnd calls OnFillComplete on every exit, including an exception, and
// swallows the handler's own errors, because a destructor must not throw during unwinding.
void TPTCustomShellTree::FillNode(IShellFolder* folder, TTreeNode* node) {
  if (OnFillStart) OnFillStart();
  struct FillEnd {
    TPTCustomShellTree* tree;
    ~FillEnd() {
      if (tree->OnFillComplete) {
        try {
          tree->OnFillComplete();
        } catch (...) {
        }
      }
    }
  } fillEnd{this};
  CriticalErrorsOff noDiskBoxes;
  PidlPtr parentAbs;
  bool rootCreated = false;
  if (node) {
    TPTShTreeData* data = ShData(node);
    // A node without data gives a null parent list.
    parentAbs = CopyPidl(data ? data->GetAbsIdList() : nullptr);
  } else {
    LPCITEMIDLIST rootList = baseFolder_.IdList();
    if (rootList) parentAbs = CopyPidl(rootList);
    node = AddChild(nullptr, PidlDisplayName(rootList));
    if (!node) throw ShellError(E_OUTOFMEMORY);
    node->SetImageIndex(PidlIconIndex(rootList, SHGFI_SMALLICON));
    node->SetSelectedIndex(PidlIconIndex(rootList, SHGFI_SMALLICON | SHGFI_OPENICON));
    // The root's data has no parent data and keeps the already bound folder.
    auto* data = new TPTShTreeData(this, nullptr, rootList);
    data->SetFolder(folder);
    node->Data = data;
    lastInserted_ = node;
    rootCreated = true;
    if (OnInsertItem) OnInsertItem(*this, node);
  }
  ComPtr<IEnumIDList> items;
  // A missing folder counts as a failed enumeration.
  HRESULT hr = folder ? folder->EnumObjects(OwnerWindow(), EnumFlags(), items.put()) : E_FAIL;
  if (FAILED(hr) || !items) {
    // Nothing to enumerate now (no medium, say): keep the button so a later expansion tries again.
    node->SetHasChildren(true);
    // EAbort is the silent abort: CanExpand, TimerFired, Notify and the deferred-fill message all
    // drop it without a message.
    throw EAbort();
  }
  for (;;) {
    PidlPtr item;
    ULONG fetched = 0;
    hr = items->Next(1, item.put(), &fetched);
    // The loop ends on S_FALSE, on an error, or when nothing was fetched. Each item list is
    // released at the end of its iteration.
    if (hr != S_OK || fetched == 0) break;
    const HRESULT added = AddShellItem(folder, parentAbs.get(), item.get(), node);
    // The first failing add ends the fill; children already added stay in the tree.
    if (FAILED(added)) throw ShellError(added);
  }
  // If every item was filtered out, the expand button is removed.
  if (!node->HasChildNodes()) node->SetHasChildren(false);
  if (hr != S_OK && hr != S_FALSE) {
    // E_FAIL from the enumerator aborts silently; any other error is raised.
    if (hr == E_FAIL) throw EAbort();
    throw ShellError(hr);
  }
  SortChildren(node);
  // Only a newly created root is expanded.
  if (rootCreated) node->Expand();
}

bool TPTCustomShellTree::AllowAddItem(IShellFolder* folder, LPCITEMIDLIST parentAbs, LPCITEMIDLIST rel,
                                      ULONG attribs) {
  bool allow = true;
  // Items are admitted unless the handler clears allow.
  if (OnAddItem) OnAddItem(*this, folder, parentAbs, rel, attribs, allow);
  return allow;
}

HRESULT TPTCustomShellTree::AddShellItem(IShellFolder* folder, LPCITEMIDLIST parentAbs, LPCITEMIDLIST rel,
                                         TTreeNode* parent) {
  // A null item adds nothing and still reports S_OK.
  if (!rel) return S_OK;
  LPCITEMIDLIST items[1] = {rel};
  SFGAOF attrs = kAddItemAttributes;
  const HRESULT hr = folder->GetAttributesOf(1, items, &attrs);
  if (FAILED(hr)) return hr;
  // Without the virtual-folders option, only items in the file system or above it are shown.
  const bool candidate =
      HasOption(ptstoVirtualFolders) || (attrs & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR)) != 0;
  // A skipped item returns S_OK and leaves lastInserted_ unchanged, which SelectIdList uses to
  // tell that nothing was added.
  if (!candidate || !AllowAddItem(folder, parentAbs, rel, attrs)) return S_OK;
  const std::string name = FolderDisplayName(folder, rel, dnInFolder);
  TTreeNode* node = insertInPlace_ ? InsertChildAfter(parent, insertAfter_, name) : AddChild(parent, name);
  if (!node) return E_OUTOFMEMORY;
  const bool folderBit = (attrs & SFGAO_FOLDER) != 0;
  const bool subfolders = (attrs & SFGAO_HASSUBFOLDER) != 0;
  // With non-folders included, a button shows for a folder or an item with subfolders. Otherwise
  // both must hold, so a folder without subfolders gets no button.
  node->SetHasChildren(HasOption(ptstoIncludeNonFolders) ? (folderBit || subfolders) : (folderBit && subfolders));
  // A share overlay (0) wins over a link overlay (1). Hidden items are drawn cut.
  if (attrs & SFGAO_SHARE)
    node->SetOverlayIndex(0);
  else if (attrs & SFGAO_LINK)
    node->SetOverlayIndex(1);
  if (attrs & SFGAO_HIDDEN) node->SetCut(true);
  // The new data is chained to the parent node's data.
  node->Data = new TPTShTreeData(this, ShData(parent), rel);
  lastInserted_ = node;
  if (OnInsertItem) OnInsertItem(*this, node);
  return S_OK;
}

void TPTCustomShellTree::SortChildren(TTreeNode* node) {
  CustomSort(node, [](TTreeNode* a, TTreeNode* b) {
    TPTShTreeData* da = ShData(a);
    TPTShTreeData* db = ShData(b);
    if (!da || !db) return 0;
    IShellFolder* folder = da->GetParentFolder();
    if (!folder) return 0;
    const HRESULT hr = folder->CompareIDs(0, da->RelIdList(), db->RelIdList());
    // CompareIDs keeps its result in the low word of the code; as a signed short, 0xFFFF reads as
    // -1, meaning a before b. Failures, and nodes without data or parent folder, compare equal.
    return FAILED(hr) ? 0 : static_cast<int>(static_cast<short>(HRESULT_CODE(hr)));
  });
}

bool TPTCustomShellTree::CanExpand(TTreeNode* node) {
  if (loading_) return false;
  const bool allow = TPTCustomTreeView::CanExpand(node);
  TPTShTreeData* data = ShData(node);
  // Children are filled only on the first expansion of a node whose button promises children.
  if (allow && data && !node->HasChildNodes() && node->HasChildren()) {
    TWaitCursor hourglass;
    try {
      FillNode(data->GetFolder(), node);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
      // Errors other than EAbort are shown, and the expansion stays allowed.
      ShowFillError(e);
    }
  }
  return allow;
}

void TPTCustomShellTree::GetImageIndex(TTreeNode* node) {
  // An image index of 0 triggers a lookup from the node's absolute list before the base class
  // runs.
  if (TPTShTreeData* data = ShData(node); data && node->ImageIndex() == 0)
    node->SetImageIndex(PidlIconIndex(data->GetAbsIdList(), SHGFI_SMALLICON));
  TPTCustomTreeView::GetImageIndex(node);
}

void TPTCustomShellTree::GetSelectedIndex(TTreeNode* node) {
  if (TPTShTreeData* data = ShData(node); data && node->SelectedIndex() == 0)
    node->SetSelectedIndex(PidlIconIndex(data->GetAbsIdList(), SHGFI_SMALLICON | SHGFI_OPENICON));
  TPTCustomTreeView::GetSelectedIndex(node);
}

// ---- selection

void TPTCustomShellTree::SelectPath(const std::string& path) {
  // While suppressed the call is ignored. Otherwise the locator's change handler,
  // CurrentFolderChanged, does the selecting.
  if (selectionSuppression_ > 0) return;
  currentFolder_.SetPath(path);
}

// The walk starts at the root and follows the target's items that lie below the base. For example,
// with a base of 2 items and a target of 4, items 2 and 3 are found among the children, or added
// when they are missing. A folder that cannot be had or an add that fails beeps and stops the walk
// at the node reached. BeginUpdate is balanced even when an exception escapes.
void TPTCustomShellTree::SelectIdList(LPCITEMIDLIST pidl) {
  if (selectionSuppression_ > 0) return;
  userInitiated_ = true;
  PidlPtr baseCopy = CopyPidl(baseFolder_.IdList());
  // A null base gives an array of its own and a start taken from it.
  TPTIdListArray base(baseFolder_.IdList() ? baseCopy.get() : nullptr);
  TPTIdListArray target(pidl);
  TTreeNode* root = RootNode();
  BeginUpdate();
  TTreeNode* reached = nullptr;
  try {
    const int start = base.Count();
    if (target.Count() == 0) {
      reached = root;
    } else if (target.Count() <= start || !root) {
      reached = root;
      if (root) root->Expand();
    } else if (start > 0 && ComparePidls(target.DropLast(target.Count() - start), baseCopy.get()) != 0) {
      // Not below the root: nothing on the way can be found.
      reached = root;
    } else {
      TTreeNode* node = root;
      node->Expand();
      for (int k = start; k < target.Count(); ++k) {
        PidlPtr id = CopyPidl(target.ItemAt(k));
        TPTShTreeData* data = ShData(node);
        IShellFolder* folder = data ? data->GetFolder() : nullptr;
        if (!folder || !id) {
          MessageBeep(static_cast<UINT>(-1));
          break;
        }
        TTreeNode* child = nullptr;
        for (TTreeNode* c = node->GetFirstChild(); c && !child; c = c->GetNextSibling()) {
          TPTShTreeData* cd = ShData(c);
          if (!cd) continue;
          const HRESULT hr = folder->CompareIDs(0, cd->RelIdList(), id.get());
          if (SUCCEEDED(hr) && HRESULT_CODE(hr) == 0) child = c;
        }
        if (!child) {
          // lastInserted_ is cleared so that, after the add, it shows whether a child of node was
          // really created.
          lastInserted_ = nullptr;
          const HRESULT hr = AddShellItem(folder, data->GetAbsIdList(), id.get(), node);
          if (FAILED(hr)) {
            MessageBeep(static_cast<UINT>(-1));
            break;
          }
          // Skipped by the add filter: the walk ends at the deepest node reached.
          if (!lastInserted_ || lastInserted_->Parent() != node) break;
          child = lastInserted_;
        }
        // Expanding fills the child's children through CanExpand, so the next step can search
        // them. The final node is not expanded.
        if (k < target.Count() - 1) child->Expand();
        node = child;
      }
      reached = node;
    }
    // SetSelected leads to Change, which moves currentFolder_ to the node reached.
    if (reached) SetSelected(reached);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  if (TTreeNode* selected = Selected()) selected->MakeVisible();
}

std::string TPTCustomShellTree::GetSelectedPath() {
  TPTShTreeData* data = ShData(Selected());
  return data ? data->GetPath() : std::string();
}

void TPTCustomShellTree::UpdateCurrentFolder() {
  TPTShTreeData* data = ShData(Selected());
  if (data) {
    DepthGuard quiet(selectionSuppression_);
    // The guard makes the locator's change handler, through SelectIdList, return at once instead
    // of selecting again.
    currentFolder_.SetIdList(data->GetAbsIdList());
  }
  userInitiated_ = false;
}

void TPTCustomShellTree::Change(TTreeNode* node) {
  TPTShTreeData* data = ShData(node);
  // While suppressed or loading, the locator still follows, but the base class's Change is
  // skipped.
  if (selectionSuppression_ > 0 || loading_) {
    if (data) {
      DepthGuard quiet(selectionSuppression_);
      currentFolder_.SetIdList(data->GetAbsIdList());
    }
    return;
  }
  TPTCustomTreeView::Change(node);
  // No folder list is ever linked to this tree, so the current folder follows at once.
  if (data) UpdateCurrentFolder();
}

void TPTCustomShellTree::Click() {
  userInitiated_ = true;
  TPTCustomTreeView::Click();
}

void TPTCustomShellTree::CurrentFolderChanged() {
  // An empty tree ignores the change; FillTree selects the current folder later.
  if (NodeCount() == 0) return;
  // A copy is made because selecting may change the locator.
  PidlPtr target = CopyPidl(currentFolder_.IdList());
  SelectIdList(currentFolder_.IdList() ? target.get() : nullptr);
}

void TPTCustomShellTree::BaseFolderChanged() {
  if (loading_) return;
  // A new base clears the current folder, and with auto fill the tree is rebuilt.
  currentFolder_.Clear();
  if (HasOption(ptstoAutoFill)) {
    userInitiated_ = true;
    FillTree();
  }
}

// ---- timer

void TPTCustomShellTree::StartTimer(int tag, unsigned ms) {
  // Restarting replaces any pending job, so only the latest tag runs.
  timer_.SetEnabled(false);
  timerTag_ = tag;
  timer_.SetInterval(ms);
  timer_.SetEnabled(true);
}

void TPTCustomShellTree::FlushTimer() {
  if (timer_.Enabled()) TimerFired();
}

void TPTCustomShellTree::TimerFired() {
  // The timer is stopped and the tag cleared before the work, so each job runs once, even if it
  // throws.
  timer_.SetEnabled(false);
  const int tag = timerTag_;
  timerTag_ = 0;
  try {
    if (tag == 1 && ShData(Selected())) UpdateCurrentFolder();
    if (tag == 2) RefreshTree();
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    ShowFillError(e);
  }
}

void TPTCustomShellTree::EndShellOperation() {
  shellOperation_ = false;
  // Any fill or refresh deferred during the operation runs once now.
  if (refreshPending_) {
    refreshPending_ = false;
    RefreshTree();
  }
}

// ---- node deletion and notifications

void TPTCustomShellTree::Delete(TTreeNode* node) {
  // OnDeleteItem still sees the data. Data is cleared before the delete so nothing reaches the
  // freed object.
  if (TPTShTreeData* data = ShData(node)) {
    if (OnDeleteItem) OnDeleteItem(*this, node, data);
    node->Data = nullptr;
    delete data;
  }
  // Cached node pointers are dropped so they never refer to a deleted node.
  if (lastInserted_ == node) lastInserted_ = nullptr;
  if (refreshSelection_ == node) refreshSelection_ = nullptr;
  TPTCustomTreeView::Delete(node);
}

LRESULT TPTCustomShellTree::Notify(NMHDR* header) {
  try {
    switch (header->code) {
      case TVN_BEGINDRAGA:
      case TVN_BEGINDRAGW:
      case TVN_BEGINRDRAGA:
      case TVN_BEGINRDRAGW: {
        auto* nm = reinterpret_cast<NMTREEVIEWA*>(header);
        TTreeNode* node = reinterpret_cast<TTreeNode*>(nm->itemNew.lParam);
        // Both ANSI and wide drag codes start an OLE drag, only with the drag option; the
        // right-button codes set the last argument.
        if (node && HasOption(ptstoOleDrag))
          BeginOleDrag(node, header->code == TVN_BEGINRDRAGA || header->code == TVN_BEGINRDRAGW);
        return 0;
      }
      default:
        return TPTCustomTreeView::Notify(header);
    }
  } catch (const EAbort&) {
    return 0;
  } catch (const std::exception& e) {
    ShowFillError(e);
    return 0;
  }
}

std::unique_ptr<TPTCustomDraw> TPTCustomShellTree::MakeCustomDraw(NMTVCUSTOMDRAW* record, LRESULT* answer) {
  // The hooks are rebuilt for each custom draw, so handlers set or cleared later take effect at
  // the next draw. They add each node's shell data.
  ItemDrawHook = nullptr;
  StageDrawHook = nullptr;
  if (OnCustomDrawSh)
    ItemDrawHook = [this](TPTCustomTreeView&, TPTCustomDraw& cd, TTreeNode* node) {
      OnCustomDrawSh(*this, cd, node, ShData(node));
    };
  if (OnCustomDrawShEx)
    StageDrawHook = [this](TPTCustomTreeView&, TPTCustomDraw& cd, TTreeNode* node) {
      OnCustomDrawShEx(*this, cd, node, ShData(node));
    };
  return TPTCustomTreeView::MakeCustomDraw(record, answer);
}

void TPTCustomShellTree::ChangeNotified() {
  // One notification after a rename, or any notification during a shell operation, is swallowed;
  // renaming_ is cleared so that the next one counts.
  if (renaming_ || shellOperation_) {
    renaming_ = false;
    return;
  }
  // Each notification restarts the timer, so a burst leads to one refresh: 400 ms after the last
  // one while focused, 2000 ms otherwise.
  StartTimer(2, Focused() ? 400 : 2000);
}

void TPTCustomShellTree::DeviceChanged(TPTDeviceChangeHandler&, const DeviceChangeMessage& message) {
  if (message.wParam != DBT_DEVICEARRIVAL && message.wParam != DBT_DEVICEREMOVECOMPLETE) return;
  // Only arrival and removal matter. The suppressor makes any ValidateMyComputer reached from the
  // refresh return early, so validation runs once.
  ValidateMyComputer();
  DriveValidationSuppressor nested;
  RefreshTree();
}

// ---- window messages

void TPTCustomShellTree::MouseWheel(WPARAM wp, LPARAM lp) {
  POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  HWND under = WindowFromPoint(pt);
  // The wheel goes to another shell tree under the pointer, not to the focused one.
  if (under && under != hwnd_ && ShellTreeOf(under)) {
    SendMessageA(under, WM_MOUSEWHEEL, wp, lp);
    return;
  }
  wheelRemainder_ += static_cast<short>(HIWORD(wp));
  // Deltas are summed until they make whole notches. Two deltas of 60 give no notch, then one
  // notch up with nothing left over. -120 gives -1, which scrolls down.
  const int notches = wheelRemainder_ / WHEEL_DELTA;
  wheelRemainder_ -= notches * WHEEL_DELTA;
  if (notches == 0) return;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  // When all content fits in the page there is nothing to scroll.
  if (!GetScrollInfo(hwnd_, SB_VERT, &si) || si.nMax - si.nMin + 1 <= static_cast<int>(si.nPage)) return;
  UINT lines = 3;
  // If the query fails, 3 lines per notch remain.
  SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  const bool up = notches > 0;
  const int count = notches > 0 ? notches : -notches;
  for (int i = 0; i < count; ++i) {
    if (lines == WHEEL_PAGESCROLL) {
      DefaultHandler(WM_VSCROLL, up ? SB_PAGEUP : SB_PAGEDOWN, 0);
    } else {
      for (UINT l = 0; l < lines; ++l) DefaultHandler(WM_VSCROLL, up ? SB_LINEUP : SB_LINEDOWN, 0);
    }
  }
}

LRESULT TPTCustomShellTree::Paint(UINT msg, WPARAM wp, LPARAM lp) {
  // While destroying, the area is validated so that no further WM_PAINT arrives.
  if (Destroying()) {
    ValidateRect(hwnd_, nullptr);
    return 0;
  }
  using GetBkFn = COLORREF(WINAPI*)(HIMAGELIST);
  using SetBkFn = COLORREF(WINAPI*)(HIMAGELIST, COLORREF);
  static const auto getBk = SystemProc<GetBkFn>("comctl32.dll", "ImageList_GetBkColor");
  static const auto setBk = SystemProc<SetBkFn>("comctl32.dll", "ImageList_SetBkColor");
  HIMAGELIST lists[2] = {systemImages_,
                         reinterpret_cast<HIMAGELIST>(SendMessageA(hwnd_, TVM_GETIMAGELIST, TVSIL_STATE, 0))};
  COLORREF old[2] = {CLR_NONE, CLR_NONE};
  const COLORREF color = Color();
  // During painting, both image lists take the control's color as their background. The old colors
  // are put back afterwards.
  for (int i = 0; i < 2; ++i)
    if (lists[i] && getBk && setBk) old[i] = setBk(lists[i], color);
  const LRESULT r = TPTCustomTreeView::WndProc(msg, wp, lp);
  for (int i = 0; i < 2; ++i)
    if (lists[i] && setBk) setBk(lists[i], old[i]);
  return r;
}

LRESULT TPTCustomShellTree::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PT_CHANGENOTIFY:
      ChangeNotified();
      return 0;
    case WM_PT_DEFERREDFILL:
      // The check is repeated because a fill may have happened since the message was posted.
      if (NodeCount() == 0) {
        try {
          FillTree();
        } catch (const EAbort&) {
        } catch (const std::exception& e) {
          ShowFillError(e);
        }
      }
      return 0;
    case TVM_DELETEITEM:
      // Deleting everything runs under suppression, so the passing selections never reach the
      // locator.
      if (reinterpret_cast<HTREEITEM>(lp) == TVI_ROOT) {
        DepthGuard quiet(selectionSuppression_);
        return TPTCustomTreeView::WndProc(msg, wp, lp);
      }
      break;
    case WM_WINDOWPOSCHANGED:
      if (teardown_) return 0;
      break;
    case WM_DESTROY: {
      teardown_ = true;
      DepthGuard quiet(selectionSuppression_);
      const LRESULT r = TPTCustomTreeView::WndProc(msg, wp, lp);
      teardown_ = false;
      return r;
    }
    case WM_NCDESTROY: {
      DepthGuard quiet(selectionSuppression_);
      // The drop target and the change thread go before the base class handles the final message.
      RevokeDropTarget();
      changeThread_.reset();
      break;
    }
    case WM_MOUSEWHEEL:
      MouseWheel(wp, lp);
      return 0;
    case WM_PAINT:
      return Paint(msg, wp, lp);
    default:
      break;
  }
  return TPTCustomTreeView::WndProc(msg, wp, lp);
}

}  // namespace vantrel
