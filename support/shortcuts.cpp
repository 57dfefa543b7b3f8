#include "support/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "support/comptr.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

// COM for the calling thread, for the length of one call. A thread that already runs COM in
// another apartment model refuses the initialisation; it must then not be uninitialised either.
// The multithreaded apartment needs no hidden window (an unattended run makes none); the shell
// link object works in either.
struct ComScope {
  ComScope() : initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (initialised) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  const bool initialised;
};

}  // namespace

void CreateShortcut(const std::string& target, const std::string& arguments, const std::string& description,
                    const std::string& workingFolder, const std::string& shortcutFile) {
  ComScope com;
  ComPtr<IUnknown> object;
  ComPtr<IShellLinkA> link;
  ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.putVoid())) ||
      FAILED(object->QueryInterface(IID_IShellLinkA, link.putVoid())) ||
      FAILED(object->QueryInterface(IID_IPersistFile, file.putVoid())))
    throw ShortcutError("The shell link object is not available");
  link->SetPath(target.c_str());
  link->SetArguments(arguments.c_str());
  link->SetDescription(description.c_str());
  link->SetWorkingDirectory(workingFolder.c_str());
  file->Save(ToWide(shortcutFile).c_str(), TRUE);
}

void RunProgram(const std::string& path) {
  ShellExecuteA(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOW);
}

void ShowErrorMessage(const std::string& message) {
  MessageBoxA(GetActiveWindow(), message.c_str(), "Error", MB_OK | MB_ICONERROR);
}

}  // namespace vantrel
