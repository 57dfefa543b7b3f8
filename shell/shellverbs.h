// Running the shell's own commands (verbs) on an item through its context menu.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "shell/pidl.h"
#include "support/comptr.h"

namespace vantrel {

// Command identifiers given to the shell's menus: 1000 + the command's offset.
constexpr UINT kFirstShellCommand = 1000;
constexpr UINT kLastShellCommand = 0x7FFF;

// The offset of the first command of the menu whose verb equals verb (case ignored). False when no
// command offers it.
bool FindVerbOffset(IContextMenu* menu, const char* verb, UINT& offset);
// Runs the command at offset with the owner window (for the shell's questions and errors).
HRESULT InvokeMenuCommand(IContextMenu* menu, HWND owner, UINT offset);
// Runs a verb: a text, or a value below 65536 (MAKEINTRESOURCE) taken as the offset itself. A verb
// that no command offers runs nothing and answers S_FALSE.
HRESULT InvokeMenuVerb(IContextMenu* menu, HWND owner, const char* verb);

// The context menu of one item of a folder, asked with the owner window. Raises ShellError.
ComPtr<IContextMenu> ItemContextMenu(IShellFolder* folder, HWND owner, LPCITEMIDLIST relative);
// InvokeMenuVerb on that menu. Raises ShellError when the menu cannot be had.
HRESULT InvokeItemVerb(IShellFolder* folder, HWND owner, LPCITEMIDLIST relative, const char* verb);

// True when the shell lets the item be renamed (SFGAO_CANRENAME).
bool CanRenameItem(IShellFolder* folder, LPCITEMIDLIST relative);
// Renames the item through its folder (the shell checks the name and reports nothing here; owner
// is the window of any question it asks). On success newRelative holds the item's new list when
// the shell gave one. The name is passed as wide text of at most 259 characters.
HRESULT RenameItem(IShellFolder* folder, HWND owner, LPCITEMIDLIST relative, const std::string& name,
                   PidlPtr& newRelative);

}  // namespace vantrel
