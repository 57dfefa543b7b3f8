/*
 * Builds top-level forms as hidden popup windows whose outer size is grown so the client area
 * matches the request, centred on the work area. ShowModal disables the main form when another
 * form is shown, then pumps messages through Application.HandleMessage until something sets a
 * result, the application terminates or the pump fails. During that loop Close only records Cancel
 * instead of hiding. WM_COMMAND without a control routes Enter and Escape to DefaultButton and
 * CancelButton, and WM_CLOSE asks OnCloseQuery before closing.
 */
#include "toolkit/forms.h"

#include "toolkit/application.h"

namespace vantrel {

TForm::TForm(const std::string& caption, int clientWidth, int clientHeight, bool systemMenu) {
  const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN | (systemMenu ? WS_SYSMENU : 0);
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
  RECT r{0, 0, clientWidth, clientHeight};
  // The frame and caption push r.left and r.top negative, so the outer width and height are
  // r.right - r.left and r.bottom - r.top.
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  CreateHandle(nullptr, ContainerClass(), caption, style, exStyle, 0, 0, r.right - r.left, r.bottom - r.top);
  Center();
}

TForm::~TForm() = default;

void TForm::Center() {
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  SetBounds(work.left + (work.right - work.left - width_) / 2, work.top + (work.bottom - work.top - height_) / 2,
            width_, height_);
}

void TForm::Show() {
  if (OnShow) OnShow();
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  // Keyboard focus to the first control that takes it.
  if (HWND first = GetNextDlgTabItem(hwnd_, nullptr, FALSE)) ::SetFocus(first);
}

void TForm::Close() {
  if (OnClose) OnClose();
  if (inModal_) {
    // A result already set by a button is kept; otherwise Cancel is stored, and the modal loop
    // sees it and ends.
    if (modalResult_ == TModalResult::None) modalResult_ = TModalResult::Cancel;
    return;
  }
  ShowWindow(hwnd_, SW_HIDE);
  if (Application.MainForm() == this) Application.Terminate();
}

TModalResult TForm::ShowModal() {
  // The main form shown modally has no owner to disable.
  TForm* owner = Application.MainForm() != this ? Application.MainForm() : nullptr;
  const bool ownerWasEnabled = owner && owner->Enabled();
  if (owner) EnableWindow(owner->Handle(), FALSE);
  modalResult_ = TModalResult::None;
  inModal_ = true;
  Show();
  while (modalResult_ == TModalResult::None && !Application.Terminated()) {
    if (!Application.HandleMessage()) break;
  }
  inModal_ = false;
  // The owner is re-enabled only if it was enabled before, so a nested modal form leaves it
  // disabled for the outer one.
  if (owner && ownerWasEnabled) EnableWindow(owner->Handle(), TRUE);
  ShowWindow(hwnd_, SW_HIDE);
  if (owner) SetActiveWindow(owner->Handle());
  return modalResult_;
}

LRESULT TForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // Enter and Escape arrive from the dialog keyboard handling without a control.
      if (lp == 0 && LOWORD(wp) == IDOK && DefaultButton) {
        DefaultButton->Click();
        return 0;
      }
      if (lp == 0 && LOWORD(wp) == IDCANCEL && CancelButton) {
        CancelButton->Click();
        return 0;
      }
      break;
    case WM_CLOSE:
      if (!OnCloseQuery || OnCloseQuery()) Close();
      return 0;
    default:
      break;
  }
  return TWinControl::HandleMessage(msg, wp, lp);
}

}  // namespace vantrel
