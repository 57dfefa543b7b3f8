/*
 * Shows the shell's context menu for one item and reports what the user chose. Show gets
 * IContextMenu from the item's folder, fills a popup menu and, while TrackPopupMenu runs, swaps
 * the owner window's procedure for WindowProc. HandleMessage passes the owner-drawn and submenu
 * messages to IContextMenu3 or IContextMenu2, or fills and draws the Send To submenu itself when
 * neither is there. g_showing links the static window procedure to the menu object and stops a
 * second menu from opening during the first.
 */
#include "shell/shellmenu.h"

#include "shell/sendto.h"
#include "shell/shellverbs.h"

namespace vantrel {

namespace {

// The menu being shown; menus are modal on the main thread, so there is at most one.
TPTShellContextMenu* g_showing = nullptr;

}  // namespace

bool TPTShellContextMenu::Showing() { return g_showing != nullptr; }

TPTShellContextMenu::Result TPTShellContextMenu::Show(IShellFolder* folder, LPCITEMIDLIST relative, HWND owner,
                                                      HWND window, POINT screen, bool readOnly) {
  Result result;
  // Returns the default Result, with no choice, when there is no item or when a menu is already
  // open.
  if (!folder || !relative || g_showing) return result;
  LPCITEMIDLIST items[1] = {relative};
  if (FAILED(folder->GetUIObjectOf(owner, 1, items, IID_IContextMenu, nullptr, menu_.putVoid())) || !menu_)
    return result;
  HMENU popup = CreatePopupMenu();
  if (!popup) {
    menu_.reset();
    return result;
  }
  // A read-only menu leaves out CMF_CANRENAME, so the handler offers no Rename command.
  const UINT flags = readOnly ? CMF_EXPLORE : CMF_EXPLORE | CMF_CANRENAME;
  if (SUCCEEDED(menu_->QueryContextMenu(popup, 0, kFirstShellCommand, kLastShellCommand, flags))) {
    menu_->QueryInterface(IID_IContextMenu2, menu2_.putVoid());
    menu_->QueryInterface(IID_IContextMenu3, menu3_.putVoid());
    // The window's menu messages come here while the menu is open.
    g_showing = this;
    window_ = window;
    // The swap has to be in place before TrackPopupMenu, since the menu's draw, measure and
    // submenu messages go to window while it is open.
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TPTShellContextMenu::WindowProc)));
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, window, nullptr));
    // The original procedure and the globals are restored before the choice is acted on, so
    // invoking a command runs with the window back to normal.
    if (previous_) SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    previous_ = nullptr;
    window_ = nullptr;
    g_showing = nullptr;

    // Rename is reported without being invoked, so the caller can start its own in-place edit.
    if (chosen == kFirstShellCommand + kRenameCommandOffset) {
      result.choice = chRename;
    } else if (chosen >= kFirstShellCommand) {
      result.choice = chCommand;
      result.offset = chosen - kFirstShellCommand;
      result.invoked = InvokeMenuCommand(menu_.get(), owner, result.offset);
    } else if (chosen >= 1) {
      result.choice = chSendTo;
      result.sendToIndex = static_cast<int>(chosen) - 1;
    }
  }
  // The menu interfaces are released in reverse order of acquisition before the popup is
  // destroyed.
  menu3_.reset();
  menu2_.reset();
  menu_.reset();
  DestroyMenu(popup);
  return result;
}

LRESULT CALLBACK TPTShellContextMenu::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TPTShellContextMenu* self = g_showing;
  if (!self || self->window_ != window) {
    // Not ours (cannot happen while the window procedure is swapped): default handling.
    return DefWindowProcA(window, message, wParam, lParam);
  }
  LRESULT result = 0;
  if (self->HandleMessage(message, wParam, lParam, result)) return result;
  return CallWindowProcA(self->previous_, window, message, wParam, lParam);
}

bool TPTShellContextMenu::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_MENUSELECT:
      // The hint is sent, and the message still goes on to the window's original procedure.
      PopupHint(wParam, lParam);
      return false;
    case WM_INITMENUPOPUP:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_MENUCHAR:
      break;
    default:
      return false;
  }
  // IContextMenu3 is tried first because it can also answer WM_MENUCHAR and return a result.
  if (menu3_) {
    result = 0;
    if (SUCCEEDED(menu3_->HandleMenuMsg2(message, wParam, lParam, &result))) return true;
  }
  if (menu2_) {
    if (message == WM_MENUCHAR) return false;  // IContextMenu2 does not handle it
    // The value returned when IContextMenu2 handles the message: 0 for WM_INITMENUPOPUP, TRUE for
    // drawing and measuring.
    result = message == WM_INITMENUPOPUP ? 0 : TRUE;
    if (SUCCEEDED(menu2_->HandleMenuMsg(message, wParam, lParam))) return true;
    return false;
  }
  // No IContextMenu2: the Send To submenu is ours to fill, draw and search.
  const std::vector<TPTSendToEntry>& entries = SendToEntries();
  switch (message) {
    case WM_INITMENUPOPUP:
      FillSendToMenu(reinterpret_cast<HMENU>(wParam), entries);
      result = 0;
      return true;
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // Only owner-drawn menu items are handled here; other controls go on to the original
      // procedure.
      if (!item || item->CtlType != ODT_MENU) return false;
      MeasureSendToItem(window_, *item, entries);
      result = TRUE;
      return true;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (!item || item->CtlType != ODT_MENU) return false;
      DrawSendToItem(*item, entries);
      result = TRUE;
      return true;
    }
    case WM_MENUCHAR: {
      HMENU popup = reinterpret_cast<HMENU>(lParam);
      // Menu characters are answered only for the Send To submenu, and other popups fall through.
      if (!IsSendToMenu(popup)) return false;
      result = SendToMenuCharAnswer(popup, static_cast<char>(LOWORD(wParam)), entries);
      return true;
    }
    default:
      return false;
  }
}

void TPTShellContextMenu::PopupHint(WPARAM wParam, LPARAM) {
  if (!onPopupHint) return;
  const UINT id = LOWORD(wParam);
  const UINT flags = HIWORD(wParam);
  std::string hint;
  // Hints come only for the handler's own commands; submenus, the system menu and the 0xFFFF flags
  // value are skipped, and an empty hint is still sent for them.
  if (menu_ && id >= kFirstShellCommand && !(flags & (MF_POPUP | MF_SYSMENU)) && flags != 0xFFFF) {
    char text[MAX_PATH] = {};
    if (SUCCEEDED(menu_->GetCommandString(id - kFirstShellCommand, GCS_HELPTEXTA, nullptr, text, MAX_PATH))) {
      // The last byte is set to zero in case the handler filled the buffer with no terminator.
      text[MAX_PATH - 1] = '\0';
      hint = text;
    }
  }
  onPopupHint(hint);
}

}  // namespace vantrel
