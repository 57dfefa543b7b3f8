// The Send To submenu when the shell's context menu does not fill it itself: the targets of the
// Send To folder as owner-drawn items, their drawing, keyboard access, and sending a node there.
#pragma once
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace vantrel {

struct TPTSendToEntry {
  std::string name;  // file name in the Send To folder
  int icon;          // small system image index, -1 when unknown
};

// The files of a folder (directories and hidden files skipped), sorted by name without regard to
// case, each name once; icons asked of folder (may be null: all -1).
std::vector<TPTSendToEntry> ListSendToEntries(const std::string& path, IShellFolder* folder);

// The process-wide list of the Send To folder, made on first use; freed at unit shutdown.
const std::vector<TPTSendToEntry>& SendToEntries();
void FreeSendToEntries();

// The name as the menu shows it: without its extension.
std::string SendToCaption(const std::string& name);

// A popup the shell left with one greyed placeholder is the Send To submenu: the placeholder goes
// and one owner-drawn item per entry comes, identifiers 1, 2, 3... True when the popup was filled.
bool FillSendToMenu(HMENU popup, const std::vector<TPTSendToEntry>& entries);
// True when the popup holds our owner-drawn entries.
bool IsSendToMenu(HMENU popup);

// WM_MENUCHAR over the entries: the next entry after highlighted (-1 for none) whose caption
// starts with ch (case ignored), wrapping to the top. MNC_EXECUTE when it is the only one,
// MNC_SELECT when several start with ch, MNC_CLOSE when none does; index is the entry found.
UINT SendToMenuChar(const std::vector<TPTSendToEntry>& entries, int highlighted, char ch, int& index);
// The whole WM_MENUCHAR answer for a Send To popup.
LRESULT SendToMenuCharAnswer(HMENU popup, char ch, const std::vector<TPTSendToEntry>& entries);

// WM_MEASUREITEM and WM_DRAWITEM for an entry (item identifier 1 + index).
void MeasureSendToItem(HWND window, MEASUREITEMSTRUCT& item, const std::vector<TPTSendToEntry>& entries);
void DrawSendToItem(const DRAWITEMSTRUCT& item, const std::vector<TPTSendToEntry>& entries);

// Hands data to the drop target of name in folder as a left-button copy at (0, 0). Raises
// ShellError when the name does not parse there or its drop target cannot be had.
void SendToItem(IShellFolder* folder, const std::string& name, IDataObject* data);
// The same with the Send To folder itself.
void SendToTarget(const std::string& name, IDataObject* data);

}  // namespace vantrel
