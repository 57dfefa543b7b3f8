/*
 * Chooses how a program is started at the end of an install, using whether the process token is
 * elevated. RunProgramAsUser asks an ILaunchPlatform, whose system implementation forwards to
 * ProcessElevated, a plain ShellExecuteA, or ShellExecuteThroughDesktop. The desktop route sets up
 * COM for the call and walks from the shell window list to the desktop's folder view and its
 * Application object. It then passes the path as a BSTR with SW_SHOWNORMAL. A failure at any step
 * of that walk gives false, not an exception.
 */
#include "support/userlaunch.h"

#include <windows.h>
#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>

#include "support/comptr.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

// COM for the calling thread, when it has none yet; the wizard's thread already has OLE.
class ComScope {
 public:
  // SUCCEEDED also counts S_FALSE, which means COM was already initialised in this model; that
  // still takes a reference, so owned_ is true and the CoUninitialize balances it.
  // RPC_E_CHANGED_MODE (another model) fails, and nothing is undone.
  ComScope() : owned_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool owned_;
};

// Owns one BSTR copied from a wide string and frees it on destruction; SysAllocString copies up to
// the first null character.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : s_(SysAllocString(text.c_str())) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

class SystemPlatform final : public ILaunchPlatform {
 public:
  bool Elevated() override { return ProcessElevated(); }
  bool StartPlain(const std::string& path) override {
    // ShellExecuteA returns a pseudo-HINSTANCE; values above 32 mean success and the rest are
    // error codes, hence the cast and comparison.
    return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOW)) > 32;
  }
  bool StartThroughDesktopShell(const std::string& path) override { return ShellExecuteThroughDesktop(path); }
};

// The desktop's folder view, reached from its shell window: its Application is the shell's
// automation object, which runs in the desktop's (the user's) process.
ComPtr<IShellDispatch2> DesktopShellDispatch() {
  // The shell window list lives in the shell's own process, so it is asked for out of process;
  // with no shell running this fails and nothing is started.
  ComPtr<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows, windows.putVoid())))
    return {};
  VARIANT desktop;
  VariantInit(&desktop);
  desktop.vt = VT_I4;
  desktop.lVal = CSIDL_DESKTOP;
  VARIANT none;
  VariantInit(&none);
  long hwnd = 0;
  ComPtr<IDispatch> found;
  // S_FALSE means no desktop window was found, which FAILED would let through, so only S_OK is
  // accepted; SWFO_NEEDDISPATCH asks for the window's IDispatch in found.
  if (windows->FindWindowSW(&desktop, &none, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, found.put()) != S_OK || !found)
    return {};
  ComPtr<IServiceProvider> services;
  ComPtr<IShellBrowser> browser;
  ComPtr<IShellView> view;
  ComPtr<IDispatch> background;
  ComPtr<IShellFolderViewDual> folderView;
  ComPtr<IDispatch> application;
  ComPtr<IShellDispatch2> shell;
  // Each interface comes from the one before it: service provider, top-level browser, active view,
  // view background, folder view, Application, IShellDispatch2. The chain stops at the first
  // failure or null pointer and returns an empty pointer.
  if (FAILED(found->QueryInterface(IID_IServiceProvider, services.putVoid())) ||
      FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid())) ||
      FAILED(browser->QueryActiveShellView(view.put())) || !view ||
      FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.putVoid())) || !background ||
      FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.putVoid())) ||
      FAILED(folderView->get_Application(application.put())) || !application ||
      FAILED(application->QueryInterface(IID_IShellDispatch2, shell.putVoid())))
    return {};
  return shell;
}

}  // namespace

ILaunchPlatform& SystemLaunchPlatform() {
  static SystemPlatform platform;
  return platform;
}

TLaunch RunProgramAsUser(const std::string& path, ILaunchPlatform& platform) {
  // The platform is asked once about elevation; a non-elevated process never tries the desktop
  // route, and an elevated one never falls back to the plain start.
  if (!platform.Elevated()) return platform.StartPlain(path) ? TLaunch::Started : TLaunch::Failed;
  // Never the plain start here: it would run the program with the administrator's rights.
  return platform.StartThroughDesktopShell(path) ? TLaunch::Started : TLaunch::NotAsDesktopUser;
}

bool ProcessElevated() {
  HANDLE token = nullptr;
  // False when the token cannot be opened or queried, so an unknown state takes the plain start
  // path in RunProgramAsUser.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
  CloseHandle(token);
  return known && elevation.TokenIsElevated != 0;
}

bool ShellExecuteThroughDesktop(const std::string& path) {
  // Declared first so that it is destroyed last: shell and file are released before CoUninitialize
  // can run.
  const ComScope com;
  const ComPtr<IShellDispatch2> shell = DesktopShellDispatch();
  if (!shell) return false;
  const Bstr file(ToWide(path));
  // none stays VT_EMPTY for the optional arguments, directory and operation, which ShellExecute
  // treats as not given.
  VARIANT none, show;
  VariantInit(&none);
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  return SUCCEEDED(shell->ShellExecute(file.get(), none, none, none, show));
}

}  // namespace vantrel
