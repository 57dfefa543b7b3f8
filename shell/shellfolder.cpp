/*
 * Wraps the shell's folder interfaces for code that works with absolute item ID lists. Most
 * functions start at the desktop folder and either bind a list, parse a path, or split a list into
 * the folder that holds its last item plus that item, which is the form that GetUIObjectOf,
 * GetDisplayNameOf and GetAttributesOf need. Failures come back as HRESULTs or empty results;
 * ShellError is thrown only by PidlDisplayName. The system image lists get the overlay marks from
 * shell32 once per process, and a flag records that this has been done.
 */
#include "shell/shellfolder.h"

#include <climits>
#include <cstring>

#include "shell/shellsystem.h"
#include "support/syslib.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

// Indexed by the display-name kinds dnNormal to dnForEditing, so the order of this table must
// match that enum.
const DWORD kDisplayFlags[4] = {SHGDN_NORMAL, SHGDN_INFOLDER, SHGDN_FORPARSING, SHGDN_INFOLDER | SHGDN_FOREDITING};
const UINT kImageSizeFlags[2] = {SHGFI_SMALLICON, SHGFI_LARGEICON};
constexpr int kHighestSpecialFolder = 50;
// A list holding only its terminator, used wherever a null list has to be passed to the shell as
// the desktop.
const BYTE kEmptyPidlBytes[2] = {0, 0};

LPCITEMIDLIST EmptyPidl() { return reinterpret_cast<LPCITEMIDLIST>(kEmptyPidlBytes); }

// Set only when InstallShellOverlays finishes its loop; SystemImageList checks it so the overlays
// are added once.
bool& OverlaysFlag() {
  static bool installed = false;
  return installed;
}

HIMAGELIST SystemList(UINT sizeFlag) {
  SHFILEINFOA sfi{};
  // With SHGFI_SYSICONINDEX, SHGetFileInfoA returns the handle of the system image list for the
  // requested icon size.
  return reinterpret_cast<HIMAGELIST>(SHGetFileInfoA("C:\\", 0, &sfi, sizeof sfi, SHGFI_SYSICONINDEX | sizeFlag));
}

}  // namespace

std::string SystemMessage(HRESULT code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // The system allocates the message text; it is copied here and the buffer freed with LocalFree.
  std::string s = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // Trailing line breaks and spaces are trimmed; a code with no system message gets a fixed text.
  return s.empty() ? std::string("The shell operation failed.") : s;
}

ShellError::ShellError(HRESULT code) : TError(SystemMessage(code)), code_(code) {}

HRESULT GetDesktopFolder(ComPtr<IShellFolder>& folder) { return SHGetDesktopFolder(folder.put()); }

HRESULT BindToFolder(LPCITEMIDLIST pidl, ComPtr<IShellFolder>& folder) {
  folder.reset();
  ComPtr<IShellFolder> desktop;
  const HRESULT hr = GetDesktopFolder(desktop);
  if (FAILED(hr)) return hr;
  // Null or empty lists give the desktop itself, because the desktop cannot be bound to itself
  // with BindToObject.
  if (!pidl || PidlIsEmpty(pidl)) {
    folder = desktop;
    return hr;
  }
  return desktop->BindToObject(pidl, nullptr, IID_IShellFolder, folder.putVoid());
}

HRESULT SplitPidl(LPCITEMIDLIST pidl, ComPtr<IShellFolder>& parentFolder, PidlPtr& parentPidl, PidlPtr& lastItem) {
  parentFolder.reset();
  parentPidl.reset();
  lastItem.reset();
  PidlPtr desktopOnDisk;
  // The desktop has no folder above it, so the list of its file-system folder is split in its
  // place.
  if (PidlItemCount(pidl) == 0) {
    const HRESULT hr = PathToPidl(SpecialFolderPath(nullptr, CSIDL_DESKTOP), desktopOnDisk);
    if (FAILED(hr)) return hr;
    pidl = desktopOnDisk.get();
    if (PidlItemCount(pidl) == 0) return E_FAIL;  // no folder on disk to stand in for it
  }
  TPTIdListArray items(pidl);
  // A one-item list sits directly in the desktop, so parentPidl stays null and the desktop is the
  // parent folder.
  if (items.Count() == 1) {
    lastItem = CopyPidl(pidl);
    const HRESULT hr = lastItem ? GetDesktopFolder(parentFolder) : E_OUTOFMEMORY;
    if (FAILED(hr)) lastItem.reset();
    return hr;
  }
  PidlPtr parent = CopyPidl(items.DropLast(1));
  PidlPtr last = CopyPidl(items.ItemAt(items.Count() - 1));
  if (!parent || !last) return E_OUTOFMEMORY;
  // The outputs are filled only after the bind succeeds, so on failure all three stay empty.
  const HRESULT hr = BindToFolder(parent.get(), parentFolder);
  if (FAILED(hr)) return hr;
  parentPidl = std::move(parent);
  lastItem = std::move(last);
  return hr;
}

HRESULT GetUIObjectOfPidl(LPCITEMIDLIST pidl, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IShellFolder> folder;
  PidlPtr parent;
  PidlPtr item;
  const HRESULT hr = SplitPidl(pidl, folder, parent, item);
  if (FAILED(hr)) return hr;
  LPCITEMIDLIST items[1] = {item.get()};
  return folder->GetUIObjectOf(nullptr, 1, items, iid, nullptr, object);
}

HRESULT DesktopDropTarget(ComPtr<IDropTarget>& target) {
  PidlPtr desktop;
  HRESULT hr = PathToPidl(SpecialFolderPath(nullptr, CSIDL_DESKTOP), desktop);
  if (FAILED(hr)) return hr;
  return GetUIObjectOfPidl(desktop.get(), IID_IDropTarget, target.putVoid());
}

HRESULT PathToPidl(const std::string& path, PidlPtr& pidl) {
  pidl.reset();
  ComPtr<IShellFolder> desktop;
  HRESULT hr = GetDesktopFolder(desktop);
  if (FAILED(hr)) return hr;
  std::wstring wide = ToWidePath(path);
  ULONG eaten = 0;
  // ParseDisplayName takes a writable wide string, hence the pointer into a local copy.
  hr = desktop->ParseDisplayName(nullptr, nullptr, &wide[0], &eaten, pidl.put(), nullptr);
  if (FAILED(hr)) pidl.reset();
  return hr;
}

std::string PidlToPath(LPCITEMIDLIST pidl) {
  char buf[MAX_PATH] = {};
  // The call fails for a virtual item that has no file-system path, and the answer is then empty.
  if (!SHGetPathFromIDListA(pidl ? pidl : EmptyPidl(), buf)) return {};
  return std::string(buf, strnlen(buf, MAX_PATH));
}

HRESULT GetSpecialFolderPidl(HWND owner, int code, PidlPtr& pidl) {
  pidl.reset();
  // Only the low seven bits of code are passed, so any flag bits above them are dropped.
  const HRESULT hr = SHGetSpecialFolderLocation(owner, code & 0x7F, pidl.put());
  if (FAILED(hr)) pidl.reset();
  return hr;
}

std::string SpecialFolderPath(HWND owner, int code) {
  PidlPtr pidl;
  if (FAILED(GetSpecialFolderPidl(owner, code, pidl))) return {};
  return PidlToPath(pidl.get());
}

int SpecialFolderOfPidl(LPCITEMIDLIST pidl) {
  // Makes one shell call per code from 0 to 50, and the lowest code that matches is returned.
  for (int code = 0; code <= kHighestSpecialFolder; ++code) {
    PidlPtr special;
    if (SUCCEEDED(GetSpecialFolderPidl(nullptr, code, special)) && ComparePidls(special.get(), pidl) == 0)
      return code;
  }
  return kNoSpecialFolder;
}

int ComparePidls(LPCITEMIDLIST a, LPCITEMIDLIST b) {
  if (!a && !b) return 0;
  if (!a || !b) return -1;
  const bool ea = PidlIsEmpty(a);
  const bool eb = PidlIsEmpty(b);
  if (ea && eb) return 0;
  if (ea || eb) return -1;
  ComPtr<IShellFolder> desktop;
  if (FAILED(GetDesktopFolder(desktop))) return INT_MAX;
  const HRESULT hr = desktop->CompareIDs(0, a, b);
  if (FAILED(hr)) return INT_MAX;
  // CompareIDs puts the order in the code part of the HRESULT as a signed 16-bit value; the cast
  // restores the sign, so a code of 0xFFFF gives -1.
  return static_cast<short>(HRESULT_CODE(hr));
}

std::string StrRetToString(LPCITEMIDLIST relative, const STRRET& str) {
  switch (str.uType) {
    case STRRET_WSTR:
      return FromWide(str.pOleStr);
    case STRRET_OFFSET: {
      // The text lies inside the item; never read past the list's end.
      const UINT size = PidlSize(relative);
      if (!relative || str.uOffset >= size) return {};
      const char* text = reinterpret_cast<const char*>(relative) + str.uOffset;
      return std::string(text, strnlen(text, size - str.uOffset));
    }
    case STRRET_CSTR:
      // The text is read only within the record's fixed-size array, so a missing terminator does
      // no harm.
      return std::string(str.cStr, strnlen(str.cStr, sizeof str.cStr));
    default:
      return {};
  }
}

void FreeStrRet(STRRET& str) {
  if (str.uType == STRRET_WSTR && str.pOleStr) {
    CoTaskMemFree(str.pOleStr);
    str.pOleStr = nullptr;
  }
}

std::string FolderDisplayName(IShellFolder* folder, LPCITEMIDLIST relative, int kind) {
  if (kind < 0 || kind > 3) return {};
  ComPtr<IShellFolder> desktop;
  if (!folder) {
    if (FAILED(GetDesktopFolder(desktop))) return {};
    folder = desktop.get();
  }
  STRRET str{};
  // Set beforehand so that FreeStrRet frees nothing if the folder leaves the record untouched.
  str.uType = STRRET_CSTR;
  if (FAILED(folder->GetDisplayNameOf(relative, kDisplayFlags[kind], &str))) return {};
  std::string name = StrRetToString(relative, str);
  FreeStrRet(str);
  return name;
}

std::string PidlDisplayName(LPCITEMIDLIST pidl) {
  ComPtr<IShellFolder> desktop;
  if (FAILED(GetDesktopFolder(desktop))) return {};
  TPTIdListArray items(pidl);
  // A list of one item or none is named by the desktop directly, without binding any parent.
  if (items.Count() <= 1) return FolderDisplayName(desktop.get(), pidl ? pidl : EmptyPidl(), dnInFolder);
  ComPtr<IShellFolder> parent;
  const HRESULT hr = desktop->BindToObject(items.DropLast(1), nullptr, IID_IShellFolder, parent.putVoid());
  if (FAILED(hr)) throw ShellError(hr);
  return FolderDisplayName(parent.get(), items.ItemAt(items.Count() - 1), dnInFolder);
}

int PidlIconIndex(LPCITEMIDLIST pidl, UINT flags) {
  SHFILEINFOA sfi{};
  // SHGFI_PIDL makes SHGetFileInfoA take its first argument as an item list instead of a path.
  if (!SHGetFileInfoA(reinterpret_cast<LPCSTR>(pidl ? pidl : EmptyPidl()), 0, &sfi, sizeof sfi,
                      flags | SHGFI_SYSICONINDEX | SHGFI_PIDL))
    return 0;
  return sfi.iIcon;
}

HIMAGELIST SystemImageList(int sizeIndex) {
  if (sizeIndex < 0 || sizeIndex > 1) return nullptr;
  // Overlays are added only on NT-based systems whose common-controls version passes
  // ComCtlVersionMS's check, and only until the flag is set.
  if (IsWindowsNT() && ComCtlVersionMS() >= 0x40047 && !OverlaysFlag()) InstallShellOverlays();
  return SystemList(kImageSizeFlags[sizeIndex]);
}

bool ShellOverlaysInstalled() { return OverlaysFlag(); }

void InstallShellOverlays() {
  using ReplaceIconFn = int(WINAPI*)(HIMAGELIST, int, HICON);
  using SetOverlayFn = BOOL(WINAPI*)(HIMAGELIST, int, int);
  const SystemLibrary shell = LoadSystemLibrary("shell32.dll");
  if (!shell) return;  // the flag stays clear: the next call tries again
  const SystemLibrary comctl = LoadSystemLibrary("comctl32.dll");
  // Both image-list functions are looked up by name in comctl32.dll, and the marks are skipped
  // unless both are found.
  const auto replaceIcon = comctl.Proc<ReplaceIconFn>("ImageList_ReplaceIcon");
  const auto setOverlay = comctl.Proc<SetOverlayFn>("ImageList_SetOverlayImage");
  if (!replaceIcon || !setOverlay) return;
  const HIMAGELIST lists[2] = {SystemList(SHGFI_SMALLICON), SystemList(SHGFI_LARGEICON)};
  const int sizes[2] = {16, 32};
  const struct { int resource, overlay; } marks[2] = {{29, 1}, {30, 2}};
  for (const auto& mark : marks) {
    for (int s = 0; s < 2; ++s) {
      if (!lists[s]) continue;
      // Loaded unshared: the list keeps its own copy, and an unshared icon may be destroyed.
      const auto icon = static_cast<HICON>(
          LoadImageA(shell.get(), MAKEINTRESOURCEA(mark.resource), IMAGE_ICON, sizes[s], sizes[s], 0));
      if (!icon) continue;
      // An index of -1 makes ImageList_ReplaceIcon append the icon; the new index then becomes the
      // overlay.
      const int index = replaceIcon(lists[s], -1, icon);
      if (index >= 0) setOverlay(lists[s], index, mark.overlay);
      DestroyIcon(icon);
    }
  }
  // The flag is set even when a list or an icon was missing, so missing marks are not tried again.
  OverlaysFlag() = true;
}

}  // namespace vantrel
