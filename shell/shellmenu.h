// The shell's context menu of one item shown for a control: the menu's own messages go to the
// menu while it is open, the Send To submenu is filled when the menu cannot draw it itself, and
// the chosen command is run.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <string>

#include "support/comptr.h"

namespace vantrel {

// The command at this offset of an item's menu is "rename"; the control renames in place instead.
constexpr UINT kRenameCommandOffset = 18;

class TPTShellContextMenu {
 public:
  enum Choice { chNone, chRename, chCommand, chSendTo };
  struct Result {
    Choice choice = chNone;
    UINT offset = 0;     // chCommand: the command run
    int sendToIndex = -1;  // chSendTo: index into SendToEntries()
    HRESULT invoked = S_OK;
  };

  // WM_MENUSELECT: the help text of the command under the pointer, empty for anything else.
  std::function<void(const std::string&)> onPopupHint;

  // Shows the menu of the item at screen (TPM_RETURNCMD | TPM_RIGHTBUTTON) for window, runs a
  // chosen shell command with owner as the owner window, and says what was chosen. A menu that
  // cannot be had or filled shows nothing (chNone). One menu at a time per process.
  Result Show(IShellFolder* folder, LPCITEMIDLIST relative, HWND owner, HWND window, POINT screen, bool readOnly);

  // Whether a menu is open now (for the control's own state).
  static bool Showing();

  // The window's messages while the menu is open; true when the menu took the message.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void PopupHint(WPARAM wParam, LPARAM lParam);

  ComPtr<IContextMenu> menu_;
  ComPtr<IContextMenu2> menu2_;
  ComPtr<IContextMenu3> menu3_;
  HWND window_ = nullptr;
  WNDPROC previous_ = nullptr;
};

}  // namespace vantrel
