#include "support/safefolder.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "support/folders.h"
#include "support/pathstr.h"

namespace vantrel {

namespace {

// Full path, lower case, without a final backslash ("c:" for a drive root).
std::string Normalise(const std::string& path) {
  if (path.empty()) return {};
  char full[MAX_PATH * 2];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  std::string s = (n > 0 && n < sizeof full) ? std::string(full, n) : path;
  while (s.size() > 1 && s.back() == '\\') s.pop_back();
  CharLowerBuffA(&s[0], static_cast<DWORD>(s.size()));
  return s;
}

std::string ShellFolder(int csidl) {
  char buf[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathA(nullptr, csidl, nullptr, 0, buf)) ? std::string(buf) : std::string();
}

bool IsRoot(const std::string& s) {
  if (s.size() <= 2) return true;  // "", "c:", "\"
  if (s.rfind("\\\\", 0) == 0) {   // \\server\share is the root of a share
    const long slashes = static_cast<long>(std::count(s.begin() + 2, s.end(), '\\'));
    return slashes <= 1;
  }
  return false;
}

}  // namespace

bool IsProtectedFolder(const std::string& path) {
  const std::string p = Normalise(TrimSpacesAndReturns(path));
  if (IsRoot(p)) return true;
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  const std::vector<std::string> named = {
      GetWindowsFolder(),
      system,
      GetProgramFilesFolder(),
      ShellFolder(CSIDL_PROGRAM_FILES),
      ShellFolder(CSIDL_PROGRAM_FILES_COMMON),
      ShellFolder(CSIDL_PROFILE),
      ShellFolder(CSIDL_DESKTOPDIRECTORY),
      ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY),
      ShellFolder(CSIDL_PERSONAL),
      ShellFolder(CSIDL_COMMON_DOCUMENTS),
      ShellFolder(CSIDL_APPDATA),
      ShellFolder(CSIDL_LOCAL_APPDATA),
      ShellFolder(CSIDL_COMMON_APPDATA),
      ShellFolder(CSIDL_PROGRAMS),
      ShellFolder(CSIDL_COMMON_PROGRAMS),
      GetDesktopFolder(),
  };
  for (const std::string& folder : named) {
    const std::string f = Normalise(folder);
    if (f.empty()) continue;
    // The folder itself, or one of its parents (deleting C:\Users would take every profile).
    if (f == p || (f.size() > p.size() && f.compare(0, p.size(), p) == 0 && f[p.size()] == '\\')) return true;
  }
  return false;
}

}  // namespace vantrel
