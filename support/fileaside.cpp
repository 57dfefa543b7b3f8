#include "support/fileaside.h"

namespace vantrel {

bool MoveFileAside(const std::string& path, const std::string& aside, DWORD& error) {
  // No copy across volumes: a move that would copy fails instead, so a backup never doubles the
  // space an upgrade needs, and a write-through move is on the disk before the new copy is begun.
  if (MoveFileExA(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    error = ERROR_SUCCESS;
    return true;
  }
  error = GetLastError();
  return false;
}

bool MoveFileBack(const std::string& aside, const std::string& path) {
  return MoveFileExA(aside.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool PathExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return true;
  const DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_INVALID_NAME;
}

bool RemoveFileNoFollow(const std::string& path) {
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return !PathExists(path);
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  // A link to a folder is removed as a folder; the link goes, its target stays.
  const bool done = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str());
  return done || !PathExists(path);
}

bool RemoveEmptyFolder(const std::string& path) {
  return RemoveDirectoryA(path.c_str()) || !PathExists(path);
}

bool ReplaceAtRestart(const std::string& staged, const std::string& target) {
  return MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace vantrel
