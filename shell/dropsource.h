// The drop source of a drag started from a shell control with one mouse button.
#pragma once
#include <windows.h>
#include <oleidl.h>

#include "shell/comobject.h"

namespace vantrel {

class TDropSource_shlvtv : public TPTComObject<IDropSource, &IID_IDropSource> {
 public:
  // button: MK_LBUTTON, MK_RBUTTON or MK_MBUTTON, the button that drags. First reference for the
  // caller.
  static IDropSource* Create(DWORD button);

  // Cancelled by Escape or by any other mouse button; dropped when the drag button comes up.
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;

 private:
  explicit TDropSource_shlvtv(DWORD button) : button_(button) {}
  DWORD button_;
};

}  // namespace vantrel
