// Entry point of the setup program: installer when started plainly, uninstaller with "-ui KEY";
// with "/S" either one runs unattended and builds no window at all.
#include <windows.h>
#include <ole2.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/choosedir.h"
#include "app/installcontroller.h"
#include "app/mainunit.h"
#include "app/silentrun.h"
#include "shell/shellsystem.h"
#include "support/installlock.h"
#include "support/largefile.h"
#include "toolkit/application.h"
#include "toolkit/syslibs.h"
#include "toolkit/thread.h"

using namespace vantrel;

namespace {

// Shows "Another installation is in progress." until the lock is free; false when the user
// closed the window instead of waiting.
bool WaitForLockInWindow(TInstallLock& lock) {
  const int width = 380, height = 110;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;  // its close box destroys it, which ends the wait
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = "VantrelWait";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(WS_EX_APPWINDOW, "VantrelWait", "Vantrel", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                                width, height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!window) return lock.TryAcquire(INFINITE);
  HWND label = CreateWindowExA(0, "STATIC", "Another installation is in progress.", WS_CHILD | WS_VISIBLE | SS_CENTER,
                               10, 25, width - 30, 20, window, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (label) SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  ShowWindow(window, SW_SHOW);
  HANDLE mutex = lock.Handle();
  for (;;) {
    const DWORD r = MsgWaitForMultipleObjects(1, &mutex, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) {
      lock.Acquired();
      break;
    }
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        DestroyWindow(window);
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (!IsWindow(window)) return false;
  }
  DestroyWindow(window);
  return true;
}

int RunWizard(TInstallController& controller) {
  Application.Initialize();
  Application.SetTitle("Vantrel");
  int exitCode = 0;
  {
    Tmainform form(controller);
    // The chooser's shell tree needs OLE on this thread; its shell objects go before OLE does.
    const bool ole = SUCCEEDED(OleInitialize(nullptr));
    {
      std::unique_ptr<Tdir> chooser;
      if (!Application.Terminated()) chooser = std::make_unique<Tdir>();
      Application.Run();
      // The form's own outcome, or that of an error that ended the program from a handler.
      exitCode = form.ExitCode() != kExitOk ? form.ExitCode() : Application.ExitCode;
    }
    ShutdownShellUtils();
    if (ole) OleUninitialize();
    form.StopEngine();
  }
  return exitCode;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  bool silent = false;
  try {
    // Before anything else can load a library: never from the program's own folder.
    RestrictDllSearch();
    LargeFileStartup();
    std::vector<std::string> args(__argv, __argv + __argc);
    const TStartOptions options = ParseCommandLine(args, GetCommandLineA());
    silent = options.silent;
    TThread::InitMainThread(!silent);
    TInstallController controller(options);
    // One installation at a time: unattended runs end at once, the wizard waits in view.
    TInstallLock lock;
    if (!lock.TryAcquire(0) && (silent || !WaitForLockInWindow(lock))) {
      controller.Log().Line("Refused: Another installation is in progress.");
      const int code = silent ? kExitAnotherInstall : kExitCancelled;
      controller.LogResult(code);
      return code;
    }
    const int exitCode = silent ? TSilentRun(controller).Run() : RunWizard(controller);
    controller.LogResult(exitCode);
    return exitCode;
  } catch (const std::exception& e) {
    // Out of memory or a failure below us: end with its message, never with a crash.
    if (!silent) MessageBoxA(nullptr, e.what(), "Vantrel", MB_OK | MB_ICONERROR);
  } catch (...) {
    if (!silent) MessageBoxA(nullptr, "An unexpected error ended the program.", "Vantrel", MB_OK | MB_ICONERROR);
  }
  return kExitFatal;
}
