#include "toolkit/syslibs.h"

#include <commctrl.h>

#include "support/syslib.h"

namespace vantrel {

namespace {
constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
}

void RestrictDllSearch() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault) setDefault(kSearchSystem32);
  // Also take the current folder out of the search where that call exists.
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCSTR);
  auto setDllDirectory =
      reinterpret_cast<SetDllDirectoryFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (setDllDirectory) setDllDirectory("");
}

HMODULE SystemModule(const char* name) {
  // Each call adds a reference that is never dropped: these libraries stay for the process's life.
  return LoadSystemLibrary(name).release();
}

bool InitCommonControlsOnce() {
  static int done = 0;  // 0 not tried, 1 ok, 2 failed
  if (done == 0) {
    using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init = SystemProc<InitFn>("comctl32.dll", "InitCommonControlsEx");
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    done = (init && init(&icc)) ? 1 : 2;
  }
  return done == 1;
}

}  // namespace vantrel
