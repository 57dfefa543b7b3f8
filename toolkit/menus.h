// Popup menus: a list of commands shown at a point with TrackPopupMenu.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "toolkit/controls.h"

namespace vantrel {

struct TMenuItem {
  std::string Caption;  // "-" makes a separator
  bool Enabled = true;
  TNotifyEvent OnClick;
};

class TPopupMenu {
 public:
  TPopupMenu() = default;
  TPopupMenu(const TPopupMenu&) = delete;
  TPopupMenu& operator=(const TPopupMenu&) = delete;
  virtual ~TPopupMenu() = default;

  std::vector<TMenuItem> Items;
  // Shown by its control on a context-menu request without being asked explicitly.
  bool AutoPopup = true;
  // The control the menu was last shown for; its window owns the menu while it is open.
  TControl* PopupComponent = nullptr;
  // Runs just before the menu appears.
  TNotifyEvent OnPopup;

  // Shows the menu at a point in screen coordinates and waits until it closes; the chosen item's
  // OnClick runs afterwards.
  virtual void Popup(int x, int y);
};

}  // namespace vantrel
