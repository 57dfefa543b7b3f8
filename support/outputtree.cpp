#include "support/outputtree.h"

#include <sddl.h>
#include <shlobj.h>
#include <string.h>

#include "support/folders.h"
#include "support/foldername.h"
#include "support/pathstr.h"
#include "support/safefolder.h"
#include "support/widetext.h"

namespace vantrel {

// P: protected; OICI: inherited by subfolders and files; FA full access, 0x1200a9 read and
// execute, GA (inherit only, IO) for CREATOR OWNER.
const wchar_t kOwnFolderSddl[] =
    L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)";

namespace {

bool IsLinkPlace(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string ShellFolder(int csidl) {
  char buf[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathA(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, buf)) ? std::string(buf)
                                                                                            : std::string();
}

std::string Environment(const char* name) {
  char buf[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

}  // namespace

TOwnFolderSecurity::TOwnFolderSecurity() {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnFolderSddl, SDDL_REVISION_1, &descriptor_, nullptr))
    descriptor_ = nullptr;
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

TOwnFolderSecurity::~TOwnFolderSecurity() {
  if (descriptor_) LocalFree(descriptor_);
}

bool InProgramFiles(const std::string& folder) {
  if (!WellFormedFolderPath(folder)) return false;
  // Compared where they really are: short names, other spellings and links on the way are caught.
  const std::wstring where = ToWide(ResolvedPath(CanonicalPath(folder)));
  for (const std::string& pf :
       {GetProgramFilesFolder(), ShellFolder(CSIDL_PROGRAM_FILES), Environment("ProgramW6432")}) {
    if (!WellFormedFolderPath(pf)) continue;
    const std::wstring p = ToWide(ResolvedPath(CanonicalPath(pf)));
    if (SamePath(where, p) || PathBelow(where, p)) return true;
  }
  return false;
}

TOutputResult TOutputTree::Open(const std::string& destination, const SECURITY_ATTRIBUTES* created) {
  Close();
  destination_ = RemoveTrailingBackslash(destination);
  if (!WellFormedFolderPath(destination_)) return TOutputResult::Failed;
  // Root first: each missing folder of the chain is made, ours with the given permissions.
  const std::vector<std::string> chain = SelfAndParents(destination_);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::wstring path = ToWide(*it);
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (!CreateDirectoryW(path.c_str(), const_cast<SECURITY_ATTRIBUTES*>(created)) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return TOutputResult::Failed;
  }
  const std::wstring path = ToWide(destination_);
  root_ = OpenHeldFolder(path);
  if (!root_) return IsLinkPlace(path) ? TOutputResult::Link : TOutputResult::Failed;
  rootFinal_ = FinalPath(root_.get());
  if (rootFinal_.empty()) {
    Close();
    return TOutputResult::Failed;
  }
  return TOutputResult::Ok;
}

TOutputResult TOutputTree::Share(const TOutputTree& other) {
  Close();
  if (!other.root_) return TOutputResult::Failed;
  HANDLE h = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), other.root_.get(), GetCurrentProcess(), &h, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return TOutputResult::Failed;
  root_ = THandle(h);
  destination_ = other.destination_;
  rootFinal_ = other.rootFinal_;
  return TOutputResult::Ok;
}

void TOutputTree::Close() {
  held_.clear();
  root_.reset();
  rootFinal_.clear();
}

TOutputResult TOutputTree::EnterFolder(const std::string& folder) {
  if (!root_) return TOutputResult::Failed;
  const std::string f = RemoveTrailingBackslash(folder);
  const std::size_t n = destination_.size();
  if (f.size() < n || _strnicmp(f.c_str(), destination_.c_str(), n) != 0 || (f.size() > n && f[n] != '\\'))
    return TOutputResult::Failed;
  const std::wstring relative = ToWide(f.substr(n)) + L"\\";
  std::size_t depth = 0, start = 1;
  for (std::size_t end = relative.find(L'\\', start); end != std::wstring::npos;
       start = end + 1, end = relative.find(L'\\', start)) {
    const std::wstring name = relative.substr(start, end - start);
    if (name.empty() || name == L".") continue;  // "." names the folder itself, as Windows reads it
    const std::wstring path = (depth ? held_[depth - 1].final : rootFinal_) + L"\\" + name;
    if (depth < held_.size() && SamePath(held_[depth].final, path)) {
      ++depth;  // held already
      continue;
    }
    held_.resize(depth);
    // Made inside a folder just checked and held; what is there is checked once it is open.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return TOutputResult::Failed;
    THandle h = OpenHeldFolder(path);
    if (!h) return IsLinkPlace(path) ? TOutputResult::Link : TOutputResult::Failed;
    std::wstring final = FinalPath(h.get());
    if (!SamePath(final, path)) return TOutputResult::Link;
    held_.push_back({std::move(final), std::move(h)});
    ++depth;
  }
  held_.resize(depth);
  return TOutputResult::Ok;
}

namespace {

// A new file at path; Taken when something stands there, Link when it came to lie elsewhere (a
// link swapped in on the way).
TOutputResult CreateNew(const std::wstring& path, DWORD access, THandle& file) {
  THandle h = OpenNoFollow(path, access, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (!h) return GetLastError() == ERROR_FILE_EXISTS ? TOutputResult::Taken : TOutputResult::Failed;
  if (!SamePath(FinalPath(h.get()), path)) {
    // The empty file is ours to take back.
    DeleteByHandle(h.get());
    return TOutputResult::Link;
  }
  file = std::move(h);
  return TOutputResult::Ok;
}

}  // namespace

TOutputResult TOutputTree::CreateOutput(const std::string& name, THandle& file, bool* created, bool onlyNew) {
  file.reset();
  if (created) *created = true;
  if (!root_ || name.empty()) return TOutputResult::Failed;
  const std::wstring path = CurrentFinal() + L"\\" + ToWide(name);
  const DWORD access = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES;
  // A new file first: the common case costs one open.
  const TOutputResult fresh = CreateNew(path, access, file);
  if (fresh != TOutputResult::Taken || onlyNew) return fresh;
  // Something is there already (or a link to nothing, which will not open).
  THandle h = OpenNoFollow(path, access, FILE_SHARE_READ);
  if (!h) return GetLastError() == ERROR_FILE_NOT_FOUND ? TOutputResult::Link : TOutputResult::Failed;
  TObjectInfo info;
  // A character device (only Wine shows one inside a folder) has no file information and no
  // other names; it is written as it is.
  if (!ObjectInfo(h.get(), info) && GetFileType(h.get()) != FILE_TYPE_CHAR) return TOutputResult::Failed;
  if (info.reparse() || !SamePath(FinalPath(h.get()), path)) return TOutputResult::Link;
  // A read-only file is not replaced, whoever runs us (Wine lets an administrator write it).
  if (info.directory() || (info.attributes & FILE_ATTRIBUTE_READONLY)) return TOutputResult::Failed;
  if (info.links <= 1) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size) || (size.QuadPart != 0 && !SetEndOfFile(h.get()))) return TOutputResult::Failed;
    if (created) *created = false;
    file = std::move(h);
    return TOutputResult::Ok;
  }
  // Another name shares the content: this name goes, a new file takes its place.
  if (!DeleteByHandle(h.get())) return TOutputResult::Failed;
  h.reset();
  const TOutputResult again = CreateNew(path, access, file);
  return again == TOutputResult::Taken ? TOutputResult::Link : again;
}

}  // namespace vantrel
