// The shell folder tree on real folders: lazy fill, order, hidden items, expand buttons, selecting
// by path, the selected path, the base folder, and keeping in step with changes made elsewhere.
#include <gtest/gtest.h>
#include <windows.h>

#include <dbt.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/UPTShellControls.h"
#include "shell/UPTShellUtils.h"
#include "tests/win/shell/testenv.h"
#include "toolkit/application.h"
#include "toolkit/forms.h"

using namespace vantrel;
using vantrel_test::Lower;
using vantrel_test::PumpUntil;
using vantrel_test::TempFolder;

namespace {

// The dialog's options without the drive watches (tests that want them switch them on).
constexpr TPTShellTreeOptions kQuietOptions = 555 & ~OptionBit(ptstoDynamicRefresh);

struct TreeOnForm {
  explicit TreeOnForm(TPTShellTreeOptions options, const std::string& base = "") {
    Application.Initialize();
    form = std::make_unique<TForm>("Tree", 300, 400, true);
    tree = std::make_unique<TPTShellTree>(form.get(), 0, 0, 300, 400);
    tree->SetOptions(options);
    tree->SetReadOnly(true);
    tree->OnFillComplete = [this] { ++fills; };
    if (!base.empty()) {
      TPTShellLocator locator;
      locator.SetPath(base);
      tree->SetBaseFolder(&locator);
    }
    tree->Loaded();
  }
  ~TreeOnForm() {
    tree.reset();
    form.reset();
  }
  std::unique_ptr<TForm> form;
  std::unique_ptr<TPTShellTree> tree;
  int fills = 0;
};

std::vector<std::string> Names(TTreeNode* parent) {
  std::vector<std::string> v;
  for (TTreeNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) v.push_back(c->Text());
  return v;
}

TTreeNode* Child(TTreeNode* parent, const std::string& name) {
  for (TTreeNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling())
    if (Lower(c->Text()) == Lower(name)) return c;
  return nullptr;
}

std::string LastName(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

// Runs a command line in another process and waits for it.
void RunElsewhere(const std::string& commandLine) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = "cmd.exe /c " + commandLine;
  ASSERT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace

TEST(ShellTree, FillsLazilySortedWithHiddenDimmed) {
  TempFolder temp("vantrel_tree_fill");
  temp.Make("beta");
  temp.Make("Alpha");
  temp.Make("alpha2");
  temp.Make("alpha2\\inner");
  temp.Make("alpha2\\inner\\deeper");
  const std::string hidden = temp.Make("gamma");
  SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);

  TreeOnForm t(kQuietOptions, temp.path());
  TPTShellTree& tree = *t.tree;
  TTreeNode* root = tree.GetFirstNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetNextSibling(), nullptr) << "the base folder is the only top-level node";
  EXPECT_EQ(Lower(root->Text()), Lower(LastName(temp.path())));
  EXPECT_TRUE(root->Expanded());
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Alpha", "alpha2", "beta", "gamma"}));
  EXPECT_TRUE(Child(root, "gamma")->Cut()) << "hidden folders are dimmed";
  EXPECT_FALSE(Child(root, "beta")->Cut());

  // Only the first level is read; a folder with subfolders shows a button.
  TTreeNode* alpha2 = Child(root, "alpha2");
  EXPECT_TRUE(alpha2->HasChildren());
  EXPECT_FALSE(alpha2->HasChildNodes());
  alpha2->Expand();
  ASSERT_EQ(Names(alpha2), std::vector<std::string>{"inner"});
  EXPECT_FALSE(Child(alpha2, "inner")->HasChildNodes());
  EXPECT_EQ(tree.GetSelectedPath(), temp.path()) << "the root is selected after the fill";

  // Every node carries its own list: the path of a child is its folder's.
  tree.SetSelected(Child(alpha2, "inner"));
  EXPECT_EQ(Lower(tree.GetSelectedPath()), Lower(temp.path() + "\\alpha2\\inner"));
}

TEST(ShellTree, FolderThatLostItsSubfoldersLosesItsButtonOnExpansion) {
  TempFolder temp("vantrel_tree_button");
  temp.Make("parent");
  const std::string sub = temp.Make("parent\\sub");
  TreeOnForm t(kQuietOptions, temp.path());
  TTreeNode* parent = Child(t.tree->GetFirstNode(), "parent");
  ASSERT_NE(parent, nullptr);
  ASSERT_TRUE(parent->HasChildren());
  ASSERT_TRUE(RemoveDirectoryA(sub.c_str()));
  parent->Expand();
  EXPECT_FALSE(parent->HasChildNodes());
  EXPECT_FALSE(parent->HasChildren()) << "an expansion that finds nothing removes the button";
}

TEST(ShellTree, SelectPathOpensTwentyLevels) {
  TempFolder temp("vantrel_tree_deep");
  std::string relative, path;
  for (int i = 0; i < 20; ++i) {
    relative += (i ? "\\level" : "level") + std::to_string(i);
    path = temp.Make(relative);
  }
  TreeOnForm t(kQuietOptions);
  t.form->Show();
  TPTShellTree& tree = *t.tree;
  tree.SelectPath(path);
  TTreeNode* selected = tree.Selected();
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(Lower(tree.GetSelectedPath()), Lower(path));
  EXPECT_EQ(selected->Text(), "level19");
  for (TTreeNode* n = selected->Parent(); n; n = n->Parent()) EXPECT_TRUE(n->Expanded()) << n->Text();
  EXPECT_TRUE(selected->IsVisible()) << "scrolled into view";
  EXPECT_EQ(ComparePidls(tree.CurrentFolder().IdList(), TPTCustomShellTree::ShData(selected)->GetAbsIdList()), 0);
}

TEST(ShellTree, SelectedPathOfVirtualItemsDrivesAndMissingFolders) {
  TempFolder temp("vantrel_tree_paths");
  const std::string folder = temp.Make("here");
  TreeOnForm t(kQuietOptions);
  TPTShellTree& tree = *t.tree;
  TTreeNode* root = tree.GetFirstNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetNextSibling(), nullptr);

  PidlPtr drives;
  ASSERT_HRESULT_SUCCEEDED(GetSpecialFolderPidl(nullptr, CSIDL_DRIVES, drives));
  tree.SelectIdList(drives.get());
  ASSERT_NE(tree.Selected(), nullptr);
  EXPECT_EQ(tree.Selected()->Parent(), root) << "My Computer stands on the desktop's first level";
  EXPECT_EQ(tree.GetSelectedPath(), "") << "My Computer has no file-system path";

  tree.SelectPath("C:\\");
  EXPECT_EQ(tree.GetSelectedPath(), "C:\\");
  EXPECT_EQ(tree.Selected()->Parent()->Parent(), root);

  tree.SelectPath(folder);
  EXPECT_EQ(Lower(tree.GetSelectedPath()), Lower(folder));
  // A folder that does not exist empties the current folder; the root is selected.
  tree.SelectPath(folder + "\\missing\\deeper");
  EXPECT_EQ(tree.CurrentFolder().IdList(), nullptr);
  EXPECT_EQ(tree.Selected(), root);
  EXPECT_EQ(Lower(tree.GetSelectedPath()), Lower(PidlToPath(nullptr))) << "the desktop root is its directory";
  // Already empty: another missing folder changes nothing.
  int changes = 0;
  tree.OnChange = [&](TTreeNode*) { ++changes; };
  tree.SelectPath(folder + "\\missing");
  EXPECT_EQ(tree.Selected(), root);
  EXPECT_EQ(changes, 0);
  tree.SetSelected(nullptr);
  EXPECT_EQ(tree.GetSelectedPath(), "");
}

TEST(ShellTree, BaseFolderRebuildsTheTree) {
  TempFolder temp("vantrel_tree_base");
  temp.Make("one");
  const std::string deep = temp.Make("one\\two");
  TreeOnForm t(kQuietOptions);
  TPTShellTree& tree = *t.tree;
  TPTShellLocator base;
  base.SetPath(temp.path());
  tree.SetBaseFolder(&base);
  TTreeNode* root = tree.GetFirstNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetNextSibling(), nullptr);
  EXPECT_EQ(Lower(root->Text()), Lower(LastName(temp.path())));
  EXPECT_TRUE(root->Expanded());
  EXPECT_EQ(Names(root), std::vector<std::string>{"one"});
  tree.SelectPath(deep);
  EXPECT_EQ(Lower(tree.GetSelectedPath()), Lower(deep));
  // A folder outside the base selects the root.
  tree.SelectPath("C:\\");
  EXPECT_EQ(tree.Selected(), root);
}

TEST(ShellTree, DeletionAndInsertionEventsPairUp) {
  TempFolder temp("vantrel_tree_events");
  temp.Make("a");
  temp.Make("b");
  int inserted = 0, deleted = 0;
  {
    TreeOnForm t(kQuietOptions, temp.path());
    t.tree->OnInsertItem = [&](TPTCustomShellTree&, TTreeNode*) { ++inserted; };
    t.tree->OnDeleteItem = [&](TPTCustomShellTree&, TTreeNode* node, TPTShTreeData* data) {
      EXPECT_EQ(TPTCustomShellTree::ShData(node), data);
      ++deleted;
    };
    t.tree->FillTree();  // the three nodes of the first fill go, three new ones come
    EXPECT_EQ(inserted, 3);
    EXPECT_EQ(deleted, 3);
    t.tree->RecreateWnd();  // the nodes go with the window; a new fill is posted
    EXPECT_EQ(deleted, 6);
    EXPECT_EQ(t.tree->NodeCount(), 0);
    EXPECT_TRUE(PumpUntil([&] { return t.tree->NodeCount() == 3; }, 5000));
    EXPECT_EQ(inserted, 6);
  }
  EXPECT_EQ(deleted, 9);
}

TEST(ShellTreeRefresh, FoldersMadeAndRemovedElsewhereAppearAndVanish) {
  TempFolder temp("vantrel_tree_refresh");
  temp.Make("keep");
  const std::string doomed = temp.Make("doomed");
  temp.Make("doomed\\child");
  TreeOnForm t(kQuietOptions | OptionBit(ptstoDynamicRefresh), temp.path());
  TPTShellTree& tree = *t.tree;
  ASSERT_TRUE(tree.WatchingDrives());
  TTreeNode* root = tree.GetFirstNode();
  Child(root, "doomed")->Expand();
  tree.SelectPath(doomed + "\\child");
  ASSERT_EQ(Lower(tree.GetSelectedPath()), Lower(doomed + "\\child"));

  // Unfocused, the tree waits its longer interval after the last change: on a loaded machine the
  // burst's notifications can arrive further apart than the focused interval.
  SetFocus(nullptr);
  ASSERT_FALSE(tree.Focused());
  t.fills = 0;
  RunElsewhere("mkdir \"" + temp.path() + "\\fresh\" && rmdir /s /q \"" + doomed + "\"");
  ASSERT_TRUE(PumpUntil([&] { return t.fills > 0; }, 10000)) << "no refresh after the change";
  PumpUntil([] { return false; }, 2500);  // a second refresh would come within the interval
  EXPECT_EQ(t.fills, 1) << "a burst of changes gives one refresh";
  EXPECT_EQ(Names(root), (std::vector<std::string>{"fresh", "keep"}));
  EXPECT_EQ(tree.Selected(), root) << "the selection moves to the parent of a vanished folder";
  EXPECT_EQ(Lower(tree.GetSelectedPath()), Lower(temp.path()));
}

TEST(ShellTreeRefresh, RefreshKeepsExpansionAndSelection) {
  TempFolder temp("vantrel_tree_keep");
  temp.Make("a");
  temp.Make("a\\b");
  temp.Make("c");
  TreeOnForm t(kQuietOptions, temp.path());
  TPTShellTree& tree = *t.tree;
  TTreeNode* a = Child(tree.GetFirstNode(), "a");
  a->Expand();
  TTreeNode* b = Child(a, "b");
  tree.SetSelected(b);
  temp.Make("a\\a0");
  tree.RefreshTree();
  EXPECT_EQ(Child(tree.GetFirstNode(), "a"), a) << "unchanged nodes are kept";
  EXPECT_TRUE(a->Expanded());
  EXPECT_EQ(tree.Selected(), b);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a0", "b"})) << "new items are sorted in";
}

TEST(ShellTreeRefresh, DeviceArrivalRefreshesOnce) {
  TempFolder temp("vantrel_tree_device");
  TreeOnForm t(kQuietOptions, temp.path());
  t.fills = 0;
  std::vector<std::string> errors;
  GetDeviceChangeHandler().SetErrorReporter([&](const std::exception& e) { errors.push_back(e.what()); });
  HWND handler = GetDeviceChangeHandler().Window();
  // As the system broadcasts it: sent, with a data block; the tree reacts later, once.
  DEV_BROADCAST_HDR header{sizeof header, DBT_DEVTYP_VOLUME, 0};
  SendMessageA(handler, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&header));
  SendMessageA(handler, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(t.fills, 0) << "never inside the broadcast";
  PumpUntil([&] { return t.fills > 0; }, 5000);
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(t.fills, 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(DriveValidationEnabled()) << "the refresh's suppression is over";
}

TEST(ShellTree, PendingRefreshAndFillGoWithTheTree) {
  TempFolder temp("vantrel_tree_pending");
  temp.Make("a");
  temp.Make("b");
  int inserted = 0, deleted = 0;
  {
    TreeOnForm t(kQuietOptions | OptionBit(ptstoDynamicRefresh), temp.path());
    t.tree->OnInsertItem = [&](TPTCustomShellTree&, TTreeNode*) { ++inserted; };
    t.tree->OnDeleteItem = [&](TPTCustomShellTree&, TTreeNode*, TPTShTreeData*) { ++deleted; };
    inserted = t.tree->NodeCount();
    // A change arrives: a refresh is pending on the timer.
    t.tree->Perform(WM_PT_CHANGENOTIFY, 0, 0);
    EXPECT_EQ(t.tree->TimerTag(), 2);
    // The window is made anew (its nodes go, a fill is posted), then the tree goes before either runs.
    t.tree->RecreateWnd();
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(t.tree->NodeCount(), 0);
    t.tree->Perform(WM_PT_CHANGENOTIFY, 0, 0);
  }
  PumpUntil([] { return false; }, 2500);  // past the refresh interval: nothing runs on a freed tree
  EXPECT_EQ(inserted, 3);
  EXPECT_EQ(deleted, inserted) << "every node's data freed once";
}
