#include "support/fileaside.h"

#include <vector>

#include "support/nofollow.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

std::string Parent(const std::string& path) {
  const std::size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Opens the file at path itself for moving it: no link (the system may resolve one on open, so
// the handle's final path must be the path asked for), nothing that is not a plain file.
THandle OpenToMove(const std::string& path, DWORD& error) {
  const std::wstring wide = ToWide(path);
  THandle h = OpenNoFollow(wide, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!h) {
    error = GetLastError();
    return h;
  }
  TObjectInfo info;
  if (!ObjectInfo(h.get(), info) || info.reparse() || info.directory() || !SamePath(FinalPath(h.get()), wide)) {
    error = ERROR_ACCESS_DENIED;  // a link or a folder stands there: never moved
    return THandle();
  }
  return h;
}

// Renames the very object of h, wherever its name leads meanwhile; never over an existing file.
bool RenameByHandle(HANDLE h, const std::string& to, DWORD& error) {
  const std::wstring target = L"\\??\\" + ToWide(to);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(info->FileName, target.size());
  if (SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) return true;
  error = GetLastError();
  return false;
}

}  // namespace

bool MoveFileAside(const std::string& path, const std::string& aside, DWORD& error) {
  error = ERROR_SUCCESS;
  const THandle h = OpenToMove(path, error);
  // The move stays on the volume: a rename, never a copy, so a backup never doubles the space an
  // upgrade needs.
  return h && RenameByHandle(h.get(), aside, error);
}

bool MoveFileBack(const std::string& aside, const std::string& path) {
  DWORD error = 0;
  const THandle h = OpenToMove(aside, error);
  return h && RenameByHandle(h.get(), path, error);
}

bool PathExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return true;
  const DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_INVALID_NAME;
}

bool IsDevice(const std::string& path) {
  const THandle h(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return false;
  const DWORD type = GetFileType(h.get());
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool MoveFileBackInto(const std::string& aside, const std::string& path) {
  if (MoveFileBack(aside, path)) return true;
  // The folder it came from was removed meanwhile (emptied by the run): made again, then the move.
  std::string parent = Parent(path);
  std::vector<std::string> missing;
  for (; !parent.empty() && !PathExists(parent); parent = Parent(parent)) missing.push_back(parent);
  if (missing.empty()) return false;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (!CreateDirectoryA(it->c_str(), nullptr)) return false;
  return MoveFileBack(aside, path);
}

bool RemoveOwnFile(const std::string& path) {
  const TRemoveResult r = RemoveFileNoFollow(path, OpenRemovalRoot(Parent(path)));
  return r == TRemoveResult::Removed || r == TRemoveResult::Gone || r == TRemoveResult::LinkRemoved;
}

bool RemoveEmptyFolder(const std::string& path) {
  const TRemoveResult r = RemoveFolderNoFollow(path, OpenRemovalRoot(path));
  return r == TRemoveResult::Removed || r == TRemoveResult::Gone || r == TRemoveResult::LinkRemoved;
}

bool ReplaceAtRestart(const std::string& staged, const std::string& target) {
  return MoveFileExA(staged.c_str(), target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace vantrel
