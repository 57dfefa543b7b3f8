#include "toolkit/application.h"

#include <windows.h>

#include "toolkit/forms.h"
#include "toolkit/syslibs.h"

namespace vantrel {

TApplication Application;

void TApplication::Initialize() { InitCommonControlsOnce(); }

void TApplication::SetMainForm(TForm* form) {
  if (!mainForm_) mainForm_ = form;
}

void TApplication::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  PostQuitMessage(ExitCode);
}

bool TApplication::HandleMessage() {
  MSG msg;
  if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
    terminated_ = true;
    return false;
  }
  // Tab, Enter and Escape work in our forms as in a dialog.
  HWND active = GetActiveWindow();
  char cls[32] = {};
  if (active) GetClassNameA(active, cls, sizeof cls);
  if (active && lstrcmpA(cls, "VantrelContainer") == 0 && IsDialogMessageA(active, &msg)) return true;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return true;
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (msg.message == WM_QUIT) return;
    if (!HandleMessage()) return;
  }
}

void TApplication::Run() {
  if (terminated_ || !mainForm_) return;
  mainForm_->Show();
  while (!terminated_ && HandleMessage()) {
  }
}

}  // namespace vantrel
