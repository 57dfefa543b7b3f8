/*
 * Decides each step of a drag started with one mouse button and leaves the cursors to the system.
 */
#include "shell/dropsource.h"

namespace vantrel {

IDropSource* TDropSource_shlvtv::Create(DWORD button) {
  return FirstReference<IDropSource>(new TDropSource_shlvtv(button));
}

HRESULT TDropSource_shlvtv::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  const DWORD buttons = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON;
  // With button_ MK_LBUTTON and keyState MK_LBUTTON | MK_RBUTTON, the right-button bit remains
  // after masking, so the drag is cancelled.
  if (escapePressed || (keyState & (buttons & ~button_))) return DRAGDROP_S_CANCEL;
  return (keyState & button_) ? S_OK : DRAGDROP_S_DROP;
}

HRESULT TDropSource_shlvtv::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

}  // namespace vantrel
