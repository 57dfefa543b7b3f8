/*
 * Runs a shell item's own commands by verb, and renames items through their folder.
 * ItemContextMenu asks the folder for one item's IContextMenu. InvokeMenuVerb takes a small
 * integer verb as the command offset itself; otherwise FindVerbOffset fills a scratch popup
 * through QueryContextMenu and compares each command's verb text. InvokeMenuCommand then hands the
 * offset to InvokeCommand.
 */
#include "shell/shellverbs.h"

#include "shell/shellfolder.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

// Offsets and verbs share the verb field: a value below 65536 is an offset.
bool IsOffsetVerb(const char* verb) { return reinterpret_cast<ULONG_PTR>(verb) < 0x10000; }

}  // namespace

bool FindVerbOffset(IContextMenu* menu, const char* verb, UINT& offset) {
  // An integer verb has no text to compare, so it is refused here; InvokeMenuVerb handles it
  // before calling.
  if (!menu || !verb || IsOffsetVerb(verb)) return false;
  HMENU scratch = CreatePopupMenu();
  if (!scratch) return false;
  bool found = false;
  // Identifiers start at kFirstShellCommand, so id 1003 gives offset 3, the value GetCommandString
  // and InvokeCommand expect.
  if (SUCCEEDED(menu->QueryContextMenu(scratch, 0, kFirstShellCommand, kLastShellCommand, CMF_EXPLORE))) {
    const int count = GetMenuItemCount(scratch);
    for (int i = 0; i < count && !found; ++i) {
      const UINT id = GetMenuItemID(scratch, i);  // submenus and separators give -1 or 0
      if (id == static_cast<UINT>(-1) || id < kFirstShellCommand || id > kLastShellCommand) continue;
      char text[MAX_PATH] = {};
      if (FAILED(menu->GetCommandString(id - kFirstShellCommand, GCS_VERBA, nullptr, text, MAX_PATH))) continue;
      // The shell may fill the whole buffer without a terminator, so the last byte is forced to
      // zero before comparing.
      text[MAX_PATH - 1] = '\0';
      // Case is ignored, and the loop stops at the first match, so a verb offered twice yields the
      // earlier menu position.
      if (lstrcmpiA(text, verb) == 0) {
        offset = id - kFirstShellCommand;
        found = true;
      }
    }
  }
  DestroyMenu(scratch);
  return found;
}

HRESULT InvokeMenuCommand(IContextMenu* menu, HWND owner, UINT offset) {
  if (!menu) return E_POINTER;
  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = owner;
  info.lpVerb = MAKEINTRESOURCEA(offset);
  info.nShow = SW_SHOWNORMAL;
  return menu->InvokeCommand(&info);
}

HRESULT InvokeMenuVerb(IContextMenu* menu, HWND owner, const char* verb) {
  if (!menu) return E_POINTER;
  if (IsOffsetVerb(verb)) return InvokeMenuCommand(menu, owner, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(verb)));
  UINT offset = 0;
  if (!FindVerbOffset(menu, verb, offset)) return S_FALSE;
  return InvokeMenuCommand(menu, owner, offset);
}

ComPtr<IContextMenu> ItemContextMenu(IShellFolder* folder, HWND owner, LPCITEMIDLIST relative) {
  ComPtr<IContextMenu> menu;
  if (!folder || !relative) throw ShellError(E_INVALIDARG);
  const HRESULT hr = folder->GetUIObjectOf(owner, 1, &relative, IID_IContextMenu, nullptr, menu.putVoid());
  if (FAILED(hr)) throw ShellError(hr);
  // A folder can report success yet hand back no object; that is raised as E_NOINTERFACE.
  if (!menu) throw ShellError(E_NOINTERFACE);
  return menu;
}

HRESULT InvokeItemVerb(IShellFolder* folder, HWND owner, LPCITEMIDLIST relative, const char* verb) {
  ComPtr<IContextMenu> menu = ItemContextMenu(folder, owner, relative);
  return InvokeMenuVerb(menu.get(), owner, verb);
}

bool CanRenameItem(IShellFolder* folder, LPCITEMIDLIST relative) {
  if (!folder || !relative) return false;
  // The attribute argument is in and out: only the rename bit is asked for, and the folder clears
  // it when renaming is not allowed.
  SFGAOF attributes = SFGAO_CANRENAME;
  return SUCCEEDED(folder->GetAttributesOf(1, &relative, &attributes)) && (attributes & SFGAO_CANRENAME);
}

HRESULT RenameItem(IShellFolder* folder, HWND owner, LPCITEMIDLIST relative, const std::string& name,
                   PidlPtr& newRelative) {
  // Cleared first so that any failure, bad arguments included, leaves newRelative empty.
  newRelative.reset();
  if (!folder || !relative) return E_INVALIDARG;
  const std::wstring wide = ToWidePath(name);
  // 0x20 is handed to the shell as it stands; what it means is the shell's business.
  const SHGDNF flags = 0x20;
  return folder->SetNameOf(owner, relative, wide.c_str(), flags, newRelative.put());
}

}  // namespace vantrel
