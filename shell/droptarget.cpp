/*
 * Links the tree's OLE drop target to its owner, drives a node's shell drop target, and times
 * auto-scroll and hover-expand. TPTDropRegistration holds the one reference it creates and
 * detaches the target when it revokes, so later OLE calls no longer reach the owner. DropOnTarget
 * replays enter and over before Drop. TPTDragScroller keeps a scroll clock and a hover anchor
 * between Step calls.
 */
#include "shell/droptarget.h"

#include "shell/dataobject.h"
#include "toolkit/waitcursor.h"

namespace vantrel {

IDropTarget* TDropTarget_shtv::Create(TPTDropTargetOwner* owner) {
  return FirstReference<IDropTarget>(new TDropTarget_shtv(owner));
}

void TDropTarget_shtv::Detach(IDropTarget* target) {
  // The cast holds only for targets made by Create.
  if (target) static_cast<TDropTarget_shtv*>(target)->owner_ = nullptr;
}

HRESULT TDropTarget_shtv::DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  // A detached target refuses the drop but returns success, so OLE goes on without an error.
  if (!owner_) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  return owner_->DoDragEnter(data, keys, point, effect);
}

HRESULT TDropTarget_shtv::DragOver(DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  if (!owner_) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  return owner_->DoDragOver(keys, point, effect);
}

HRESULT TDropTarget_shtv::DragLeave() { return owner_ ? owner_->DoDragLeave() : S_OK; }

HRESULT TDropTarget_shtv::Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  if (!owner_) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  return owner_->DoDrop(data, keys, point, effect);
}

bool TPTDropRegistration::Register(HWND window, TPTDropTargetOwner* owner) {
  Revoke();
  IDropTarget* target = TDropTarget_shtv::Create(owner);
  if (!target) return false;
  // On failure the target is detached before its only reference is released.
  if (FAILED(RegisterDragDrop(window, target))) {
    TDropTarget_shtv::Detach(target);
    target->Release();
    return false;
  }
  window_ = window;
  target_ = target;
  return true;
}

void TPTDropRegistration::Revoke() {
  if (!target_) return;
  // Revokes first, so OLE stops calling before the owner link is cut and the registration's
  // reference is dropped.
  RevokeDragDrop(window_);
  TDropTarget_shtv::Detach(target_);
  target_->Release();
  target_ = nullptr;
  window_ = nullptr;
}

HRESULT ProbeDropTarget(IDropTarget* target, IDataObject* data, DWORD keys, POINTL point, DWORD* effect, bool over) {
  // DragLeave always follows, so the target keeps no drag state; with over set, hr is DragOver's
  // answer.
  HRESULT hr = target->DragEnter(data, keys, point, effect);
  if (over) hr = target->DragOver(keys, point, effect);
  target->DragLeave();
  return hr;
}

HRESULT DropOnTarget(IDropTarget* target, IDataObject* data, DWORD keys, DWORD enterKeys, POINTL point,
                     DWORD* effect) {
  // Only the left and right button bits are carried over from the entry.
  keys |= enterKeys & (MK_LBUTTON | MK_RBUTTON);
  // Each call gets a fresh copy of the caller's effect, so the answers to DragEnter and DragOver
  // do not narrow what Drop is offered.
  DWORD probe = *effect;
  target->DragEnter(data, keys, point, &probe);
  probe = *effect;
  target->DragOver(keys, point, &probe);
  DWORD allowed = 0;
  const HRESULT hr = AllowedDropEffects(data, allowed);
  if (FAILED(hr)) {
    // The dragged items could not be asked what they allow: nothing is dropped.
    target->DragLeave();
    *effect = DROPEFFECT_NONE;
    return hr;
  }
  *effect &= allowed;
  TWaitCursor wait;
  return target->Drop(data, keys, point, effect);
}

TPTHoverMetrics SystemHoverMetrics() {
  TPTHoverMetrics m;
  UINT value = 0;
  // A failed call or a zero value keeps the default.
  if (SystemParametersInfoA(SPI_GETMOUSEHOVERTIME, 0, &value, 0) && value) m.time = value;
  if (SystemParametersInfoA(SPI_GETMOUSEHOVERWIDTH, 0, &value, 0) && value) m.width = static_cast<int>(value);
  if (SystemParametersInfoA(SPI_GETMOUSEHOVERHEIGHT, 0, &value, 0) && value) m.height = static_cast<int>(value);
  return m;
}

// The rectangle is lopsided: with width 2 and anchor x 100, x from 99 to 102 counts as inside.
bool InHoverRect(POINT anchor, POINT point, const TPTHoverMetrics& hover) {
  return point.x >= anchor.x - hover.width / 2 && point.x <= anchor.x + hover.width &&
         point.y >= anchor.y - hover.height / 2 && point.y <= anchor.y + hover.height;
}

void TPTDragScroller::Start(DWORD now) {
  lastScroll_ = now;
  anchorValid_ = false;
}

void TPTDragScroller::Step(POINT point, SIZE client, DWORD now, const Actions& actions) {
  // Unsigned subtraction keeps the interval right across the tick count's wrap; scrolling happens
  // at most once per interval.
  if (now - lastScroll_ > kScrollInterval) {
    int bar = -1, direction = 0;
    // The two bars are checked separately, so a corner scrolls both in one step. In a client 300
    // pixels wide, x below 26 scrolls left and x above 274 scrolls right.
    if (point.x < kSideMargin) {
      bar = SB_HORZ, direction = -1;
    } else if (point.x > client.cx - kSideMargin) {
      bar = SB_HORZ, direction = 1;
    }
    if (bar >= 0) {
      if (actions.scrollLine) actions.scrollLine(bar, direction);
      // Scrolling restarts the hover timer, so content moving under the pointer does not expand a
      // node.
      hoverStart_ = now;
    }
    bar = -1;
    if (point.y < kEdgeMargin) {
      bar = SB_VERT, direction = -1;
    } else if (point.y > client.cy - kEdgeMargin) {
      bar = SB_VERT, direction = 1;
    }
    if (bar >= 0) {
      if (actions.scrollLine) actions.scrollLine(bar, direction);
      hoverStart_ = now;
    }
    lastScroll_ = now;
  }
  // A node expands once the pointer has stayed in the rectangle longer than the hover time; the
  // anchor then moves and the timer restarts, so it does not expand again at once. Leaving the
  // rectangle re-anchors at the point.
  const bool inside = anchorValid_ && InHoverRect(anchor_, point, hover_);
  if (inside && now - hoverStart_ > hover_.time) {
    if (actions.expandAt) actions.expandAt(anchor_);
    anchor_ = point;
    hoverStart_ = now;
  } else if (!inside) {
    anchor_ = point;
    anchorValid_ = true;
    hoverStart_ = now;
  }
}

}  // namespace vantrel
