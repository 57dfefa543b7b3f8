#include "toolkit/menus.h"

namespace vantrel {

void TPopupMenu::Popup(int x, int y) {
  if (OnPopup) OnPopup();
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const TMenuItem& item = Items[i];
    if (item.Caption == "-") {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuA(menu, MF_STRING | (item.Enabled ? 0 : MF_GRAYED), i + 1, item.Caption.c_str());
    }
  }
  HWND owner = PopupComponent && PopupComponent->Handle() ? PopupComponent->Handle() : GetActiveWindow();
  // The owner must be the foreground window, or the menu does not close on a click elsewhere.
  if (owner) SetForegroundWindow(owner);
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, 0, owner, nullptr);
  DestroyMenu(menu);
  if (chosen > 0 && static_cast<std::size_t>(chosen) <= Items.size()) {
    // A copy: the handler may change the menu's items.
    const TNotifyEvent click = Items[static_cast<std::size_t>(chosen) - 1].OnClick;
    if (click) click();
  }
}

}  // namespace vantrel
