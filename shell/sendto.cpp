/*
 * Builds the Send To submenu from the files of the Send To folder: a case-insensitively sorted
 * list of names with small system icon indexes, made once per process and freed by
 * FreeSendToEntries. The menu helpers replace a greyed placeholder with owner-drawn items whose
 * identifiers are the entry index plus 1. They then measure and draw those items and answer
 * WM_MENUCHAR for them, mapping identifiers and menu positions back to entries. Sending parses the
 * chosen name in the Send To folder and drives its drop target through DragEnter, DragOver and
 * Drop.
 */
#include "shell/sendto.h"
#include "toolkit/waitcursor.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "shell/pidl.h"
#include "shell/shellfolder.h"
#include "support/comptr.h"
#include "support/syslib.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

std::unique_ptr<std::vector<TPTSendToEntry>>& ProcessEntries() {
  static std::unique_ptr<std::vector<TPTSendToEntry>> entries;
  return entries;
}

PidlPtr ParseIn(IShellFolder* folder, const std::string& name, HRESULT& hr) {
  PidlPtr pidl;
  std::wstring wide = ToWidePath(name);
  ULONG eaten = 0;
  // ParseDisplayName takes a writable string, hence &wide[0]; the eaten count is not used.
  hr = folder->ParseDisplayName(nullptr, nullptr, &wide[0], &eaten, pidl.put(), nullptr);
  // A success that yields no list is turned into E_FAIL, so callers can test hr alone.
  if (SUCCEEDED(hr) && !pidl) hr = E_FAIL;
  return pidl;
}

int IconOf(IShellFolder* folder, const std::string& name, LPCITEMIDLIST folderPidl) {
  if (!folder || !folderPidl) return -1;
  HRESULT hr = S_OK;
  PidlPtr item = ParseIn(folder, name, hr);
  if (FAILED(hr)) return -1;
  // The parsed list is relative to folder; joining it to folderPidl gives the absolute list that
  // SHGetFileInfoA needs with SHGFI_PIDL.
  PidlPtr absolute = ConcatPidls(folderPidl, item.get());
  if (!absolute) return -1;
  SHFILEINFOA info{};
  if (!SHGetFileInfoA(reinterpret_cast<LPCSTR>(absolute.get()), 0, &info, sizeof info,
                      SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON))
    return -1;
  return info.iIcon;
}

int EntryIndex(UINT itemId, const std::vector<TPTSendToEntry>& entries) {
  // Identifiers start at 1, so 1 maps to entry 0, while 0 or anything past the size gives -1.
  return itemId >= 1 && itemId <= entries.size() ? static_cast<int>(itemId) - 1 : -1;
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

HFONT MenuFont() {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  return CreateFontIndirectA(&metrics.lfMenuFont);
}

}  // namespace

std::vector<TPTSendToEntry> ListSendToEntries(const std::string& path, IShellFolder* folder) {
  std::vector<TPTSendToEntry> entries;
  PidlPtr folderPidl;
  // Without a folder no list is made, so IconOf returns -1 for every entry.
  if (folder) PathToPidl(path, folderPidl);
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)) continue;
    const std::string name = found.cFileName;
    // Inserting at the lower bound keeps the entries sorted without regard to case; a name equal
    // to one already held is skipped.
    const auto at = std::lower_bound(entries.begin(), entries.end(), name, [](const TPTSendToEntry& e, const std::string& n) {
      return lstrcmpiA(e.name.c_str(), n.c_str()) < 0;
    });
    if (at != entries.end() && lstrcmpiA(at->name.c_str(), name.c_str()) == 0) continue;
    entries.insert(at, TPTSendToEntry{name, IconOf(folder, name, folderPidl.get())});
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return entries;
}

const std::vector<TPTSendToEntry>& SendToEntries() {
  auto& entries = ProcessEntries();
  if (!entries) {
    const std::string path = SpecialFolderPath(nullptr, CSIDL_SENDTO);
    PidlPtr pidl;
    ComPtr<IShellFolder> folder;
    // If the path does not resolve or bind, folder stays null and the list is made without icons.
    if (!path.empty() && SUCCEEDED(PathToPidl(path, pidl))) BindToFolder(pidl.get(), folder);
    entries.reset(new std::vector<TPTSendToEntry>(
        path.empty() ? std::vector<TPTSendToEntry>() : ListSendToEntries(path, folder.get())));
  }
  return *entries;
}

void FreeSendToEntries() { ProcessEntries().reset(); }

std::string SendToCaption(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // Example: "Notes.txt.lnk" gives "Notes.txt"; a leading dot, as in ".profile", keeps the whole
  // name.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool FillSendToMenu(HMENU popup, const std::vector<TPTSendToEntry>& entries) {
  if (!popup || GetMenuItemCount(popup) != 1) return false;
  // Only a popup holding a single greyed item counts as the placeholder left by the shell.
  if (!(GetMenuState(popup, 0, MF_BYPOSITION) & MF_GRAYED)) return false;
  DeleteMenu(popup, 0, MF_BYPOSITION);
  // For owner-drawn items the last argument is the item data, here the identifier again.
  for (std::size_t i = 0; i < entries.size(); ++i)
    AppendMenuA(popup, MF_OWNERDRAW, i + 1, reinterpret_cast<LPCSTR>(i + 1));
  return true;
}

bool IsSendToMenu(HMENU popup) {
  if (!popup || GetMenuItemCount(popup) < 1) return false;
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_ID;
  if (!GetMenuItemInfoA(popup, 0, TRUE, &info)) return false;
  return (info.fType & MFT_OWNERDRAW) && info.wID == 1;
}

UINT SendToMenuChar(const std::vector<TPTSendToEntry>& entries, int highlighted, char ch, int& index) {
  index = -1;
  const char wanted = Upper(ch);
  const int n = static_cast<int>(entries.size());
  int matches = 0;
  // An empty list skips the loop and closes. Otherwise the search starts after highlighted and
  // wraps round: with 4 entries and highlighted 2 the order is 3, 0, 1, 2; with none highlighted
  // it is 0 to 3.
  for (int step = 1; step <= n; ++step) {
    const int i = ((highlighted < 0 ? -1 : highlighted) + step) % n;
    const std::string& name = entries[static_cast<std::size_t>(i)].name;
    if (name.empty() || Upper(name[0]) != wanted) continue;
    if (index < 0) index = i;
    ++matches;
  }
  if (matches == 0) return MNC_CLOSE;
  return matches == 1 ? MNC_EXECUTE : MNC_SELECT;
}

LRESULT SendToMenuCharAnswer(HMENU popup, char ch, const std::vector<TPTSendToEntry>& entries) {
  int highlighted = -1;
  const int count = GetMenuItemCount(popup);
  // Menu positions equal entry indexes because FillSendToMenu appends the entries in order; the
  // last highlighted position wins.
  for (int i = 0; i < count; ++i)
    if (GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION) & MF_HILITE) highlighted = i;
  int index = -1;
  const UINT command = SendToMenuChar(entries, highlighted, ch, index);
  // WM_MENUCHAR expects the item position in the low word and the command in the high word.
  return MAKELRESULT(index < 0 ? 0 : index, command);
}

void MeasureSendToItem(HWND window, MEASUREITEMSTRUCT& item, const std::vector<TPTSendToEntry>& entries) {
  const int index = EntryIndex(item.itemID, entries);
  if (index < 0) return;
  const std::string caption = SendToCaption(entries[static_cast<std::size_t>(index)].name);
  HDC dc = GetDC(window);
  HFONT font = MenuFont();
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE extent{};
  GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
  if (old) SelectObject(dc, old);
  if (font) DeleteObject(font);
  ReleaseDC(window, dc);
  // The 32 pixels leave room for the icon drawn at left + 8 and for the text that DrawSendToItem
  // starts at left + 32.
  item.itemWidth = static_cast<UINT>(extent.cx + 32);
  item.itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYMENU) + 2);
}

void DrawSendToItem(const DRAWITEMSTRUCT& item, const std::vector<TPTSendToEntry>& entries) {
  const int index = EntryIndex(item.itemID, entries);
  if (index < 0) return;
  const TPTSendToEntry& entry = entries[static_cast<std::size_t>(index)];
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  HDC dc = item.hDC;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  // A menu font is created and deleted on each draw; without one, the DC's current font is used.
  HFONT font = MenuFont();
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  const std::string caption = SendToCaption(entry.name);
  TextOutA(dc, item.rcItem.left + 32, item.rcItem.top + 2, caption.c_str(), static_cast<int>(caption.size()));
  if (old) SelectObject(dc, old);
  if (font) DeleteObject(font);
  if (entry.icon >= 0) {
    // comctl32 is never imported statically; it is loaded already when a menu is drawn.
    using DrawFn = BOOL(WINAPI*)(HIMAGELIST, int, HDC, int, int, UINT);
    const SystemLibrary comctl = LoadSystemLibrary("comctl32.dll");
    if (const auto draw = comctl.Proc<DrawFn>("ImageList_Draw"))
      draw(SystemImageList(ilSmall), entry.icon, dc, item.rcItem.left + 8, item.rcItem.top + 2, ILD_TRANSPARENT);
  }
}

void SendToItem(IShellFolder* folder, const std::string& name, IDataObject* data) {
  if (!folder) throw ShellError(E_INVALIDARG);
  HRESULT hr = S_OK;
  PidlPtr item = ParseIn(folder, name, hr);
  if (FAILED(hr)) throw ShellError(hr);
  ComPtr<IDropTarget> target;
  LPCITEMIDLIST items[1] = {item.get()};
  hr = folder->GetUIObjectOf(nullptr, 1, items, IID_IDropTarget, nullptr, target.putVoid());
  if (FAILED(hr) || !target) throw ShellError(FAILED(hr) ? hr : E_NOINTERFACE);
  const POINTL origin{0, 0};
  // Each call may change effect, so it is reset to a copy before the next call.
  DWORD effect = DROPEFFECT_COPY;
  target->DragEnter(data, MK_LBUTTON, origin, &effect);
  effect = DROPEFFECT_COPY;
  target->DragOver(MK_LBUTTON, origin, &effect);
  effect = DROPEFFECT_COPY;
  // TWaitCursor is made just before Drop, so it spans only the drop.
  TWaitCursor wait;
  target->Drop(data, MK_LBUTTON, origin, &effect);
}

void SendToTarget(const std::string& name, IDataObject* data) {
  PidlPtr pidl;
  HRESULT hr = GetSpecialFolderPidl(nullptr, CSIDL_SENDTO, pidl);
  ComPtr<IShellFolder> folder;
  // Binding runs only when the folder's list was found; either failure is raised as ShellError.
  if (SUCCEEDED(hr)) hr = BindToFolder(pidl.get(), folder);
  if (FAILED(hr)) throw ShellError(hr);
  SendToItem(folder.get(), name, data);
}

}  // namespace vantrel
