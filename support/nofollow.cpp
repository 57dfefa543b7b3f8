#include "support/nofollow.h"

#include <string.h>

#include <cwchar>

#include "support/pathstr.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

// Declared here: older headers lack the extended disposition (Windows 10 1709 and later).
constexpr int kFileDispositionInfoEx = 21;
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A link at the place of a folder opened by path. Where the system opens links themselves the
// handle says so. Where it resolves them on open (Wine), the place's own attributes say so and
// the handle's final path is another; a mount point, shown the same way there, keeps its path.
bool LinkAtPlace(HANDLE h, const TObjectInfo& info, const std::wstring& path) {
  if (info.reparse()) return true;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         !SamePath(FinalPath(h), path);
}

// Where a path spelled below root.spelled really is: the root's final path and the same names.
bool ExpectedPath(const std::string& path, const TRemovalRoot& root, std::wstring& expected) {
  const std::size_t n = root.spelled.size();
  if (root.final.empty() || n == 0 || path.size() < n || _strnicmp(path.c_str(), root.spelled.c_str(), n) != 0)
    return false;
  if (path.size() > n && path[n] != '\\') return false;
  expected = root.final + ToWide(RemoveTrailingBackslash(path.c_str() + n));
  return true;
}

bool SetAttributesByHandle(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

}  // namespace

bool ObjectInfo(HANDLE h, TObjectInfo& info) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(h, &data)) return false;
  info.attributes = data.dwFileAttributes;
  info.links = data.nNumberOfLinks;
  return true;
}

std::wstring FinalPath(HANDLE h) {
  // Longer paths than this are none the installer writes or reads back.
  wchar_t buf[1024];
  const DWORD n = GetFinalPathNameByHandleW(h, buf, 1024, VOLUME_NAME_DOS);
  if (n == 0 || n >= 1024) return {};
  const wchar_t* path = buf;
  if (wcsncmp(buf, L"\\\\?\\UNC\\", 8) == 0) return L"\\" + std::wstring(buf + 7);
  if (wcsncmp(buf, L"\\\\?\\", 4) == 0) path += 4;
  return path;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool PathBelow(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty()) return false;
  const std::size_t head = folder.back() == L'\\' ? folder.size() : folder.size() + 1;
  if (path.size() <= head || path[head - 1] != L'\\') return false;
  return CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

THandle OpenNoFollow(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD attributes,
                     const SECURITY_ATTRIBUTES* security) {
  // Backup semantics: folders open too (the privilege it could use is not enabled by default).
  return THandle(CreateFileW(path.c_str(), access, share, const_cast<SECURITY_ATTRIBUTES*>(security), disposition,
                             attributes | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

THandle OpenHeldFolder(const std::wstring& path) {
  // Listing access takes part in the sharing checks; without delete sharing no one can rename it.
  THandle h = OpenNoFollow(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE);
  TObjectInfo info;
  if (!h || !ObjectInfo(h.get(), info) || !info.directory() || LinkAtPlace(h.get(), info, path)) return {};
  return h;
}

bool DeleteByHandle(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

const char* RemoveResultText(TRemoveResult result) {
  switch (result) {
    case TRemoveResult::Removed:
      return "removed";
    case TRemoveResult::Gone:
      return "already gone";
    case TRemoveResult::LinkRemoved:
      return "a link stood there; the link was removed, not what it points to";
    case TRemoveResult::RefusedLink:
      return "not removed, a link stands there or on the way";
    case TRemoveResult::Failed:
      break;
  }
  return "not removed";
}

TRemovalRoot OpenRemovalRoot(const std::string& folder, bool allowLink) {
  TRemovalRoot root;
  root.spelled = RemoveTrailingBackslash(folder);
  const std::wstring path = ToWide(root.spelled);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  THandle h = allowLink ? THandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr))
                        : OpenNoFollow(path, FILE_READ_ATTRIBUTES, share);
  TObjectInfo info;
  if (!h || !ObjectInfo(h.get(), info) || !info.directory()) return root;
  if (!allowLink && LinkAtPlace(h.get(), info, path)) return root;
  root.final = FinalPath(h.get());
  return root;
}

namespace {

TRemoveResult RemoveFileAt(const std::wstring& expected) {
  THandle h = OpenNoFollow(expected, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!h) return Missing(GetLastError()) ? TRemoveResult::Gone : TRemoveResult::Failed;
  TObjectInfo info;
  if (!ObjectInfo(h.get(), info)) return TRemoveResult::Failed;
  const bool inPlace = SamePath(FinalPath(h.get()), expected);
  if (info.reparse()) {
    // The link itself was opened: deleting it leaves its target alone.
    if (!inPlace) return TRemoveResult::RefusedLink;
    return DeleteByHandle(h.get()) ? TRemoveResult::LinkRemoved : TRemoveResult::Failed;
  }
  // Opened somewhere else: a link at the name or on the way. Its target is not ours.
  if (!inPlace) return TRemoveResult::RefusedLink;
  if (info.directory()) return TRemoveResult::Failed;
  if (info.attributes & FILE_ATTRIBUTE_READONLY) {
    if (info.links > 1) {
      // The attribute belongs to every name of the file; only a deletion that ignores it may go.
      struct {
        DWORD flags;
      } ex{kDispositionDelete | kDispositionIgnoreReadOnly};
      return SetFileInformationByHandle(h.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx), &ex,
                                        sizeof ex)
                 ? TRemoveResult::Removed
                 : TRemoveResult::Failed;
    }
    if (!SetAttributesByHandle(h.get(), info.attributes & ~FILE_ATTRIBUTE_READONLY)) return TRemoveResult::Failed;
    if (!DeleteByHandle(h.get())) {
      SetAttributesByHandle(h.get(), info.attributes);
      return TRemoveResult::Failed;
    }
    return TRemoveResult::Removed;
  }
  return DeleteByHandle(h.get()) ? TRemoveResult::Removed : TRemoveResult::Failed;
}

TRemoveResult RemoveFolderAt(const std::wstring& expected) {
  TRemoveResult result = TRemoveResult::Removed;
  {
    THandle h = OpenNoFollow(expected, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!h) return Missing(GetLastError()) ? TRemoveResult::Gone : TRemoveResult::Failed;
    TObjectInfo info;
    if (!ObjectInfo(h.get(), info)) return TRemoveResult::Failed;
    const bool inPlace = SamePath(FinalPath(h.get()), expected);
    if (info.reparse()) {
      if (!inPlace) return TRemoveResult::RefusedLink;
      return DeleteByHandle(h.get()) ? TRemoveResult::LinkRemoved : TRemoveResult::Failed;
    }
    if (!inPlace) return TRemoveResult::RefusedLink;
    if (!info.directory()) return TRemoveResult::Failed;
    // Refused at once for a folder that is not empty.
    if (!DeleteByHandle(h.get())) return TRemoveResult::Failed;
  }
  // Deleted as the last handle closed, unless another program still holds it.
  if (GetFileAttributesW(expected.c_str()) != INVALID_FILE_ATTRIBUTES) result = TRemoveResult::Failed;
  return result;
}

// Everything below first: real folders are entered, links and files removed as they are.
TRemoveResult RemoveTreeAt(const std::wstring& expected) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((expected + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = expected + L"\\" + name;
      const DWORD a = data.dwFileAttributes;
      if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveTreeAt(child);
      else if (a & FILE_ATTRIBUTE_DIRECTORY)
        RemoveFolderAt(child);
      else
        RemoveFileAt(child);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return RemoveFolderAt(expected);
}

}  // namespace

TRemoveResult RemoveFileNoFollow(const std::string& path, const TRemovalRoot& root) {
  std::wstring expected;
  if (!ExpectedPath(path, root, expected) || SamePath(expected, root.final)) return TRemoveResult::Failed;
  return RemoveFileAt(expected);
}

TRemoveResult RemoveFolderNoFollow(const std::string& path, const TRemovalRoot& root) {
  std::wstring expected;
  if (!ExpectedPath(path, root, expected)) return TRemoveResult::Failed;
  return RemoveFolderAt(expected);
}

TRemoveResult RemoveTreeNoFollow(const std::string& path, const TRemovalRoot& root) {
  std::wstring expected;
  if (!ExpectedPath(path, root, expected)) return TRemoveResult::Failed;
  // The folder itself first as RemoveFolderAt would judge it: a link there is not entered.
  const TRemoveResult self = RemoveFolderAt(expected);
  if (self != TRemoveResult::Failed) return self;
  return RemoveTreeAt(expected);
}

}  // namespace vantrel
