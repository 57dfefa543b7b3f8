// The shell's context menu of an item shown for a window: opened, steered by keys from another
// thread as a user would, the chosen command run by the shell, the window left as it was.
#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include "shell/UPTShellUtils.h"
#include "shell/sendto.h"
#include "shell/shellmenu.h"
#include "shell/shellverbs.h"
#include "tests/win/shell/testenv.h"

using namespace vantrel;
using namespace vantrel_test;

namespace {

HWND PlainWindow() {
  // A visible STATIC window owns the menu in each test, and each test destroys it afterwards.
  return CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 200, 200, nullptr, nullptr,
                         nullptr, nullptr);
}

}  // namespace

TEST(ShellMenu, EscapeClosesItAndTheWindowIsLeftAsItWas) {
  TempFolder temp("vantrel_menu_escape");
  PathItem item(temp.Make("folder"));
  HWND window = PlainWindow();
  const LONG_PTR proc = GetWindowLongPtrA(window, GWLP_WNDPROC);
  TPTShellContextMenu menu;
  std::vector<std::string> hints;
  menu.onPopupHint = [&](const std::string& h) { hints.push_back(h); };
  TPTShellContextMenu::Result result;
  {
    // While the driver is alive, it sends the returned keys to the menu once it opens. Down moves
    // onto an item and Escape closes the menu without a choice.
    MenuDriver driver([](HWND, HMENU) { return std::vector<WPARAM>{VK_DOWN, VK_ESCAPE}; });
    result = menu.Show(item.parent.get(), item.relative.get(), window, window, POINT{60, 60}, false);
    EXPECT_TRUE(driver.sawMenu());
  }
  EXPECT_EQ(result.choice, TPTShellContextMenu::chNone);
  EXPECT_FALSE(TPTShellContextMenu::Showing());
  // The window procedure is the same as before Show, so any hook placed while the menu was open
  // has been removed.
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), proc);
  EXPECT_FALSE(hints.empty());  // moving over an item and closing both fire the hint
  // The last hint is empty, so closing the menu clears the hint text.
  EXPECT_EQ(hints.back(), "");
  DestroyWindow(window);
}

TEST(ShellMenu, ChoosingCopyRunsTheShellsCommand) {
  TempFolder temp("vantrel_menu_copy");
  const std::string folder = temp.Make("copied");
  PathItem item(folder);
  ComPtr<IContextMenu> probe = ItemContextMenu(item.parent.get(), nullptr, item.relative.get());
  UINT copyOffset = 0;
  // A separate menu finds the copy offset, because the shown menu gives that verb the id
  // kFirstShellCommand + offset, which KeysTo steers to.
  ASSERT_TRUE(FindVerbOffset(probe.get(), "copy", copyOffset));
  // The clipboard is emptied first, so the path found afterwards can only come from this choice.
  OleSetClipboard(nullptr);

  HWND window = PlainWindow();
  TPTShellContextMenu menu;
  TPTShellContextMenu::Result result;
  {
    MenuDriver driver([&](HWND, HMENU m) { return KeysTo(m, kFirstShellCommand + copyOffset); });
    result = menu.Show(item.parent.get(), item.relative.get(), window, window, POINT{60, 60}, true);
  }
  EXPECT_EQ(result.choice, TPTShellContextMenu::chCommand);
  // The result gives the verb's offset, not its menu id, and invoked holds the HRESULT the shell
  // returned for it.
  EXPECT_EQ(result.offset, copyOffset);
  EXPECT_EQ(result.invoked, S_OK);
  ASSERT_EQ(Lower(ClipboardPath()), Lower(folder));
  DestroyWindow(window);
}

TEST(ShellMenu, NoItemNoMenu) {
  HWND window = PlainWindow();
  TPTShellContextMenu menu;
  // With no folder and no item there is nothing to show, and Show reports chNone.
  EXPECT_EQ(menu.Show(nullptr, nullptr, window, window, POINT{0, 0}, false).choice, TPTShellContextMenu::chNone);
  DestroyWindow(window);
}

TEST(Rename, TheShellRenamesOrRefusesAndTheOldNameStays) {
  TempFolder temp("vantrel_rename");
  const std::string folder = temp.Make("before");
  temp.Make("taken");
  PathItem item(folder);
  // Renaming needs the parent folder: with a null folder CanRenameItem is false.
  EXPECT_TRUE(CanRenameItem(item.parent.get(), item.relative.get()));
  EXPECT_FALSE(CanRenameItem(nullptr, item.relative.get()));

  PidlPtr renamed;
  // An existing sibling's name, a name with a backslash and an empty name must each fail. Each
  // must leave renamed empty and the folder under its old name.
  for (const char* refused : {"taken", "bad\\name", ""}) {
    EXPECT_TRUE(FAILED(RenameItem(item.parent.get(), nullptr, item.relative.get(), refused, renamed))) << refused;
    EXPECT_FALSE(renamed);
    EXPECT_NE(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << refused;
  }
  ASSERT_HRESULT_SUCCEEDED(RenameItem(item.parent.get(), nullptr, item.relative.get(), "after", renamed));
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA((temp.path() + "\\after").c_str()), INVALID_FILE_ATTRIBUTES);
  // Success need not return a new list, so the display name is checked only when one came back.
  if (renamed) {
    EXPECT_EQ(FolderDisplayName(item.parent.get(), renamed.get(), dnInFolder), "after");
  }
}

TEST(ShellMenu, WithoutTheShellsOwnDrawingTheSendToSubmenuIsFilledHere) {
  // A menu host with no IContextMenu2 behind it: the fallback takes the menu messages.
  TPTShellContextMenu menu;
  const auto& entries = SendToEntries();
  HMENU placeholder = CreatePopupMenu();
  AppendMenuA(placeholder, MF_STRING | MF_GRAYED, 7, "(empty)");
  LRESULT result = 99;
  // HandleMessage returns true when it takes a message and puts the reply in result. On
  // WM_INITMENUPOPUP it replaces the placeholder's grayed item with one item per SendTo entry, so
  // the count equals entries.size(), even when that is zero.
  EXPECT_TRUE(menu.HandleMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(placeholder), 0, result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(GetMenuItemCount(placeholder), static_cast<int>(entries.size()));

  HMENU other = CreatePopupMenu();
  AppendMenuA(other, MF_STRING, 7, "&Open");
  // Here 'o' is sent for a popup this class did not fill.
  EXPECT_FALSE(menu.HandleMessage(WM_MENUCHAR, MAKEWPARAM('o', MF_POPUP), reinterpret_cast<LPARAM>(other), result))
      << "menu characters of other popups stay with the system";
  if (!entries.empty()) {
    // The first letter of the first entry's name, sent for the filled popup, is handled, and the
    // reply must not close the menu.
    EXPECT_TRUE(menu.HandleMessage(WM_MENUCHAR, MAKEWPARAM(entries[0].name[0], MF_POPUP),
                                   reinterpret_cast<LPARAM>(placeholder), result));
    EXPECT_NE(HIWORD(result), static_cast<WORD>(MNC_CLOSE));
  }
  DestroyMenu(placeholder);
  DestroyMenu(other);
  // This releases the entries SendToEntries built, so the entries reference must not be used after
  // it.
  FreeSendToEntries();
}
