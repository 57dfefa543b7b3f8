// The tree's side of OLE drag and drop: its registered drop target, the calls that hand a drag to
// the shell's own drop target of a node, and the auto-scroll and hover-expand steps of a drag.
#pragma once
#include <windows.h>
#include <oleidl.h>

#include <functional>

#include "shell/comobject.h"

namespace vantrel {

// What receives the drop target's calls (the tree).
class TPTDropTargetOwner {
 public:
  virtual HRESULT DoDragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DoDragOver(DWORD keys, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DoDragLeave() = 0;
  virtual HRESULT DoDrop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;

 protected:
  ~TPTDropTargetOwner() = default;
};

// Forwards every call to its owner. OLE may keep a reference after the window revoked it, so the
// owner detaches before it goes; a detached target accepts nothing.
class TDropTarget_shtv : public TPTComObject<IDropTarget, &IID_IDropTarget> {
 public:
  static IDropTarget* Create(TPTDropTargetOwner* owner);
  static void Detach(IDropTarget* target);

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

 private:
  explicit TDropTarget_shtv(TPTDropTargetOwner* owner) : owner_(owner) {}
  TPTDropTargetOwner* owner_;
};

// A window's registration of a drop target: registered by Register, revoked and released by
// Revoke and by destruction.
class TPTDropRegistration {
 public:
  TPTDropRegistration() = default;
  TPTDropRegistration(const TPTDropRegistration&) = delete;
  TPTDropRegistration& operator=(const TPTDropRegistration&) = delete;
  ~TPTDropRegistration() { Revoke(); }

  // Makes a target for owner and registers it for window; false (nothing kept) on failure.
  bool Register(HWND window, TPTDropTargetOwner* owner);
  void Revoke();
  bool Registered() const { return target_ != nullptr; }
  HWND Window() const { return window_; }

 private:
  HWND window_ = nullptr;
  IDropTarget* target_ = nullptr;
};

// The effect the shell's drop target of a node would give while something is dragged over it:
// DragEnter (and DragOver when over is true) followed by DragLeave. The answer of the last
// DragEnter or DragOver is returned.
HRESULT ProbeDropTarget(IDropTarget* target, IDataObject* data, DWORD keys, POINTL point, DWORD* effect, bool over);

// Drops on a node's shell drop target. enterKeys: the key state seen when the drag entered the
// tree, whose mouse-button bits tell the target which button dragged (it is up by now). The effect
// is cut to what the dragged items allow; the target's Drop runs under the hourglass cursor.
HRESULT DropOnTarget(IDropTarget* target, IDataObject* data, DWORD keys, DWORD enterKeys, POINTL point,
                     DWORD* effect);

// Hover time and rectangle of the system (400 ms, 2 x 2 pixels when it gives none).
struct TPTHoverMetrics {
  DWORD time = 400;
  int width = 2;
  int height = 2;
};
TPTHoverMetrics SystemHoverMetrics();

// True when point lies in the hover rectangle around anchor: x - w/2 .. x + w, y - h/2 .. y + h.
bool InHoverRect(POINT anchor, POINT point, const TPTHoverMetrics& hover);

// Auto-scroll at the edges and hover-expand while something is dragged over a window.
class TPTDragScroller {
 public:
  static constexpr DWORD kScrollInterval = 100;
  static constexpr int kSideMargin = 26;
  static constexpr int kEdgeMargin = 20;

  struct Actions {
    // Scrolls one line (bar SB_HORZ or SB_VERT, direction -1 or +1) when that bar's range is larger
    // than its page.
    std::function<void(int bar, int direction)> scrollLine;
    // Expands the node at the point; the caller handles its own errors.
    std::function<void(POINT point)> expandAt;
  };

  explicit TPTDragScroller(TPTHoverMetrics hover = SystemHoverMetrics()) : hover_(hover) {}
  // The drag entered: the scroll clock starts and the hover anchor is forgotten.
  void Start(DWORD now);
  // One step with the pointer at point (client coordinates) in a client area of size.
  void Step(POINT point, SIZE client, DWORD now, const Actions& actions);

  bool AnchorValid() const { return anchorValid_; }
  POINT Anchor() const { return anchor_; }

 private:
  TPTHoverMetrics hover_;
  DWORD lastScroll_ = 0;
  bool anchorValid_ = false;
  POINT anchor_{};
  DWORD hoverStart_ = 0;
};

}  // namespace vantrel
