/*
 * Implements the Windows test helpers on the Win32 wide and ANSI calls, with a separate path for
 * Wine. Tree removal walks wide names depth first. Under Wine, each entry that resolves somewhere
 * else goes to WineLinkRemoved, which deletes it with the Unix rm through RunUnix. MakeLink and
 * RemoveLink likewise use ln and rm under Wine, with paths turned into Unix ones by Wine's
 * wine_get_unix_file_name export; on Windows they call CreateSymbolicLinkW, DeleteFileW or
 * RemoveDirectoryW. The remaining functions copy folders and registry keys into sorted maps, pump
 * messages and read the performance counter.
 */
#include "tests/support/winsupport.h"

#include <cwchar>

namespace vantrel_test {

namespace {

// Declared ahead because RemoveTreeW calls it before its definition below.
bool WineLinkRemoved(const std::wstring& path);

// Wide throughout: names the ANSI code page cannot spell are removed too.
void RemoveTreeW(const std::wstring& base) {
  const DWORD attributes = GetFileAttributesW(base.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // Checked before any attribute change or delete, because under Wine those calls would act on
  // what a link points to.
  if (WineLinkRemoved(base)) return;
  // Clears read-only so that DeleteFileW and RemoveDirectoryW do not refuse the entry.
  SetFileAttributesW(base.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(base.c_str());
    return;
  }
  // A folder that is a reparse point is not listed: RemoveDirectoryW below removes only the link,
  // and what it points to is left alone.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((base + L"\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = d.cFileName;
        // Skipping "." and ".." stops the walk from recursing into the folder itself or its
        // parent.
        if (name != L"." && name != L"..") RemoveTreeW(base + L"\\" + name);
      } while (FindNextFileW(h, &d));
      FindClose(h);
    }
  }
  RemoveDirectoryW(base.c_str());
}

std::wstring Wide(const std::string& text) {
  std::wstring w(text.size(), L'\0');
  // Each input byte gives at most one wide character, so the buffer sized by the byte count is
  // enough; a failed conversion returns 0 and leaves the string empty.
  w.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &w[0], static_cast<int>(w.size()))));
  return w;
}

using UnixName = char*(CDECL*)(LPCWSTR);

UnixName WineUnixName() {
  // Null outside Wine, because kernel32 has no such export there; UnixPath then returns an empty
  // string.
  return reinterpret_cast<UnixName>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
}

std::string UnixPath(const std::string& path) {
  const UnixName name = WineUnixName();
  char* unix = name ? name(Wide(path).c_str()) : nullptr;
  if (!unix) return {};
  std::string result = unix;
  // The returned name is copied into result before the buffer is freed with HeapFree.
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

// Runs a Unix program (Wine starts those too) and waits until cond holds.
bool RunUnix(const std::string& commandLine, const std::function<bool()>& cond) {
  std::string line = commandLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA may write into its command line buffer, which is why it gets a non-const copy.
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  // Waits at most 10 s, and the result is ignored: cond alone decides success.
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The wait on a Unix process may return before it has run.
  for (int i = 0; i < 200 && !cond(); ++i) Sleep(50);
  return cond();
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  // n counts the terminating null; for L"ab" it is 3, and the resize below leaves 2. When the
  // conversion fails n is 0, the string keeps one char, and the resize empties it.
  std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

// Wine follows a link on every Windows call that deletes: a path whose object lies elsewhere is
// handed to the system's rm, which removes links and files but never a folder.
bool WineLinkRemoved(const std::wstring& path) {
  if (!RunningOnWine()) return false;
  // FILE_FLAG_BACKUP_SEMANTICS allows a folder to be opened. Without FILE_FLAG_OPEN_REPARSE_POINT
  // the open follows a link, so the final path names its target.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  wchar_t final[MAX_PATH * 2] = {};
  DWORD n = 0;
  if (h != INVALID_HANDLE_VALUE) {
    n = GetFinalPathNameByHandleW(h, final, MAX_PATH * 2, VOLUME_NAME_DOS);
    CloseHandle(h);
  }
  // Drops the "\\?\" prefix that GetFinalPathNameByHandleW adds so the result compares with a
  // plain path; when n reaches the buffer size the buffer was too small and the prefix is kept.
  const wchar_t* f = n > 4 && n < MAX_PATH * 2 && wcsncmp(final, L"\\\\?\\", 4) == 0 ? final + 4 : final;
  // A dangling link does not open at all.
  if (h != INVALID_HANDLE_VALUE && lstrcmpiW(f, path.c_str()) == 0) return false;
  RemoveLink(Narrow(path));
  // True only when the entry is gone; a folder that rm will not remove stays, and RemoveTreeW
  // carries on with it.
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool RunningOnWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

bool MakeLink(const std::string& link, const std::string& target) {
  const std::wstring l = Wide(link), t = Wide(target);
  auto there = [l] { return GetFileAttributesW(l.c_str()) != INVALID_FILE_ATTRIBUTES; };
  if (RunningOnWine()) {
    const std::string ul = UnixPath(link), ut = UnixPath(target);
    if (ul.empty() || ut.empty()) return false;
    // ln -s takes the target first and then the new link's name; there() polls until Windows sees
    // the link.
    return RunUnix("Z:\\bin\\ln -s " + Quoted(ut) + " " + Quoted(ul), there);
  }
  const DWORD attributes = GetFileAttributesW(t.c_str());
  const DWORD flags = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0x1 : 0) |
                      0x2;  // directory; unprivileged create (developer mode)
  // there() confirms the link can be seen. A target that does not exist gets a file link, without
  // the directory flag.
  return CreateSymbolicLinkW(l.c_str(), t.c_str(), flags) && there();
}

void RemoveLink(const std::string& link) {
  const std::wstring l = Wide(link);
  if (RunningOnWine()) {
    const std::string ul = UnixPath(link);
    if (!ul.empty()) RunUnix("Z:\\bin\\rm -f " + Quoted(ul), [l] { return GetFileAttributesW(l.c_str()) == INVALID_FILE_ATTRIBUTES; });
    return;
  }
  const DWORD attributes = GetFileAttributesW(l.c_str());
  // On Windows only reparse points are touched, so a plain file or folder at that path is left in
  // place.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryW(l.c_str());
  else
    DeleteFileW(l.c_str());
}

void RemoveTree(const std::string& path) {
  std::wstring base(path.size(), L'\0');
  base.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &base[0], static_cast<int>(base.size()))));
  while (base.size() > 3 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  if (!base.empty()) RemoveTreeW(base);
}

bool PumpMessagesUntil(const std::function<bool()>& pred, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!pred()) {
    // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps around.
    if (GetTickCount() - start > timeoutMs) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // Sleeps up to 5 ms, or less if input arrives, so the loop does not spin between checks of
    // pred.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

double SecondsNow() {
  // The frequency is read once, on the first call, and kept in a static.
  static const LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

namespace {

void ListTree(const std::string& folder, std::map<std::string, std::string>& items) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = d.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Folders get an empty value under a key ending in a backslash, so a folder and a file with
      // the same path cannot share a key.
      items[path + "\\"] = {};
      ListTree(path, items);
      continue;
    }
    std::string bytes;
    // The share flags let files that another process holds open still be read; a file that cannot
    // be opened is recorded with empty contents.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      char buf[65536];
      DWORD got = 0;
      while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
      CloseHandle(f);
    }
    items[path] = bytes;
  } while (FindNextFileA(h, &d));
  FindClose(h);
}

}  // namespace

std::map<std::string, std::string> TreeContents(const std::string& folder) {
  std::map<std::string, std::string> items;
  std::string base = folder;
  if (!base.empty() && base.back() == '\\') base.pop_back();
  ListTree(base, items);
  return items;
}

std::map<std::string, std::string> RegistryContents(const std::string& key) {
  std::map<std::string, std::string> values;
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return values;
  // This marker entry makes an existing empty key differ from a missing one, which gives an empty
  // map.
  values[key + "\\"] = "(key)";
  char name[512];
  BYTE data[16384];
  for (DWORD i = 0;; ++i) {
    // Both lengths are reset on each pass because RegEnumValueA overwrites them. Any result other
    // than ERROR_SUCCESS, end of list included, ends the listing.
    DWORD nameLen = sizeof name, dataLen = sizeof data, type = 0;
    if (RegEnumValueA(k, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS) break;
    // The stored text is the type number, a colon, then the raw data; a REG_DWORD value becomes
    // "4:" followed by its four bytes.
    values[key + "\\" + std::string(name, nameLen)] =
        std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), dataLen);
  }
  char sub[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof sub;
    if (RegEnumKeyExA(k, i, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Subkeys are recorded by name only and not descended into.
    values[key + "\\" + std::string(sub, len) + "\\"] = "(subkey)";
  }
  RegCloseKey(k);
  return values;
}

}  // namespace vantrel_test
