#include "support/paths.h"

#include <windows.h>

namespace vantrel {

bool DirectoryExists(const std::string& path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::string& path) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(path.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RealFileExists(const std::string& path) { return FileExists(path) && !IsReservedDeviceName(path); }

bool ForceFolder(const std::string& path) {
  const long p = LastPos("\\", path);
  if (p > 0) {
    const std::string parent = LeftChars(path, p - 1);
    if (!DirectoryExists(parent)) ForceFolder(parent);
  }
  if (DirectoryExists(path)) return true;
  const bool ok = CreateDirectoryA(path.c_str(), nullptr) != 0;
  SetLastError(0);
  return ok;
}

}  // namespace vantrel
