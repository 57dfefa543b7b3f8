/*
 * Answers existence questions for folders and files through ANSI Win32 calls. It creates a folder
 * chain by recursing to each missing parent before calling CreateDirectoryA. It also orders, tests
 * and hashes backslash paths, where depth means the number of backslashes and containment and keys
 * ignore letter case.
 */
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
  // LastPos is 1-based. For C:\A\B it gives 5, so the parent is the first 4 characters, C:\A.
  const long p = LastPos("\\", path);
  if (p > 0) {
    const std::string parent = LeftChars(path, p - 1);
    if (!DirectoryExists(parent)) ForceFolder(parent);
  }
  if (DirectoryExists(path)) return true;
  const bool ok = CreateDirectoryA(path.c_str(), nullptr) != 0;
  // The last-error code is cleared on success and failure alike. The outcome comes only from the
  // return value, and the recursive call's result is not checked.
  SetLastError(0);
  return ok;
}

}  // namespace vantrel

namespace vantrel {

namespace {

int Depth(const std::string& path) {
  int n = 0;
  for (const char c : path) n += c == '\\';
  return n;
}

}  // namespace

std::vector<std::string> DeepestFirst(const std::vector<std::string>& paths) {
  int deepest = 0;
  for (const std::string& p : paths) deepest = Depth(p) > deepest ? Depth(p) : deepest;
  std::vector<std::string> ordered;
  ordered.reserve(paths.size());
  // One pass per depth, from the deepest down, keeps paths of equal depth in their input order.
  // Duplicates are kept.
  for (int d = deepest; d >= 0; --d)
    for (const std::string& p : paths)
      if (Depth(p) == d) ordered.push_back(p);
  return ordered;
}

bool PathInside(const std::string& path, const std::string& folder) {
  const std::size_t n = folder.size();
  return path.size() > n + 1 && path[n] == '\\' &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.data(), static_cast<int>(n), folder.data(),
                        static_cast<int>(n)) == CSTR_EQUAL;
}

std::uint32_t PathKey(const std::string& path) {
  std::string lower = path;
  if (!lower.empty()) CharLowerBuffA(&lower[0], static_cast<DWORD>(lower.size()));
  // This is 32-bit FNV-1a over the lowercased bytes. Different paths can share a key, so equal
  // keys only mark candidates.
  std::uint32_t h = 2166136261u;
  for (const char c : lower) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

}  // namespace vantrel
