/*
 * Runs the program's one message loop. Run shows the main form and pumps through HandleMessage
 * until Terminate posts the quit message or GetMessageA returns it. HandleMessage gives active
 * container windows dialog-style keyboard handling before normal dispatch. HandleException turns
 * an escaped exception into a single error box, exit code 1 and termination.
 */
#include "toolkit/application.h"

#include <windows.h>

#include "toolkit/forms.h"
#include "toolkit/syslibs.h"

namespace vantrel {

TApplication Application;

void TApplication::Initialize() { InitCommonControlsOnce(); }

void TApplication::SetMainForm(TForm* form) {
  // Only the first form registered is kept.
  if (!mainForm_) mainForm_ = form;
}

void TApplication::Terminate() {
  // The quit message is posted only once, however often Terminate is called.
  if (terminated_) return;
  terminated_ = true;
  PostQuitMessage(ExitCode);
}

bool TApplication::HandleMessage() {
  MSG msg;
  // GetMessageA returns zero for WM_QUIT and -1 on failure; both end the loop.
  if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
    terminated_ = true;
    return false;
  }
  // Tab, Enter and Escape work in our forms as in a dialog.
  HWND active = GetActiveWindow();
  char cls[32] = {};
  if (active) GetClassNameA(active, cls, sizeof cls);
  // IsDialogMessageA consumes the message when it handles Tab, Enter or Escape, so that message is
  // not dispatched again.
  if (active && lstrcmpA(cls, "VantrelContainer") == 0 && IsDialogMessageA(active, &msg)) return true;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return true;
}

void TApplication::ProcessMessages() {
  MSG msg;
  // The message is only peeked, so HandleMessage can remove it. A pending WM_QUIT is left in the
  // queue for Run's loop.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (msg.message == WM_QUIT) return;
    if (!HandleMessage()) return;
  }
}

void TApplication::HandleException(std::exception_ptr error) {
  std::string text = "An unexpected error ended the program.";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  if (handlingError_) return;  // a message pumped by the box below failed too: one box is enough
  handlingError_ = true;
  MessageBoxA(GetActiveWindow(), text.c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
  ExitCode = 1;
  Terminate();
}

void TApplication::Run() {
  if (terminated_ || !mainForm_) return;
  mainForm_->Show();
  while (!terminated_ && HandleMessage()) {
  }
}

}  // namespace vantrel
