/*
 * Wraps the common-controls tree view: each item's lParam holds a heap TTreeNode, and nodes_ maps
 * item handles back to those nodes. The window is subclassed with TreeProc, which forwards to
 * WndProc and catches exceptions, while Query sends to the original procedure directly. Notify
 * turns the control's notifications into hooks (Delete, CanExpand, Expanded, Change, image index
 * queries, Click), each of which runs its On... callable. A node's deletion hook runs once, either
 * from the delete notification or from a child-first walk when the window or the view is
 * destroyed, and the node object is freed after it.
 */
#include "toolkit/treeview.h"

#include <cstring>

#include "support/shortcuts.h"
#include "toolkit/menus.h"
#include "toolkit/syslibs.h"

namespace vantrel {

namespace {

TTreeView* TreeOf(HWND hwnd) {
  // Reads the control pointer kept in the window's user data; dynamic_cast gives null for a window
  // whose control is not a tree view, and for null user data.
  return dynamic_cast<TTreeView*>(reinterpret_cast<TControl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
}

int CALLBACK CompareNodes(LPARAM a, LPARAM b, LPARAM sort) {
  // sort carries the address of CustomSort's compare function, which exists only for the duration
  // of that sort; a and b are the items' lParam values, that is, their nodes.
  const auto& compare = *reinterpret_cast<const std::function<int(TTreeNode*, TTreeNode*)>*>(sort);
  return compare(reinterpret_cast<TTreeNode*>(a), reinterpret_cast<TTreeNode*>(b));
}

}  // namespace

unsigned CurrentShiftState() {
  unsigned s = 0;
  // GetKeyState's result is negative while the key is held down.
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  return s;
}

// ---- TTreeNode

UINT TTreeNode::State(UINT mask) const {
  // TVM_GETITEMSTATE returns only the bits in mask, so callers test the same flag they pass.
  return static_cast<UINT>(owner_->Query(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item_), static_cast<LPARAM>(mask)));
}

void TTreeNode::SetState(UINT state, UINT mask) {
  TVITEMA it{};
  it.mask = TVIF_STATE;
  it.hItem = item_;
  it.state = state;
  it.stateMask = mask;
  SendMessageA(owner_->Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

void TTreeNode::SetText(const std::string& text) {
  text_ = text;
  TVITEMA it{};
  it.mask = TVIF_TEXT;
  it.hItem = item_;
  it.pszText = const_cast<char*>(text_.c_str());
  SendMessageA(owner_->Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

void TTreeNode::SetImageIndex(int index) {
  // Images are supplied by callback (I_IMAGECALLBACK at insert), so only a repaint of the row
  // makes the control ask again through TVN_GETDISPINFO.
  if (image_ == index) return;
  image_ = index;
  RECT r = DisplayRect(false);
  InvalidateRect(owner_->Handle(), &r, FALSE);
}

void TTreeNode::SetSelectedIndex(int index) {
  if (selected_ == index) return;
  selected_ = index;
  RECT r = DisplayRect(false);
  InvalidateRect(owner_->Handle(), &r, FALSE);
}

void TTreeNode::SetOverlayIndex(int index) {
  overlay_ = index;
  // Overlay images are 1-based in the state bits, so index 0 becomes overlay 1; a negative index
  // clears the overlay.
  SetState(index >= 0 ? INDEXTOOVERLAYMASK(index + 1) : 0, TVIS_OVERLAYMASK);
}

bool TTreeNode::Cut() const { return (State(TVIS_CUT) & TVIS_CUT) != 0; }
void TTreeNode::SetCut(bool cut) { SetState(cut ? TVIS_CUT : 0, TVIS_CUT); }

bool TTreeNode::HasChildren() const {
  TVITEMA it{};
  it.mask = TVIF_CHILDREN;
  it.hItem = item_;
  owner_->Query(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  // Reads the item's children flag as set by SetHasChildren or Insert, not a count of child items;
  // Count gives that.
  return it.cChildren > 0;
}

void TTreeNode::SetHasChildren(bool has) {
  TVITEMA it{};
  it.mask = TVIF_CHILDREN;
  it.hItem = item_;
  it.cChildren = has ? 1 : 0;
  SendMessageA(owner_->Handle(), TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

TTreeNode* TTreeNode::Related(UINT how) const {
  // Maps the neighbouring item back to its node; no neighbour, or an item without an entry in
  // nodes_, gives null.
  return owner_->NodeFromItem(
      reinterpret_cast<HTREEITEM>(owner_->Query(TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item_))));
}

TTreeNode* TTreeNode::Parent() const { return Related(TVGN_PARENT); }
TTreeNode* TTreeNode::GetFirstChild() const { return Related(TVGN_CHILD); }
TTreeNode* TTreeNode::GetNextSibling() const { return Related(TVGN_NEXT); }
TTreeNode* TTreeNode::GetPrevSibling() const { return Related(TVGN_PREVIOUS); }

int TTreeNode::Count() const {
  int n = 0;
  for (TTreeNode* c = GetFirstChild(); c; c = c->GetNextSibling()) ++n;
  return n;
}

std::vector<TTreeNode*> TTreeNode::Children() const {
  std::vector<TTreeNode*> v;
  for (TTreeNode* c = GetFirstChild(); c; c = c->GetNextSibling()) v.push_back(c);
  return v;
}

int TTreeNode::Level() const {
  int n = 0;
  // Counts ancestors: a root node is level 0, its child level 1.
  for (TTreeNode* p = Parent(); p; p = p->Parent()) ++n;
  return n;
}

bool TTreeNode::Expanded() const { return (State(TVIS_EXPANDED) & TVIS_EXPANDED) != 0; }

void TTreeNode::Expand() {
  // Once expanded, the control would not ask again; the tree must see every expansion.
  SetState(0, TVIS_EXPANDEDONCE);
  SendMessageA(owner_->Handle(), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item_));
}

void TTreeNode::Collapse() {
  SendMessageA(owner_->Handle(), TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(item_));
}

// Compares with the tree's caret item, so at most one node is selected.
bool TTreeNode::Selected() const { return owner_->Selected() == this; }

void TTreeNode::MakeVisible() { SendMessageA(owner_->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item_)); }

RECT TTreeNode::DisplayRect(bool textOnly) const {
  RECT r{};
  std::memcpy(&r, &item_, sizeof item_);  // the item goes in where the rectangle comes back
  // The control gives no rectangle for an item it is not showing, for example one under a
  // collapsed parent; an empty rectangle is returned then.
  if (!SendMessageA(owner_->Handle(), TVM_GETITEMRECT, textOnly ? TRUE : FALSE, reinterpret_cast<LPARAM>(&r)))
    return RECT{0, 0, 0, 0};
  return r;
}

bool TTreeNode::IsVisible() const {
  RECT r = DisplayRect(false);
  // An empty rectangle means the control gave none; a row partly outside the client area also
  // counts as not visible.
  if (r.bottom <= r.top) return false;
  RECT client;
  GetClientRect(owner_->Handle(), &client);
  return r.top >= 0 && r.bottom <= client.bottom;
}

void TTreeNode::Delete() { SendMessageA(owner_->Handle(), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item_)); }

void TTreeNode::DeleteChildren() {
  // The next sibling is taken before deleting, since Delete raises TVN_DELETEITEM, which can free
  // c through Notify.
  for (TTreeNode* c = GetFirstChild(); c;) {
    TTreeNode* next = c->GetNextSibling();
    c->Delete();
    c = next;
  }
}

// ---- TTreeView

TTreeView::TTreeView(TWinControl* parent, int left, int top, int width, int height, DWORD style) : style_(style) {
  InitCommonControlsOnce();
  // The fields are set directly because CreateTreeWindow reads them back, both here and when
  // RecreateWnd rebuilds the window.
  parent_ = parent;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  CreateTreeWindow(HWND_BOTTOM);
}

TTreeView::~TTreeView() {
  destroying_ = true;
  if (hwnd_) {
    // Order matters: hooks run child-first while the tree is intact, then Clear's delete
    // notifications free the nodes, and only then is the original window procedure put back so
    // later messages for the window no longer reach this object.
    RunDeletionWalk();
    Clear();
    SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(defaultProc_));
  }
  // Frees any node objects whose delete notification never arrived.
  ForgetAllNodes();
}

void TTreeView::CreateTreeWindow(HWND insertAfter) {
  CreateHandle(parent_, WC_TREEVIEWA, "", style_, WS_EX_CLIENTEDGE, left_, top_, width_, height_);
  if (!hwnd_) return;
  // Subclasses the control: TreeProc becomes its window procedure, and the original procedure is
  // kept for DefaultHandler and Query.
  defaultProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TreeProc)));
  // HWND_BOTTOM keeps the z-order CreateHandle gave; RecreateWnd passes the old window's
  // predecessor to put the new window back in its place.
  if (insertAfter != HWND_BOTTOM)
    SetWindowPos(hwnd_, insertAfter, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // A fresh window has none of the indent, image list or colour settings, so they are applied
  // again here.
  ApplySettings();
}

void TTreeView::ApplySettings() {
  if (indent_ > 0) SendMessageA(hwnd_, TVM_SETINDENT, static_cast<WPARAM>(indent_), 0);
  SendMessageA(hwnd_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images_));
  // -1 asks the control for its default system background.
  SendMessageA(hwnd_, TVM_SETBKCOLOR, 0, ColorIsSystem() ? static_cast<LPARAM>(-1) : static_cast<LPARAM>(color_));
}

LRESULT CALLBACK TTreeView::TreeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TTreeView* tree = TreeOf(hwnd);
  // A window whose user data no longer points to a tree view, such as one cleared at WM_NCDESTROY,
  // gets default processing.
  if (!tree) return DefWindowProcA(hwnd, msg, wp, lp);
  // Copied before dispatch so the WM_NCDESTROY step below restores this window's original
  // procedure.
  const WNDPROC base = tree->defaultProc_;
  LRESULT result = 0;
  // EAbort is swallowed silently, a std::exception is shown, anything else is dropped; in each
  // case the message returns 0.
  try {
    result = tree->WndProc(msg, wp, lp);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    // Nothing unwinds through the system's dispatch; the error is shown as the application shows errors.
    ShowErrorMessage(e.what());
  } catch (...) {
  }
  if (msg == WM_NCDESTROY) {
    // The window is gone: whatever nodes it had are no longer reachable through it.
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    tree->ForgetAllNodes();
    // Compared first so a tree that already holds another window keeps it.
    if (tree->hwnd_ == hwnd) tree->hwnd_ = nullptr;
  }
  return result;
}

// Runs a message through the tree's own handling as if it came from the window, without TreeProc's
// exception catching.
LRESULT TTreeView::Perform(UINT msg, WPARAM wp, LPARAM lp) { return WndProc(msg, wp, lp); }

LRESULT TTreeView::DefaultHandler(UINT msg, WPARAM wp, LPARAM lp) {
  return CallWindowProcA(defaultProc_, hwnd_, msg, wp, lp);
}

LRESULT TTreeView::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      WORD key = static_cast<WORD>(wp);
      KeyDown(key, CurrentShiftState());
      // An OnKeyDown handler that sets key to 0 swallows the keystroke; otherwise the possibly
      // changed key is passed on to the control.
      if (key == 0) return 0;
      wp = key;
      break;
    }
    case WM_GETDLGCODE:
      // Arrows and characters belong to the tree inside a form.
      return DefaultHandler(msg, wp, lp) | DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_CONTEXTMENU:
      if (PopupMenu && PopupMenu->AutoPopup) {
        // Screen coordinates are signed 16-bit values, negative on monitors left of or above the
        // primary one.
        POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        // An lp of -1 marks a request from the keyboard; the menu then opens at the tree's
        // top-left corner in screen coordinates.
        if (lp == -1) {
          pt = POINT{0, 0};
          ClientToScreen(hwnd_, &pt);
        }
        // Set before Popup so the menu is owned by this window and item handlers can see which
        // control it came from.
        PopupMenu->PopupComponent = this;
        PopupMenu->Popup(pt.x, pt.y);
        return 0;
      }
      break;
    case WM_DESTROY:
      // Nodes die with the window: run their hooks while the tree is still whole.
      RunDeletionWalk();
      break;
    default:
      break;
  }
  return DefaultHandler(msg, wp, lp);
}

LRESULT TTreeView::Notify(NMHDR* header) {
  switch (header->code) {
    case TVN_DELETEITEMA:
    case TVN_DELETEITEMW: {
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(header);
      // The control sends this for each deleted item, children included; FreeNode ignores nodes it
      // no longer maps, so each node is freed once.
      if (auto* node = reinterpret_cast<TTreeNode*>(nm->itemOld.lParam)) FreeNode(node);
      return 0;
    }
    case TVN_ITEMEXPANDINGA:
    case TVN_ITEMEXPANDINGW: {
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(header);
      TTreeNode* node = reinterpret_cast<TTreeNode*>(nm->itemNew.lParam);
      // Collapses and items without a node are always allowed; returning 1 tells the control to
      // cancel the expansion.
      if (!node || (nm->action & TVE_EXPAND) == 0) return 0;
      return CanExpand(node) ? 0 : 1;
    }
    case TVN_ITEMEXPANDEDA:
    case TVN_ITEMEXPANDEDW: {
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(header);
      if (auto* node = reinterpret_cast<TTreeNode*>(nm->itemNew.lParam); node && (nm->action & TVE_EXPAND))
        Expanded(node);
      return 0;
    }
    case TVN_SELCHANGEDA:
    case TVN_SELCHANGEDW: {
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(header);
      // itemNew.lParam is 0 when the new selection has no node, so Change can receive null.
      Change(reinterpret_cast<TTreeNode*>(nm->itemNew.lParam));
      return 0;
    }
    case TVN_GETDISPINFOA:
    case TVN_GETDISPINFOW: {
      auto* nm = reinterpret_cast<NMTVDISPINFOA*>(header);
      TTreeNode* node = reinterpret_cast<TTreeNode*>(nm->item.lParam);
      // When lParam is 0 the node is looked up by its item handle instead.
      if (!node) node = NodeFromItem(nm->item.hItem);
      if (!node) return 0;
      if (nm->item.mask & TVIF_IMAGE) {
        // The handler may set the node's index first; the value is then read back into the
        // notification.
        GetImageIndex(node);
        nm->item.iImage = node->ImageIndex();
      }
      if (nm->item.mask & TVIF_SELECTEDIMAGE) {
        GetSelectedIndex(node);
        nm->item.iSelectedImage = node->SelectedIndex();
      }
      return 0;
    }
    case NM_CLICK:
      Click();
      return 0;
    default:
      return 0;
  }
}

void TTreeView::Delete(TTreeNode* node) {
  if (OnDeletion) OnDeletion(node);
}

bool TTreeView::CanExpand(TTreeNode* node) {
  bool allow = true;
  // allow starts true, so without a handler every expansion goes ahead.
  if (OnExpanding) OnExpanding(node, allow);
  return allow;
}

void TTreeView::Expanded(TTreeNode* node) {
  if (OnExpanded) OnExpanded(node);
}

void TTreeView::Change(TTreeNode* node) {
  if (OnChange) OnChange(node);
}

void TTreeView::GetImageIndex(TTreeNode* node) {
  if (OnGetImageIndex) OnGetImageIndex(node);
}

void TTreeView::GetSelectedIndex(TTreeNode* node) {
  if (OnGetSelectedIndex) OnGetSelectedIndex(node);
}

void TTreeView::Click() {
  if (OnClick) OnClick();
}

void TTreeView::KeyDown(WORD& key, unsigned shift) {
  if (OnKeyDown) OnKeyDown(key, shift);
}

TTreeNode* TTreeView::AddChild(TTreeNode* parent, const std::string& text) { return Insert(parent, TVI_LAST, text); }

TTreeNode* TTreeView::InsertChildAfter(TTreeNode* parent, TTreeNode* after, const std::string& text) {
  // A null after inserts at the front of the parent's children; otherwise the new node goes right
  // after after.
  return Insert(parent, after ? after->item_ : TVI_FIRST, text);
}

TTreeNode* TTreeView::Insert(TTreeNode* parent, HTREEITEM after, const std::string& text) {
  // The node is owned by the tree from here: freed on failure below, later through FreeNode or
  // ForgetAllNodes.
  auto* node = new TTreeNode(this);
  node->text_ = text;
  TVINSERTSTRUCTA ins{};
  ins.hParent = parent ? parent->item_ : TVI_ROOT;
  ins.hInsertAfter = after;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
  ins.item.pszText = const_cast<char*>(node->text_.c_str());
  ins.item.lParam = reinterpret_cast<LPARAM>(node);
  // Image indices are asked for through TVN_GETDISPINFO, so OnGetImageIndex decides them when the
  // row is drawn.
  ins.item.iImage = I_IMAGECALLBACK;
  ins.item.iSelectedImage = I_IMAGECALLBACK;
  // New items start without an expand button until SetHasChildren gives them one.
  ins.item.cChildren = 0;
  node->item_ = reinterpret_cast<HTREEITEM>(SendMessageA(hwnd_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  if (!node->item_) {
    delete node;
    return nullptr;
  }
  // The item handle is the key, and it is known only after insertion.
  nodes_[node->item_] = node;
  return node;
}

TTreeNode* TTreeView::GetFirstNode() const {
  return hwnd_ ? NodeFromItem(reinterpret_cast<HTREEITEM>(Query(TVM_GETNEXTITEM, TVGN_ROOT, 0))) : nullptr;
}

LRESULT TTreeView::Query(UINT msg, WPARAM wp, LPARAM lp) const {
  // Goes straight to the original control procedure, skipping WndProc's hooks; without a window
  // every query returns 0.
  return hwnd_ ? CallWindowProcA(defaultProc_, hwnd_, msg, wp, lp) : 0;
}

int TTreeView::NodeCount() const { return hwnd_ ? static_cast<int>(SendMessageA(hwnd_, TVM_GETCOUNT, 0, 0)) : 0; }

std::vector<TTreeNode*> TTreeView::AllNodes() const {
  std::vector<TTreeNode*> ordered;
  // std::function lets the lambda call itself; the walk is pre-order, each parent before its
  // children, in display order.
  std::function<void(TTreeNode*)> visit = [&](TTreeNode* n) {
    ordered.push_back(n);
    for (TTreeNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) visit(c);
  };
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNextSibling()) visit(n);
  return ordered;
}

void TTreeView::Clear() {
  // Deleting TVI_ROOT removes every item, each raising TVN_DELETEITEM, which frees its node.
  if (hwnd_) SendMessageA(hwnd_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
}

TTreeNode* TTreeView::Selected() const {
  return hwnd_ ? NodeFromItem(reinterpret_cast<HTREEITEM>(Query(TVM_GETNEXTITEM, TVGN_CARET, 0))) : nullptr;
}

void TTreeView::SetSelected(TTreeNode* node) {
  // A null node clears the selection.
  SendMessageA(hwnd_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node ? node->item_ : nullptr));
}

TTreeNode* TTreeView::GetNodeAt(int x, int y) const {
  TVHITTESTINFO hit{};
  hit.pt = POINT{x, y};
  HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(hwnd_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  // Only the item itself counts, not the empty space on its row.
  if (!item || (hit.flags & TVHT_ONITEM) == 0) return nullptr;
  return NodeFromItem(item);
}

TTreeNode* TTreeView::NodeFromItem(HTREEITEM item) const {
  if (!item) return nullptr;
  const auto it = nodes_.find(item);
  // Only nodes registered by Insert and not yet freed are found.
  return it == nodes_.end() ? nullptr : it->second;
}

void TTreeView::BeginUpdate() {
  // Nested calls count depth; only the outermost pair turns redraw off and back on.
  if (updateDepth_++ == 0 && hwnd_) SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
}

void TTreeView::EndUpdate() {
  if (updateDepth_ == 0) return;
  if (--updateDepth_ == 0 && hwnd_) {
    SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
    // Turning redraw back on does not repaint by itself, so the whole client area is invalidated.
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
}

void TTreeView::CustomSort(TTreeNode* parent, const std::function<int(TTreeNode*, TTreeNode*)>& compare) {
  TVSORTCB sort{};
  sort.hParent = parent ? parent->item_ : TVI_ROOT;
  sort.lpfnCompare = &CompareNodes;
  // compare outlives its use because TVM_SORTCHILDRENCB sorts before SendMessageA returns; only
  // the direct children of parent are reordered.
  sort.lParam = reinterpret_cast<LPARAM>(&compare);
  SendMessageA(hwnd_, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
}

void TTreeView::SetIndent(int pixels) {
  indent_ = pixels;
  // Kept so ApplySettings can restore it on a recreated window, where a value of 0 or less leaves
  // the control's default.
  if (hwnd_) SendMessageA(hwnd_, TVM_SETINDENT, static_cast<WPARAM>(pixels), 0);
}

void TTreeView::SetImages(HIMAGELIST images) {
  images_ = images;
  if (hwnd_) SendMessageA(hwnd_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
}

// True only when every bit of flag is set.
bool TTreeView::HasStyle(DWORD flag) const { return (style_ & flag) == flag; }

void TTreeView::SetStyleFlag(DWORD flag, bool on) {
  style_ = on ? (style_ | flag) : (style_ & ~flag);
  if (!hwnd_) return;
  // Only the flag's bits change in the live style, so bits the window gained since creation, such
  // as visibility, are kept.
  const LONG current = GetWindowLongA(hwnd_, GWL_STYLE);
  SetWindowLongA(hwnd_, GWL_STYLE, on ? (current | static_cast<LONG>(flag)) : (current & ~static_cast<LONG>(flag)));
}

// SetColor stores -1 in systemColor_ and the colour itself in color_; a system colour is looked up
// anew on each call.
COLORREF TTreeView::Color() const { return ColorIsSystem() ? GetSysColor(systemColor_) : color_; }

void TTreeView::SetColor(COLORREF color) {
  systemColor_ = -1;
  color_ = color;
  if (hwnd_) SendMessageA(hwnd_, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(color));
}

void TTreeView::SetSystemColor(int index) {
  systemColor_ = index;
  // COLOR_WINDOW maps to -1, the control's default background; other indices become a fixed RGB
  // value now, so the background does not follow later changes of that system colour.
  if (hwnd_) SendMessageA(hwnd_, TVM_SETBKCOLOR, 0, index == COLOR_WINDOW ? -1 : static_cast<LPARAM>(GetSysColor(index)));
}

void TTreeView::RecreateWnd() {
  // Without a window this only creates one, then CreateWnd runs as after any recreation.
  if (!hwnd_) {
    CreateTreeWindow(HWND_BOTTOM);
    CreateWnd();
    return;
  }
  DestroyWnd();
  // Taken before destruction so the new window takes the old one's place in the z-order; with no
  // predecessor it goes to the top.
  HWND before = GetWindow(hwnd_, GW_HWNDPREV);
  const bool hadFocus = Focused();
  // The old window's current visibility replaces the WS_VISIBLE bit, so the new window appears
  // only if the old one was shown.
  style_ = (style_ & ~WS_VISIBLE) | (GetWindowLongA(hwnd_, GWL_STYLE) & WS_VISIBLE);
  DestroyWindow(hwnd_);  // WM_DESTROY runs the node hooks; WM_NCDESTROY forgets the handle
  hwnd_ = nullptr;
  CreateTreeWindow(before ? before : HWND_TOP);
  CreateWnd();
  if (hadFocus && hwnd_) ::SetFocus(hwnd_);
}

void TTreeView::RunDeletion(TTreeNode* node) {
  // deletionDone_ makes the hook run once, whether the walk or the delete notification reaches the
  // node first.
  if (node->deletionDone_) return;
  node->deletionDone_ = true;
  Delete(node);
}

void TTreeView::RunDeletionWalk() {
  if (!hwnd_) return;
  std::function<void(TTreeNode*)> walk = [&](TTreeNode* n) {
    // Children come before their parent, so a hook never sees its parent already handed to
    // OnDeletion.
    for (TTreeNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) walk(c);
    RunDeletion(n);
  };
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNextSibling()) walk(n);
}

void TTreeView::FreeNode(TTreeNode* node) {
  const auto it = nodes_.find(node->item_);
  // A missing entry, or one holding another node, means this node was freed already, so nothing
  // more is done.
  if (it == nodes_.end() || it->second != node) return;
  nodes_.erase(it);
  RunDeletion(node);
  delete node;
}

void TTreeView::ForgetAllNodes() {
  // Hooks have run (the destruction walk); only the objects are left to free.
  for (const auto& entry : nodes_) delete entry.second;
  nodes_.clear();
}

}  // namespace vantrel
