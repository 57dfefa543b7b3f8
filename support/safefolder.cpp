/*
 * Builds the set of folders an install must not take as its own: the Windows folder with
 * everything below it, and named system, program, profile and shell folders with all their
 * parents. It also covers each profile under the profile roots with its direct subfolders. Folders
 * are kept by lowercased canonical name and by volume serial plus file index, so another spelling
 * of a known folder is still caught. Check tests a path as spelled, then where ResolvedPath says
 * its links lead. Same and IsBelow compare folders the same two ways.
 */
#include "support/safefolder.h"

#include <windows.h>
#include <shlobj.h>

#include "support/folders.h"
#include "support/foldername.h"
#include "support/nofollow.h"
#include "support/pathstr.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

std::string Lower(const std::string& text) {
  std::string s = text;
  if (!s.empty()) CharLowerBuffA(&s[0], static_cast<DWORD>(s.size()));
  return s;
}

std::string ShellFolder(int csidl) {
  char buf[MAX_PATH] = {};
  // Only the name is wanted: neither checked nor made.
  return SUCCEEDED(SHGetFolderPathA(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, buf)) ? std::string(buf)
                                                                                            : std::string();
}

std::string Environment(const char* name) {
  char buf[MAX_PATH * 2] = {};
  const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  // A result of sizeof buf or more is the size the value would need. So a value too long for the
  // buffer gives an empty string, as does a missing one.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// A value of the 64-bit registry view: on 64-bit Windows the native Program Files folders are
// only named there; on 32-bit Windows the flag is ignored and the one view is read.
std::string NativeRegistryValue(const char* key, const char* value) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS) return {};
  char buf[MAX_PATH * 2] = {};
  // One byte less than the buffer leaves a terminating zero even when the stored string has none.
  DWORD type = 0, size = sizeof buf - 1;
  std::string result;
  if (RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    char expanded[MAX_PATH * 2] = {};
    const DWORD n = ExpandEnvironmentStringsA(buf, expanded, sizeof expanded);
    // ExpandEnvironmentStringsA returns the size needed including the terminator. When it did not
    // fit, the unexpanded text is kept.
    result = n > 0 && n <= sizeof expanded ? std::string(expanded) : std::string(buf);
  }
  RegCloseKey(k);
  return result;
}

std::string Parent(const std::string& path) {
  const std::vector<std::string> chain = SelfAndParents(path);
  // SelfAndParents lists the path first, so its second entry is the parent. A root or malformed
  // path gives an empty string.
  return chain.size() > 1 ? chain[1] : std::string();
}

// Subfolders of a folder (names only), through the wide calls so that any name is seen.
std::vector<std::string> Subfolders(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((ToWide(AddTrailingBackslash(folder)) + L"*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(FromWide(name.c_str()));
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return names;
}

}  // namespace

std::vector<std::string> SelfAndParents(const std::string& path) {
  std::vector<std::string> chain;
  if (!WellFormedFolderPath(path)) return chain;
  std::string current = RootOf(path);
  const std::string root = RemoveTrailingBackslash(current);
  chain.push_back(current);
  for (const std::string& name : PathNames(path)) {
    // AddTrailingBackslash does not double the backslash a root already ends with.
    current = AddTrailingBackslash(current) + name;
    chain.push_back(current);
  }
  // The root keeps its backslash only after a drive letter ("C:\").
  if (root.size() > 2) chain.front() = root;
  // Reversed so the path itself comes first and the root last; Parent and IsBelow rely on this
  // order.
  return {chain.rbegin(), chain.rend()};
}

std::string CanonicalPath(const std::string& path) {
  const std::vector<std::string> chain = SelfAndParents(path);
  if (chain.empty()) return {};
  // The deepest part that exists takes its long spelling; the names below it are kept as given.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    wchar_t buf[MAX_PATH * 2] = {};
    // A length of the buffer size or more means it did not fit, and is treated like a part that
    // does not exist.
    const DWORD n = GetLongPathNameW(ToWide(chain[i]).c_str(), buf, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) continue;
    std::string result = FromWide(buf);
    // The trailing backslash is dropped except on a three-character root like C:\.
    if (result.size() > 3) result = RemoveTrailingBackslash(result);
    // Take C:\PROGRA~1\New\Sub where only C:\PROGRA~1 exists. Then i is 2, the long form
    // C:\Program Files is taken, and New then Sub are appended back.
    for (std::size_t j = i; j-- > 0;) {
      const std::string& child = chain[j];
      result = AddTrailingBackslash(result) + child.substr(child.rfind('\\') + 1);
    }
    return result;
  }
  // When no part resolves, the path as rebuilt by SelfAndParents is returned.
  return chain.front();
}

bool FolderIdentity(const std::string& path, TFolderId& id) {
  if (path.empty()) return false;
  // Access 0 with backup semantics opens a folder without read rights. Links are followed, so the
  // identity is the target's.
  HANDLE h = CreateFileW(ToWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok || (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0)) return false;  // no usable index
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

TFolderGuard::TFolderGuard() {
  // Computed first because the list below protects it too.
  commonPrograms_ = CanonicalPath(RemoveTrailingBackslash(GetCommonStartMenuFolder()) + "\\Programs");
  char system[MAX_PATH] = {};
  // If the call fails, the buffer stays empty.
  GetSystemDirectoryA(system, MAX_PATH);
  // Everything below the Windows folder belongs to the system.
  for (const std::string& w : {GetWindowsFolder(), ShellFolder(CSIDL_WINDOWS), Environment("SystemRoot")}) {
    if (!WellFormedFolderPath(w)) continue;
    const std::string c = CanonicalPath(w);
    // The Windows folder is taken from three sources, which may differ. Each is kept by name and
    // identity for the below-too test, and also protected with its parents.
    belowToo_.push_back(Lower(c));
    TFolderId id;
    if (FolderIdentity(c, id)) belowTooIds_.insert(id);
    Protect(c);
  }
  const std::string currentVersion = "Software\\Microsoft\\Windows\\CurrentVersion";
  const std::vector<std::string> named = {
      system,
      GetProgramFilesFolder(),
      ShellFolder(CSIDL_PROGRAM_FILES),
      ShellFolder(CSIDL_PROGRAM_FILESX86),
      ShellFolder(CSIDL_PROGRAM_FILES_COMMON),
      ShellFolder(CSIDL_PROGRAM_FILES_COMMONX86),
      NativeRegistryValue(currentVersion.c_str(), "ProgramFilesDir"),
      NativeRegistryValue(currentVersion.c_str(), "ProgramFilesDir (x86)"),
      NativeRegistryValue(currentVersion.c_str(), "CommonFilesDir"),
      NativeRegistryValue(currentVersion.c_str(), "CommonFilesDir (x86)"),
      Environment("ProgramFiles"),
      Environment("ProgramFiles(x86)"),
      Environment("ProgramW6432"),
      Environment("CommonProgramFiles"),
      Environment("CommonProgramFiles(x86)"),
      Environment("CommonProgramW6432"),
      Environment("ProgramData"),
      Environment("ALLUSERSPROFILE"),
      Environment("PUBLIC"),
      Environment("USERPROFILE"),
      ShellFolder(CSIDL_COMMON_APPDATA),
      ShellFolder(CSIDL_PROFILE),
      ShellFolder(CSIDL_DESKTOPDIRECTORY),
      ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY),
      ShellFolder(CSIDL_PERSONAL),
      ShellFolder(CSIDL_COMMON_DOCUMENTS),
      ShellFolder(CSIDL_APPDATA),
      ShellFolder(CSIDL_LOCAL_APPDATA),
      ShellFolder(CSIDL_MYMUSIC),
      ShellFolder(CSIDL_MYPICTURES),
      ShellFolder(CSIDL_MYVIDEO),
      ShellFolder(CSIDL_FAVORITES),
      ShellFolder(CSIDL_TEMPLATES),
      ShellFolder(CSIDL_COMMON_TEMPLATES),
      ShellFolder(CSIDL_STARTMENU),
      ShellFolder(CSIDL_COMMON_STARTMENU),
      ShellFolder(CSIDL_PROGRAMS),
      ShellFolder(CSIDL_COMMON_PROGRAMS),
      ShellFolder(CSIDL_STARTUP),
      ShellFolder(CSIDL_COMMON_STARTUP),
      ShellFolder(CSIDL_ADMINTOOLS),
      ShellFolder(CSIDL_COMMON_ADMINTOOLS),
      GetCommonStartMenuFolder(),
      commonPrograms_,
      GetDesktopFolder(),
      GetAppDataFolder(),
  };
  for (const std::string& folder : named) Protect(folder);
  // Every profile and its top folders (Desktop, Documents, AppData, ...), not only the caller's.
  ProtectProfiles(NativeRegistryValue("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                                      "ProfilesDirectory"));
  // Two more profile roots come from the parents of the caller's profile and of the public folder.
  // A root seen before adds no new protected names.
  ProtectProfiles(Parent(CanonicalPath(ShellFolder(CSIDL_PROFILE))));
  ProtectProfiles(Parent(CanonicalPath(Environment("PUBLIC"))));
}

void TFolderGuard::Protect(const std::string& folder) {
  if (!WellFormedFolderPath(folder)) return;
  // The folder and every parent: deleting C:\Users would take every profile.
  for (const std::string& f : SelfAndParents(CanonicalPath(folder))) {
    // A folder seen before came with its parents.
    if (!protectedNames_.insert(Lower(f)).second) break;
    TFolderId id;
    // Identities are stored only for parts that exist; a folder made later is caught by name
    // alone.
    if (FolderIdentity(f, id)) protectedIds_.insert(id);
  }
}

void TFolderGuard::ProtectProfiles(const std::string& profilesRoot) {
  if (!WellFormedFolderPath(profilesRoot)) return;
  const std::string root = CanonicalPath(profilesRoot);
  profilesRoots_.push_back(root);
  Protect(root);
  for (const std::string& profile : Subfolders(root)) {
    const std::string p = AddTrailingBackslash(root) + profile;
    Protect(p);
    // Only two levels are covered: each profile and its direct subfolders.
    for (const std::string& top : Subfolders(p)) Protect(AddTrailingBackslash(p) + top);
  }
}

std::string ResolvedPath(const std::string& path) {
  const std::vector<std::string> chain = SelfAndParents(path);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Opened following links this time: where the path really leads is what counts.
    HANDLE h = CreateFileW(ToWide(chain[i]).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    const std::wstring final = FinalPath(h);
    CloseHandle(h);
    // An empty final path leaves the input unchanged.
    if (final.empty()) return path;
    std::string result = FromWide(final.c_str());
    // Names below the part that opened are appended back in order, as in CanonicalPath.
    for (std::size_t j = i; j-- > 0;) {
      const std::string& child = chain[j];
      result = AddTrailingBackslash(result) + child.substr(child.rfind('\\') + 1);
    }
    // A result that is not a well-formed folder path falls back to the input.
    return WellFormedFolderPath(result) ? result : path;
  }
  return path;
}

bool TFolderGuard::IsProtected(const std::string& folder) const {
  if (PathNames(folder).empty()) return true;  // a drive or share root
  if (protectedNames_.count(Lower(folder))) return true;
  TFolderId id;
  if (FolderIdentity(folder, id) && protectedIds_.count(id)) return true;
  // The below-too set matches the folder itself or any of its parents, by name or by identity.
  for (const std::string& f : SelfAndParents(folder)) {
    for (const std::string& below : belowToo_)
      if (Lower(f) == below) return true;
    if (FolderIdentity(f, id) && belowTooIds_.count(id)) return true;
  }
  return false;
}

TFolderCheck TFolderGuard::Check(const std::string& path) const {
  TFolderCheck result;
  if (!WellFormedFolderPath(path)) return result;
  result.folder = CanonicalPath(path);
  // Set before the tests so each early return below refuses the folder.
  result.verdict = TFolderVerdict::Protected;
  // Both as spelled and where links on the way lead: a junction into the Windows folder is refused.
  if (IsProtected(result.folder)) return result;
  const std::string resolved = ResolvedPath(result.folder);
  // The resolved path is checked only when it differs beyond letter case, after being made
  // canonical like the spelled one.
  if (Lower(resolved) != Lower(result.folder) && IsProtected(CanonicalPath(resolved))) return result;
  result.verdict = TFolderVerdict::Ok;
  return result;
}

bool TFolderGuard::Same(const std::string& a, const std::string& b) const {
  if (!WellFormedFolderPath(a) || !WellFormedFolderPath(b)) return false;
  const std::string ca = CanonicalPath(a), cb = CanonicalPath(b);
  if (Lower(ca) == Lower(cb)) return true;
  TFolderId ia, ib;
  // Two spellings of one folder, such as through a junction, still match when both exist and share
  // volume serial and file index.
  return FolderIdentity(ca, ia) && FolderIdentity(cb, ib) && ia == ib;
}

bool TFolderGuard::IsBelow(const std::string& path, const std::string& ancestor) const {
  if (!WellFormedFolderPath(path) || !WellFormedFolderPath(ancestor)) return false;
  const std::vector<std::string> chain = SelfAndParents(CanonicalPath(path));
  // Starting at 1 skips the path itself, so a folder is not below itself.
  for (std::size_t i = 1; i < chain.size(); ++i)
    if (Same(chain[i], ancestor)) return true;
  return false;
}

// A whole guard, profile enumeration included, is built on every call.
bool IsProtectedFolder(const std::string& path) { return !TFolderGuard().Check(path).ok(); }

}  // namespace vantrel
