// System libraries the program must not import statically are loaded from the system folder only,
// never from the program's own folder (which may be a downloads folder holding planted DLLs).
#pragma once
#include <windows.h>

namespace vantrel {

// First thing at start: restrict the process's DLL search to the system folder where the system allows it.
void RestrictDllSearch();

// Loads a library by name from the system folder (or the side-by-side store the manifest selects),
// kept for the life of the process; null when it is not there.
HMODULE SystemModule(const char* name);

// Resolves a function of a system library, or null.
template <typename Fn>
Fn SystemProc(const char* library, const char* function) {
  HMODULE m = SystemModule(library);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, function))) : nullptr;
}

// Registers the common control classes (progress bar, tree view, ...); true when available.
bool InitCommonControlsOnce();

}  // namespace vantrel
