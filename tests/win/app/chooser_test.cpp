// The real setup program's folder chooser: opened by Change on the destination page, driven through
// its window messages from this process.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "procdriver.h"
#include "shell/UPTShellUtils.h"
#include "support/folders.h"
#include "support/pathstr.h"
#include "wizardpackage.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// CharLowerBuffA lowercases in place, so names from the shell and from the test can be compared
// without regard to case.
std::string Lower(std::string s) {
  CharLowerBuffA(&s[0], static_cast<DWORD>(s.size()));
  return s;
}

// The tree view of another process: item handles travel as values; texts are read through a
// buffer placed in that process.
class RemoteTree {
 public:
  // Item handles are plain values that keep their meaning in another process, but pointers do not,
  // so texts go through memory allocated inside the tree's process.
  explicit RemoteTree(HWND tree) : tree_(tree) {
    DWORD pid = 0;
    GetWindowThreadProcessId(tree, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    // One 4096-byte remote buffer holds the TVITEMA at offset 0 and the text at offset 512 with
    // room for 1024 chars, so both fit.
    buffer_ = VirtualAllocEx(process_, nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
  }
  ~RemoteTree() {
    VirtualFreeEx(process_, buffer_, 0, MEM_RELEASE);
    CloseHandle(process_);
  }
  HTREEITEM Next(HTREEITEM item, UINT how) const {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree_, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
  }
  HTREEITEM Root() const { return Next(nullptr, TVGN_ROOT); }
  HTREEITEM Selection() const { return Next(nullptr, TVGN_CARET); }
  std::string Text(HTREEITEM item) const {
    TVITEMA it{};
    it.mask = TVIF_TEXT;
    it.hItem = item;
    // pszText holds an address in the other process, because that process is the one that writes
    // the text.
    it.pszText = static_cast<char*>(buffer_) + 512;
    it.cchTextMax = 1024;
    WriteProcessMemory(process_, buffer_, &it, sizeof it, nullptr);
    SendMessageA(tree_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(buffer_));
    char text[1024] = {};
    // One byte less than text holds is read, so the copy stays null-terminated even when a name
    // fills all 1024 chars.
    ReadProcessMemory(process_, static_cast<char*>(buffer_) + 512, text, sizeof text - 1, nullptr);
    return text;
  }
  void Expand(HTREEITEM item) const { SendMessageA(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item)); }
  void Select(HTREEITEM item) const {
    SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  }
  HTREEITEM Child(HTREEITEM parent, const std::string& text) const {
    // Walks the siblings with TVGN_NEXT, reading each child's text across processes; the first
    // case-insensitive match wins.
    for (HTREEITEM c = Next(parent, TVGN_CHILD); c; c = Next(c, TVGN_NEXT))
      if (Lower(Text(c)) == Lower(text)) return c;
    return nullptr;
  }
  // Opens the way to a file-system folder by the names the shell gives each step.
  HTREEITEM Find(const std::string& path) const {
    PidlPtr pidl;
    if (FAILED(PathToPidl(path, pidl))) return nullptr;
    TPTIdListArray items(pidl.get());
    HTREEITEM node = Root();
    // Step i keeps the first i items of the id list. For a list of 3 items, i = 1 drops the last 2
    // and keeps 1. Each node is expanded first so its children are there to search. A step with no
    // match makes node null and ends the loop.
    for (int i = 1; i <= items.Count() && node; ++i) {
      Expand(node);
      PidlPtr prefix = CopyPidl(items.DropLast(items.Count() - i));
      node = Child(node, PidlDisplayName(prefix.get()));
    }
    return node;
  }

 private:
  HWND tree_;
  HANDLE process_ = nullptr;
  void* buffer_ = nullptr;
};

struct Chooser {
  HWND hwnd = nullptr, tree = nullptr, ok = nullptr, cancel = nullptr;
  explicit Chooser(HWND h) : hwnd(h) {
    tree = FindChild(h, "SysTreeView32", "");
    ok = FindChild(h, "Button", "OK");
    cancel = FindChild(h, "Button", "Cancel");
  }
};

class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds an installer package into work, starts it, and moves to the destination page, where
    // the edit and the Change button are found.
    work = TempFolder("vantrel_chooser");
    target = work + "\\Target Folder";
    CreateDirectoryA(target.c_str(), nullptr);
    auto o = TestPackageOptions("Pelwick", "pelwick.exe", work + "\\setup.exe");
    pack::BuildPackage(o);
    process = std::make_unique<Process>(o.output.string(), "");
    wizard = process->WaitWindow([](HWND h) { return WindowText(h) == "Pelwick Installer - Vantrel"; });
    ASSERT_NE(wizard, nullptr);
    Click(FindChild(wizard, "Button", "&Next  >"));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(FindChild(wizard, "Static", "Destination")) != 0; }));
    for (HWND h : Descendants(wizard))
      if (ClassOf(h) == "Edit" && !(GetWindowLongA(h, GWL_STYLE) & (ES_MULTILINE | ES_PASSWORD))) edit = h;
    change = FindChild(wizard, "Button", "Change...");
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(change, nullptr);
  }
  void TearDown() override {
    // The setup process is released before work, which holds its setup.exe, is removed.
    process.reset();
    RemoveTree(work);
  }
  // Clicks Change and waits for the dialog.
  Chooser Open() {
    Click(change);
    HWND h = process->WaitWindow([](HWND w) { return WindowText(w) == "Select Folder" && IsWindowVisible(w); });
    return Chooser(h);
  }
  bool WaitClosed(const Chooser& c) {
    // Closing counts as no longer visible, so a dialog that is hidden rather than destroyed also
    // passes.
    return WaitUntil([&] { return !IsWindowVisible(c.hwnd); }, 10000);
  }
  std::string Destination() const { return WindowText(edit); }
  void SetDestination(const std::string& s) const {
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.c_str()));
  }

  std::string work, target;
  std::unique_ptr<Process> process;
  HWND wizard = nullptr, edit = nullptr, change = nullptr;
};

}  // namespace

TEST_F(ChooserTest, ChangeButtonSitsBesideThePathInKeyboardOrder) {
  const RECT e = BoundsInParent(edit), c = BoundsInParent(change);
  // The button sits 8 px right of the edit and measures 65 by 22; its right edge is 478, which is
  // 494 - 16.
  EXPECT_EQ(c.left, e.right + 8);
  EXPECT_EQ(c.top, e.top);
  EXPECT_EQ(c.right - c.left, 65);
  EXPECT_EQ(c.bottom - c.top, 22);
  EXPECT_EQ(c.right, 494 - 16) << "the row ends where the page's texts end";
  EXPECT_EQ(GetNextDlgTabItem(GetParent(edit), edit, FALSE), change);
  EXPECT_EQ(Destination(), RemoveTrailingBackslash(GetProgramFilesFolder()) + "\\Pelwick");
}

TEST_F(ChooserTest, LayoutCancelOkAndReopening) {
  SetDestination("D:\\Typed By Hand");
  Chooser d = Open();
  ASSERT_NE(d.hwnd, nullptr);
  ASSERT_TRUE(d.tree && d.ok && d.cancel);
  RECT client;
  GetClientRect(d.hwnd, &client);
  // Tree at 6,6 and 259 wide ends at 265, leaving a 6 px margin at 271. The buttons start at 274,
  // 6 px below the tree's bottom at 268, and end at 300. OK ends at 178, 6 px before Cancel at
  // 184.
  EXPECT_EQ(client.right, 271);
  EXPECT_EQ(client.bottom, 306);
  struct Expect { HWND h; int left, top, width, height; } expected[] = {
      {d.tree, 6, 6, 259, 262}, {d.ok, 97, 274, 81, 26}, {d.cancel, 184, 274, 81, 26}};
  for (const Expect& x : expected) {
    const RECT r = BoundsInParent(x.h);
    EXPECT_EQ(r.left, x.left) << ClassOf(x.h);
    EXPECT_EQ(r.top, x.top) << ClassOf(x.h);
    EXPECT_EQ(r.right - r.left, x.width) << ClassOf(x.h);
    EXPECT_EQ(r.bottom - r.top, x.height) << ClassOf(x.h);
  }
  EXPECT_EQ(GetNextDlgTabItem(d.hwnd, d.tree, FALSE), d.ok);
  EXPECT_EQ(GetNextDlgTabItem(d.hwnd, d.ok, FALSE), d.cancel);
  // tree keeps the first opening's tree window and is used after each reopening, so these steps
  // depend on the same dialog window being shown again.
  RemoteTree tree(d.tree);
  // It opens on the base folder, Program Files.
  EXPECT_TRUE(WaitUntil([&] { return tree.Selection() != nullptr; }, 5000));
  EXPECT_EQ(Lower(tree.Text(tree.Selection())),
            Lower(GetProgramFilesFolder().substr(GetProgramFilesFolder().find_last_of('\\') + 1)));
  Screenshot(d.hwnd, "chooser-1-open");

  // Cancel keeps what was typed.
  Click(d.cancel);
  ASSERT_TRUE(WaitClosed(d));
  EXPECT_EQ(Destination(), "D:\\Typed By Hand");

  // OK on a chosen folder: that folder plus the install subfolder.
  d = Open();
  HTREEITEM node = tree.Find(target);
  ASSERT_NE(node, nullptr);
  tree.Select(node);
  Screenshot(d.hwnd, "chooser-2-chosen");
  Click(d.ok);
  ASSERT_TRUE(WaitClosed(d));
  EXPECT_EQ(Lower(Destination()), Lower(target + "\\Pelwick"));

  // Reopened, it starts on the folder confirmed last; a drive root gives one backslash.
  d = Open();
  // Find runs again inside the wait because the reopened tree may still be selecting and
  // expanding.
  EXPECT_TRUE(WaitUntil([&] { return tree.Selection() == tree.Find(target); }, 5000));
  EXPECT_EQ(tree.Text(tree.Selection()), "Target Folder");
  HTREEITEM drive = tree.Find("C:\\");
  ASSERT_NE(drive, nullptr);
  tree.Select(drive);
  Click(d.ok);
  ASSERT_TRUE(WaitClosed(d));
  EXPECT_EQ(Destination(), "C:\\Pelwick");

  // My Computer has no folder: the message, and the dialog stays.
  d = Open();
  // The parent of the C: drive node is the computer node, which has no file-system path.
  HTREEITEM computer = tree.Next(tree.Find("C:\\"), TVGN_PARENT);
  ASSERT_NE(computer, nullptr);
  tree.Select(computer);
  Click(d.ok);
  HWND box = process->WaitMessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(MessageBoxText(box), "You have not specified a valid folder.\nPlease select a folder and click OK.");
  EXPECT_NE(MessageBoxIcon(box), 0u);
  Screenshot(box, "chooser-3-no-folder");
  PressMessageBoxButton(box, IDOK);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 5000));
  // A short pause, so the dialog would already be closing if OK had gone on after the message box.
  Sleep(200);
  EXPECT_TRUE(IsWindowVisible(d.hwnd));
  EXPECT_EQ(tree.Selection(), computer) << "the same selection";
  // Escape is Cancel.
  PostMessageA(d.hwnd, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitClosed(d));
  EXPECT_EQ(Destination(), "C:\\Pelwick");
}

TEST_F(ChooserTest, InstallsIntoTheChosenFolder) {
  Chooser d = Open();
  ASSERT_NE(d.hwnd, nullptr);
  RemoteTree tree(d.tree);
  HTREEITEM node = tree.Find(target);
  ASSERT_NE(node, nullptr);
  tree.Select(node);
  Click(d.ok);
  ASSERT_TRUE(WaitClosed(d));
  ASSERT_EQ(Lower(Destination()), Lower(target + "\\Pelwick"));
  Click(FindChild(wizard, "Button", "&Next  >"));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(FindChild(wizard, "Static", "Installation Completed!")) != 0; }));
  EXPECT_TRUE(Exists(target + "\\Pelwick\\pelwick.exe"));
  // Unchecked so that Finish does not start the installed program.
  SendMessageA(FindChild(wizard, "Button", "Run Pelwick."), BM_SETCHECK, BST_UNCHECKED, 0);
  Click(FindChild(wizard, "Button", "&Finish"));
  EXPECT_EQ(process->ExitCode(), 0u);
  // What the install registered goes with the test.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\pelwick.exe");
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows\\currentversion\\uninstall\\Pelwick");
  const std::string programs = RemoveTrailingBackslash(GetCommonStartMenuFolder()) + "\\Programs";
  RemoveTree(programs + "\\Tolvara\\Pelwick");
  // RemoveDirectoryA removes only an empty folder, so the start menu group goes only when nothing
  // else is left in it.
  RemoveDirectoryA((programs + "\\Tolvara").c_str());
  DeleteFileA((GetDesktopFolder() + "\\Pelwick.lnk").c_str());
}

// The shell's keys work on the chooser's folders: F2 does nothing (the tree is read-only), Del
// deletes through the shell once it has asked, Ctrl+C puts the folder on the clipboard.
TEST_F(ChooserTest, ShellKeysOnTheChosenFolder) {
  const std::string doomed = work + "\\Doomed Folder";
  CreateDirectoryA(doomed.c_str(), nullptr);
  Chooser d = Open();
  ASSERT_NE(d.hwnd, nullptr);
  RemoteTree tree(d.tree);
  HTREEITEM node = tree.Find(doomed);
  ASSERT_NE(node, nullptr);
  tree.Select(node);

  // Posted rather than sent, so the test thread does not block; the sleep gives the tree 300 ms to
  // handle the key.
  PostMessageA(d.tree, WM_KEYDOWN, VK_F2, 0);
  Sleep(300);
  // TVM_GETEDITCONTROL returns null when no label edit is open.
  EXPECT_EQ(SendMessageA(d.tree, TVM_GETEDITCONTROL, 0, 0), 0) << "no label editing in the chooser";
  EXPECT_TRUE(Exists(doomed));

  PostMessageA(d.tree, WM_KEYDOWN, VK_DELETE, 0);
  // "#32770" is the dialog window class, which the shell's confirmation uses.
  HWND ask = process->WaitWindow([&](HWND w) { return ClassOf(w) == "#32770"; }, 10000);
  ASSERT_NE(ask, nullptr) << "the shell asks before it deletes";
  // The folder must still exist while the question is open: nothing is deleted before the answer.
  EXPECT_TRUE(Exists(doomed));
  Screenshot(ask, "chooser-4-delete-question");
  PressMessageBoxButton(ask, IDYES);
  EXPECT_TRUE(WaitUntil([&] { return !Exists(doomed); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return tree.Find(doomed) == nullptr; }, 10000)) << "its node goes";

  // Ctrl+C typed by the user into the chooser.
  HTREEITEM chosen = tree.Find(target);
  ASSERT_NE(chosen, nullptr);
  tree.Select(chosen);
  // The keys go where the user's would: to the tree with the focus in the active chooser.
  const DWORD theirs = GetWindowThreadProcessId(d.tree, nullptr);
  // Attaching the input queues lets SetForegroundWindow and SetFocus act on the other process's
  // window; they are detached again straight after.
  AttachThreadInput(GetCurrentThreadId(), theirs, TRUE);
  SetForegroundWindow(d.hwnd);
  SetFocus(d.tree);
  AttachThreadInput(GetCurrentThreadId(), theirs, FALSE);
  EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == d.hwnd; }, 5000));
  // Emptied first, so a file list left on the clipboard earlier cannot end the wait.
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  INPUT keys[4] = {};
  // Ctrl down, C down, C up, Ctrl up: the first two entries get no flags and the last two
  // KEYEVENTF_KEYUP.
  const WORD codes[4] = {VK_CONTROL, 'C', 'C', VK_CONTROL};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = codes[i];
    keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
  }
  SendInput(4, keys, sizeof(INPUT));
  std::string copied;
  // The wait's result is ignored; if nothing arrives, copied stays empty and the EXPECT below
  // reports it.
  WaitUntil(
      [&] {
        // CF_HDROP is the file list the shell places on the clipboard; only the first file, index
        // 0, is read.
        if (!IsClipboardFormatAvailable(CF_HDROP) || !OpenClipboard(nullptr)) return false;
        if (HANDLE h = GetClipboardData(CF_HDROP)) {
          char name[MAX_PATH] = {};
          DragQueryFileA(static_cast<HDROP>(h), 0, name, MAX_PATH);
          copied = name;
        }
        CloseClipboard();
        return !copied.empty();
      },
      5000);
  EXPECT_EQ(Lower(copied), Lower(target));
  EXPECT_TRUE(Exists(target));

  PostMessageA(d.hwnd, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitClosed(d));
}
