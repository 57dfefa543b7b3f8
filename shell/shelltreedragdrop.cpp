// The shell tree in OLE drag and drop: a node dragged out to any drop target, and drops on the
// tree handed to the shell's own drop target of the node under the pointer.
#include <utility>

#include "shell/dataobject.h"
#include "shell/dropsource.h"
#include "shell/shelltreeops.h"

namespace vantrel {

// The drop registration needs a window handle and ptstoOleDrop; without either, the call does
// nothing.
TPTShellTree::TPTShellTree(TWinControl* parent, int left, int top, int width, int height)
    : TPTCustomShellTree(parent, left, top, width, height) {
  // The base registered nothing while it was being built: its hooks do not reach this class yet.
  RegisterDropTarget();
}

// The drop registration ends with the object, so OLE holds no pointer to a destroyed tree.
TPTShellTree::~TPTShellTree() { RevokeDropTarget(); }

void TPTShellTree::RegisterDropTarget() {
  if (Handle() && HasOption(ptstoOleDrop)) dropRegistration_.Register(Handle(), this);
}

void TPTShellTree::RevokeDropTarget() {
  // Revoking also lets go of the data object reference DragEnter took. std::exchange clears the
  // field before Release, so that reference is never released twice.
  dropRegistration_.Revoke();
  if (draggedOver_) std::exchange(draggedOver_, nullptr)->Release();
}

// Converts the OLE screen point to client coordinates and returns the node under it, or null when
// there is no window or no node there.
TTreeNode* TPTShellTree::NodeAtScreen(POINTL point) const {
  POINT p{point.x, point.y};
  if (!Handle()) return nullptr;
  ScreenToClient(Handle(), &p);
  return GetNodeAt(p.x, p.y);
}

// Reads the drop highlight back from the control, so it reflects what is painted.
TTreeNode* TPTShellTree::DropHighlight() const {
  if (!Handle()) return nullptr;
  return NodeFromItem(reinterpret_cast<HTREEITEM>(SendMessageA(Handle(), TVM_GETNEXTITEM, TVGN_DROPHILITE, 0)));
}

// A null node clears the drop highlight.
void TPTShellTree::SetDropHighlight(TTreeNode* node) {
  if (!Handle()) return;
  SendMessageA(Handle(), TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(node ? node->ItemId() : nullptr));
}

// ---- as a drag source

void TPTShellTree::BeginOleDrag(TTreeNode* node, bool rightButton) {
  // dragNode_ lets hovering over empty space fall back to highlighting the source. The guard below
  // clears it and the highlight on every exit, including the early return and exceptions.
  dragNode_ = node;
  SetDropHighlight(node);
  struct Cleanup {
    TPTShellTree* tree;
    ~Cleanup() {
      tree->dragNode_ = nullptr;
      tree->SetDropHighlight(nullptr);
    }
  } cleanup{this};

  TPTShTreeData* data = ShData(node);
  if (!data || !node->Parent()) return;  // the root is not dragged
  TPTShTreeData* parentData = ShData(node->Parent());
  IShellFolder* parentFolder = data->GetParentFolder();
  // While the modal DoDragDrop loop runs, RefreshTree only sets refreshPending_. The flag is
  // cleared by hand below, and the check after the drag runs that deferred refresh.
  BeginShellOperation();
  HRESULT hr = E_FAIL;
  try {
    ComPtr<IDataObject> object(
        TDataObject_shtv::Create(parentFolder, parentData ? parentData->GetAbsIdList() : nullptr, data->RelIdList()));
    const DWORD allowed = ItemDragEffects(parentFolder, data->RelIdList());
    ComPtr<IDropSource> source(TDropSource_shlvtv::Create(rightButton ? MK_RBUTTON : MK_LBUTTON));
    DWORD effect = DROPEFFECT_NONE;
    // If either object could not be made, hr stays E_FAIL and no drag happens.
    if (object && source) hr = DoDragDrop(object.get(), source.get(), allowed, &effect);
  } catch (...) {
    shellOperation_ = false;
    throw;
  }
  shellOperation_ = false;
  // A completed drop may have moved or created items, and a refresh may have been deferred during
  // the drag. Either way the tree refreshes once.
  if (hr == DRAGDROP_S_DROP || refreshPending_) {
    refreshPending_ = false;
    RefreshTree();
  }
}

// ---- as a drop target

HRESULT TPTShellTree::DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  // An effect pointer is required by every operation here.
  if (!effect) return E_INVALIDARG;
  scroller_.Start(GetTickCount());
  // AddRef comes before the old reference is released, so re-entering with the same object keeps
  // it alive. The reference lasts until DragLeave or Drop.
  if (data) data->AddRef();
  if (draggedOver_) draggedOver_->Release();
  draggedOver_ = data;
  // The key state at entry is kept for the drop, which gets it along with the keys at that moment.
  enterKeys_ = keys;

  TTreeNode* node = NodeAtScreen(point);
  TPTShTreeData* nodeData = ShData(node);
  // Nothing drops on empty space or the root. The highlight returns to the source node, or clears
  // when the drag came from outside.
  if (!nodeData || !node->Parent()) {
    SetDropHighlight(dragNode_);
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  ComPtr<IDropTarget> target;
  const HRESULT got = nodeData->GetDropTarget(OwnerWindow(), target);
  SetDropHighlight(node);
  if (FAILED(got) || !target) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  return ProbeDropTarget(target.get(), data, keys, point, effect, false);
}

HRESULT TPTShellTree::DragOver(DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  // The highlight before this move, so the window repaints only when it changes.
  TTreeNode* before = DropHighlight();
  TTreeNode* node = NodeAtScreen(point);
  HRESULT hr = S_OK;
  if (TPTShTreeData* nodeData = ShData(node)) {
    ComPtr<IDropTarget> target;
    const HRESULT got = nodeData->GetDropTarget(OwnerWindow(), target);
    SetDropHighlight(node);
    // DragOver receives no data object, so the one kept from DragEnter is passed on.
    if (SUCCEEDED(got) && target)
      hr = ProbeDropTarget(target.get(), draggedOver_, keys, point, effect, true);
    else
      *effect = DROPEFFECT_NONE;
  } else {
    *effect = DROPEFFECT_NONE;
    SetDropHighlight(dragNode_);
  }
  POINT client{point.x, point.y};
  ScreenToClient(Handle(), &client);
  AutoScrollAndHover(client);
  *effect |= DROPEFFECT_SCROLL;
  // The highlight change is painted at once, during the modal drag loop.
  if (DropHighlight() != before) UpdateWindow(Handle());
  return hr;
}

HRESULT TPTShellTree::DragLeave() {
  if (draggedOver_) std::exchange(draggedOver_, nullptr)->Release();
  SetDropHighlight(nullptr);
  return S_OK;
}

HRESULT TPTShellTree::Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  HRESULT hr = S_OK;
  ComPtr<IDropTarget> target;
  // The node is found again at the drop point instead of taken from the highlight.
  TPTShTreeData* nodeData = ShData(NodeAtScreen(point));
  if (nodeData && SUCCEEDED(nodeData->GetDropTarget(OwnerWindow(), target)) && target) {
    hr = DropOnTarget(target.get(), data, keys, enterKeys_, point, effect);
    target.reset();
    // The tree refreshes after any drop handed to a target, whatever effect came back.
    RefreshTree();
  } else {
    // Nothing was dropped: the source must not think it was moved.
    *effect = DROPEFFECT_NONE;
  }
  SetDropHighlight(nullptr);
  if (draggedOver_) std::exchange(draggedOver_, nullptr)->Release();
  return hr;
}

void TPTShellTree::AutoScrollAndHover(POINT client) {
  RECT r{};
  GetClientRect(Handle(), &r);
  TPTDragScroller::Actions actions;
  // The scroller decides from the point, the client size and the time when to scroll a line or
  // expand. These actions only carry that out.
  actions.scrollLine = [this](int bar, int direction) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE;
    if (!GetScrollInfo(Handle(), bar, &info)) return;
    // Example: nMin 0, nMax 9, nPage 20 gives 9 < 20; the whole range is visible, so nothing
    // moves.
    if (info.nMax - info.nMin < static_cast<int>(info.nPage)) return;  // nothing to scroll
    SendMessageA(Handle(), bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, direction < 0 ? SB_LINEUP : SB_LINEDOWN, 0);
  };
  actions.expandAt = [this](POINT p) { HoverExpand(p); };
  scroller_.Step(client, SIZE{r.right - r.left, r.bottom - r.top}, GetTickCount(), actions);
}

void TPTShellTree::HoverExpand(POINT client) {
  TTreeNode* node = GetNodeAt(client.x, client.y);
  if (!node || node->Expanded()) return;
  // No dialogs from the shell in the middle of a drag; an error only takes the button away.
  ++ownerSuppression_;
  try {
    TPTShTreeData* data = ShData(node);
    // A node that shows an expand button but has no loaded children is filled from its folder
    // first.
    if (data && node->HasChildren() && !node->HasChildNodes()) FillNode(data->GetFolder(), node);
    node->Expand();
  } catch (const std::exception&) {
    node->SetHasChildren(false);
  }
  --ownerSuppression_;
}

}  // namespace vantrel
