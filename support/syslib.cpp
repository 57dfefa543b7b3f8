#include "support/syslib.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace vantrel {

std::string SystemFolderFile(const char* name) {
  char dir[MAX_PATH];
  const UINT n = GetSystemDirectoryA(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::string path(dir, n);
  if (path.back() != '\\') path += '\\';
  return path + name;
}

SystemLibrary LoadSystemLibrary(const char* name, DWORD flags) {
  // The search flag keeps side-by-side redirection (the manifest's common controls) working; systems
  // that predate it reject the flag, and then the full path stands in.
  if (HMODULE h = LoadLibraryExA(name, nullptr, flags | LOAD_LIBRARY_SEARCH_SYSTEM32)) return SystemLibrary(h);
  if (GetLastError() != ERROR_INVALID_PARAMETER) return SystemLibrary();
  const std::string path = SystemFolderFile(name);
  if (path.empty()) return SystemLibrary();
  return SystemLibrary(LoadLibraryExA(path.c_str(), nullptr, flags | LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace vantrel
