// The shell tree's commands and drag and drop on a real tree over test folders: keys, renaming in
// place, the shell's context menu, and drops handed to the shell's drop target of a node.
#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/UPTShellControls.h"
#include "shell/UPTShellUtils.h"
#include "shell/dataobject.h"
#include "shell/shellverbs.h"
#include "tests/win/shell/testenv.h"
#include "toolkit/application.h"
#include "toolkit/forms.h"

using namespace vantrel;
using namespace vantrel_test;

namespace {

// Only these two option bits are set, so the tree fills itself and handles its own keys; tests
// that need menus, drops or drags OR further bits onto this value.
constexpr TPTShellTreeOptions kKeysOnly = OptionBit(ptstoAutoFill) | OptionBit(ptstoDefaultKeyHandling);

// A shown tree over a given base folder that counts completed fills and key-down events, so each
// test can measure how many refreshes and base key handlings one action caused.
struct TreeOnForm {
  // Options, read-only flag and base folder are all set before Loaded, so the first fill already
  // uses them; the form is shown only after that.
  TreeOnForm(TPTShellTreeOptions options, const std::string& base, bool readOnly) {
    Application.Initialize();
    form = std::make_unique<TForm>("Tree", 300, 400, true);
    tree = std::make_unique<TPTShellTree>(form.get(), 0, 0, 300, 400);
    tree->SetOptions(options);
    tree->SetReadOnly(readOnly);
    tree->OnFillComplete = [this] { ++fills; };
    tree->OnKeyDown = [this](WORD&, unsigned) { ++keyEvents; };
    TPTShellLocator locator;
    locator.SetPath(base);
    tree->SetBaseFolder(&locator);
    tree->Loaded();
    form->Show();
  }
  // The tree is released before the form it was created on.
  ~TreeOnForm() {
    tree.reset();
    form.reset();
  }
  TTreeNode* Root() const { return tree->GetFirstNode(); }
  // Looks only at the root's direct children and compares case-insensitively; returns null when no
  // child has that name.
  TTreeNode* Child(const std::string& name) const {
    for (TTreeNode* c = Root()->GetFirstChild(); c; c = c->GetNextSibling())
      if (Lower(c->Text()) == Lower(name)) return c;
    return nullptr;
  }
  // Labels in tree order, which the tests compare against the sorted order they expect.
  std::vector<std::string> Names() const {
    std::vector<std::string> v;
    for (TTreeNode* c = Root()->GetFirstChild(); c; c = c->GetNextSibling()) v.push_back(c->Text());
    return v;
  }
  // A key as the user presses it, with the modifiers held (the thread's key state).
  LRESULT Press(WORD key, bool shift = false, bool ctrl = false) {
    // The press starts from the thread's current key state so every other key keeps its state;
    // only Shift and Control are forced, 0x80 meaning held.
    BYTE state[256] = {};
    GetKeyboardState(state);
    state[VK_SHIFT] = shift ? 0x80 : 0;
    state[VK_CONTROL] = ctrl ? 0x80 : 0;
    SetKeyboardState(state);
    // The message goes straight through Perform, so the result is the tree's own handler's; the
    // tests read 0 as a consumed key.
    const LRESULT r = tree->Perform(WM_KEYDOWN, key, 0);
    // Both modifiers are released again so a later press or key check never sees them still held.
    state[VK_SHIFT] = state[VK_CONTROL] = 0;
    SetKeyboardState(state);
    return r;
  }
  // Null while no label edit is open, which is how the tests tell whether F2 started an edit.
  HWND EditControl() const { return reinterpret_cast<HWND>(SendMessageA(tree->Handle(), TVM_GETEDITCONTROL, 0, 0)); }
  // The centre of the node's label in screen coordinates, the form the drop-target methods take; a
  // label spanning x 20..80 and y 16..32 gives client point (50, 24) before conversion.
  POINTL ScreenPointOf(TTreeNode* node) const {
    const RECT r = node->DisplayRect(true);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tree->Handle(), &p);
    return POINTL{p.x, p.y};
  }
  // Halfway across and 30 pixels above the bottom edge; the few nodes of a test folder never reach
  // that far down, so no node lies under this point.
  POINTL EmptySpace() const {
    RECT r;
    GetClientRect(tree->Handle(), &r);
    POINT p{r.right / 2, r.bottom - 30};
    ClientToScreen(tree->Handle(), &p);
    return POINTL{p.x, p.y};
  }

  std::unique_ptr<TForm> form;
  std::unique_ptr<TPTShellTree> tree;
  // Raised by OnFillComplete; tests compare it before and after an action rather than reading its
  // absolute value.
  int fills = 0;
  // Raised by OnKeyDown, so it counts how often the base key handling ran.
  int keyEvents = 0;
};

}  // namespace

TEST(ShellTreeKeys, DeleteGoesThroughTheShellsQuestion) {
  TempFolder temp("vantrel_keys_delete");
  const std::string doomed = temp.Make("doomed");
  temp.Make("kept");
  TreeOnForm t(kKeysOnly, temp.path(), true);
  ASSERT_NE(t.Child("doomed"), nullptr);

  // "No": the folder stays; the key is consumed and the tree refreshes once.
  t.tree->SetSelected(t.Child("doomed"));
  // The count is taken just before each press so that only that key's own refresh is measured.
  int fills = t.fills;
  {
    // answered() counts the dialogs this answerer met; at least one shows the delete went through
    // the shell's confirmation.
    DialogAnswerer no(IDNO);
    // Shift is held to show that Shift+Del takes the same path as plain Del; a return of 0 means
    // the tree consumed the key.
    EXPECT_EQ(t.Press(VK_DELETE, true), 0);  // Shift+Del is Del
    PumpUntil([&] { return no.answered() > 0; }, 3000);
    EXPECT_GE(no.answered(), 1);
  }
  EXPECT_TRUE(Exists(doomed));
  EXPECT_EQ(t.fills, fills + 1);

  t.tree->SetSelected(t.Child("doomed"));
  fills = t.fills;
  {
    DialogAnswerer yes(IDYES);
    t.Press(VK_DELETE);
    // The shell may finish deleting after the press returns, so the test pumps until the folder is
    // gone or five seconds pass.
    PumpUntil([&] { return !Exists(doomed); }, 5000);
  }
  EXPECT_FALSE(Exists(doomed));
  t.tree->RefreshTree();  // the shell may finish after the key's own refresh
  EXPECT_EQ(t.Names(), std::vector<std::string>{"kept"});
  EXPECT_GE(t.fills, fills + 1);

  // On the root no verb runs (no question), but the tree still refreshes.
  t.tree->SetSelected(t.Root());
  fills = t.fills;
  {
    DialogAnswerer watch(IDNO);
    t.Press(VK_DELETE);
    // A pump with no exit condition, giving any question 400 ms to appear before the count is
    // checked.
    PumpUntil([] { return false; }, 400);
    EXPECT_EQ(watch.answered(), 0);
  }
  EXPECT_EQ(t.fills, fills + 1);
  // The base folder itself is left in place.
  EXPECT_TRUE(Exists(temp.path()));
}

TEST(ShellTreeKeys, CopyCutPasteRefreshAndKeysThatAreNotOurs) {
  TempFolder temp("vantrel_keys_copy");
  const std::string source = temp.Make("source");
  temp.Make("target");
  TreeOnForm t(kKeysOnly, temp.path(), true);
  t.tree->SetSelected(t.Child("source"));

  // Each row gives a key, its modifiers and how many refreshes it should cause; F5 is the only key
  // expected to refill the tree.
  struct Case {
    WORD key;
    bool shift, ctrl;
    bool consumed;
    int refreshes;
  } cases[] = {
      {'C', false, true, true, 0},     {'X', false, true, true, 0},  {VK_F5, false, false, true, 1},
      {VK_LEFT, false, false, false, 0}, {'C', false, false, false, 0}, {'A', false, true, false, 0},
      {VK_DELETE, false, true, false, 0},
  };
  for (const Case& c : cases) {
    // The trace names the key by its numeric code plus modifiers, so Ctrl+C shows as "67 ctrl" in
    // a failure.
    SCOPED_TRACE(std::to_string(c.key) + (c.ctrl ? " ctrl" : "") + (c.shift ? " shift" : ""));
    const int fills = t.fills, events = t.keyEvents;
    // Emptying the clipboard first means the path check below can only pass if this very press put
    // the folder there.
    OleSetClipboard(nullptr);
    t.Press(c.key, c.shift, c.ctrl);
    EXPECT_EQ(t.fills, fills + c.refreshes);
    // Consumed or not, every row must reach the base key handling exactly once.
    EXPECT_EQ(t.keyEvents, events + 1) << "the base key handling runs exactly once";
    if (c.ctrl && (c.key == 'C' || c.key == 'X')) {
      EXPECT_EQ(Lower(ClipboardPath()), Lower(source));
    }
  }

  // Ctrl+C, then Ctrl+V on the target folder.
  OleSetClipboard(nullptr);
  t.Press('C', false, true);
  t.tree->SetSelected(t.Child("target"));
  const int fills = t.fills;
  t.Press('V', false, true);
  EXPECT_GE(t.fills, fills + 1);
  PumpUntil([&] { return Exists(temp.path() + "\\target\\source"); }, 2000);
  // When nothing arrives, the test asks the target item's own shell menu whether it offers paste:
  // it fails if paste is offered yet copied nothing, and skips if there is no paste verb.
  if (!Exists(temp.path() + "\\target\\source")) {
    ComPtr<IContextMenu> menu = ItemContextMenu(
        TPTCustomShellTree::ShData(t.Child("target"))->GetParentFolder(), nullptr,
        TPTCustomShellTree::ShData(t.Child("target"))->RelIdList());
    UINT offset = 0;
    ASSERT_FALSE(FindVerbOffset(menu.get(), "paste", offset)) << "paste is offered but copied nothing";
    GTEST_SKIP() << "this shell's folder item menu has no paste command";
  }
}

TEST(ShellTreeRename, F2RenamesOnlyWhenNotReadOnly) {
  TempFolder temp("vantrel_rename_f2");
  const std::string before = temp.Make("mmm");
  temp.Make("bbb");
  temp.Make("taken");
  {
    // The read-only tree lives in its own scope so it is gone before the editable tree is built
    // over the same folder.
    TreeOnForm t(kKeysOnly, temp.path(), true);
    t.tree->SetSelected(t.Child("mmm"));
    t.Press(VK_F2);
    EXPECT_EQ(t.EditControl(), nullptr) << "read-only: F2 does nothing";
  }
  TreeOnForm t(kKeysOnly, temp.path(), false);
  t.tree->SetSelected(t.Child("mmm"));
  const int events = t.keyEvents;
  // On an editable tree F2 is consumed and still reaches the base key handling once.
  EXPECT_EQ(t.Press(VK_F2), 0);
  EXPECT_EQ(t.keyEvents, events + 1);
  HWND edit = t.EditControl();
  ASSERT_NE(edit, nullptr);
  char text[MAX_PATH] = {};
  GetWindowTextA(edit, text, MAX_PATH);
  EXPECT_EQ(std::string(text), "mmm");

  // A name the shell refuses (a sibling has it): the old label stays.
  SetWindowTextA(edit, "taken");
  // TVM_ENDEDITLABELNOW with FALSE commits the edit text as Enter would; the call with TRUE
  // further down discards it.
  SendMessageA(t.tree->Handle(), TVM_ENDEDITLABELNOW, FALSE, 0);
  EXPECT_TRUE(Exists(before));
  ASSERT_NE(t.Child("mmm"), nullptr);
  // The unchanged sorted order shows the refused name left both the folder and its node where they
  // were.
  EXPECT_EQ(t.Names(), (std::vector<std::string>{"bbb", "mmm", "taken"}));

  // Renamed by the shell: the label follows, the node moves to its sorted place, the current
  // folder follows it.
  t.tree->SetSelected(t.Child("mmm"));
  t.Press(VK_F2);
  edit = t.EditControl();
  ASSERT_NE(edit, nullptr);
  // The spaces around the name must not survive: the folder ends up as "aaa" and its node sorts
  // ahead of "bbb".
  SetWindowTextA(edit, "  aaa  ");
  SendMessageA(t.tree->Handle(), TVM_ENDEDITLABELNOW, FALSE, 0);
  EXPECT_FALSE(Exists(before));
  EXPECT_TRUE(Exists(temp.path() + "\\aaa"));
  EXPECT_EQ(t.Names(), (std::vector<std::string>{"aaa", "bbb", "taken"}));
  // The current folder now holds the renamed item's new id list, so its path ends in the new name.
  EXPECT_EQ(Lower(PidlToPath(t.tree->CurrentFolder().IdList())), Lower(temp.path() + "\\aaa"));

  // A cancelled edit changes nothing.
  t.tree->SetSelected(t.Child("bbb"));
  t.Press(VK_F2);
  ASSERT_NE(t.EditControl(), nullptr);
  SetWindowTextA(t.EditControl(), "zzz");
  SendMessageA(t.tree->Handle(), TVM_ENDEDITLABELNOW, TRUE, 0);
  EXPECT_TRUE(Exists(temp.path() + "\\bbb"));
  EXPECT_EQ(t.Names(), (std::vector<std::string>{"aaa", "bbb", "taken"}));
}

TEST(ShellTreeMenu, TheShellsMenuOfANodeRunsItsCommandAndNoneForTheRoot) {
  TempFolder temp("vantrel_tree_menu");
  const std::string folder = temp.Make("folder");
  TreeOnForm t(kKeysOnly | OptionBit(ptstoContextMenus), temp.path(), true);
  TPTShTreeData* data = TPTCustomShellTree::ShData(t.Child("folder"));
  // A probe menu built the same way finds the copy verb's offset; kFirstShellCommand plus that
  // offset is the command id the driver looks for in the tree's menu.
  ComPtr<IContextMenu> probe = ItemContextMenu(data->GetParentFolder(), nullptr, data->RelIdList());
  UINT copyOffset = 0;
  ASSERT_TRUE(FindVerbOffset(probe.get(), "copy", copyOffset));
  OleSetClipboard(nullptr);

  t.tree->SetSelected(t.Child("folder"));
  int fills = t.fills;
  {
    // The driver is given the keys that reach that command in the menu it meets, and a limit in
    // milliseconds.
    MenuDriver driver([&](HWND, HMENU m) { return KeysTo(m, kFirstShellCommand + copyOffset); }, 3000);
    t.Press(VK_APPS);
    PumpUntil([&] { return driver.sawMenu(); }, 100);
  }
  // The copy verb put the folder on the clipboard, and running a menu command refreshed the tree
  // once.
  EXPECT_EQ(Lower(ClipboardPath()), Lower(folder));
  EXPECT_EQ(t.fills, fills + 1);

  // The root shows no menu.
  t.tree->SetSelected(t.Root());
  fills = t.fills;
  {
    // Escape would close a menu if one did appear; the 900 ms pump gives the press time to show
    // one.
    MenuDriver driver([](HWND, HMENU) { return std::vector<WPARAM>{VK_ESCAPE}; }, 800);
    t.Press(VK_APPS);
    PumpUntil([] { return false; }, 900);
    EXPECT_FALSE(driver.sawMenu());
  }
  // With no menu shown, no command runs and no refresh follows.
  EXPECT_EQ(t.fills, fills);
}

TEST(ShellTreeDrop, RegisteredWithTheOptionAndTheWindow) {
  TempFolder temp("vantrel_drop_register");
  TreeOnForm t(kKeysOnly | OptionBit(ptstoOleDrop), temp.path(), true);
  EXPECT_TRUE(t.tree->DropTargetRegistered());
  // The old handle is kept to prove that RecreateWnd makes a new window which still gets a target.
  const HWND window = t.tree->Handle();
  t.tree->SetOptions(kKeysOnly);
  EXPECT_FALSE(t.tree->DropTargetRegistered());
  t.tree->SetOptions(kKeysOnly | OptionBit(ptstoOleDrop));
  EXPECT_TRUE(t.tree->DropTargetRegistered());
  t.tree->RecreateWnd();
  EXPECT_TRUE(t.tree->DropTargetRegistered());
  EXPECT_NE(t.tree->Handle(), window);
  // The new window has it: a second registration is refused.
  class Nobody : public TPTDropTargetOwner {
    HRESULT DoDragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
    HRESULT DoDragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
    HRESULT DoDragLeave() override { return S_OK; }
    HRESULT DoDrop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
  } nobody;
  ComPtr<IDropTarget> other(TDropTarget_shtv::Create(&nobody));
  // RegisterDragDrop refuses a window that already has a target, which proves the new window was
  // registered.
  EXPECT_EQ(RegisterDragDrop(t.tree->Handle(), other.get()), DRAGDROP_E_ALREADYREGISTERED);
  // Without the option nothing is registered from the start.
  TreeOnForm plain(kKeysOnly, temp.path(), true);
  EXPECT_FALSE(plain.tree->DropTargetRegistered());
}

// A file in "from" beside the folder "into", below the base of a tree that takes drops.
struct FileBesideFolder {
  // Members are initialised in declaration order, so the files exist before the tree's first fill
  // and the tree exists before "into" is looked up.
  explicit FileBesideFolder(const char* name)
      : temp(name),
        file(MakeFiles(temp)),
        t(kKeysOnly | OptionBit(ptstoOleDrop), temp.path(), true),
        data(ItemObject(file)),
        into(t.Child("into")) {}
  // Makes "from", the file inside it and "into", and returns the file's full path.
  static std::string MakeFiles(TempFolder& folder) {
    folder.Make("from");
    std::string made = folder.MakeFile("from\\note.txt");
    folder.Make("into");
    return made;
  }
  TempFolder temp;
  std::string file;
  TreeOnForm t;
  ComPtr<IDataObject> data;
  TTreeNode* into;
};

TEST(ShellTreeDrop, EffectsOverNodesRootAndEmptySpace) {
  FileBesideFolder scene("vantrel_drop_effects");
  TreeOnForm& t = scene.t;
  ComPtr<IDataObject>& data = scene.data;
  TTreeNode* into = scene.into;
  ASSERT_NE(into, nullptr);
  // Copy or move, as a file drag would offer.
  const DWORD offered = DROPEFFECT_COPY | DROPEFFECT_MOVE;

  DWORD effect = offered;
  EXPECT_EQ(t.tree->DragEnter(data.get(), MK_LBUTTON, t.ScreenPointOf(t.Root()), &effect), S_OK);
  // DragEnter returns S_OK even where it refuses the drop; the refusal shows only in the effect.
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE)) << "the root";
  effect = offered;
  EXPECT_EQ(t.tree->DragEnter(data.get(), MK_LBUTTON, t.EmptySpace(), &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE)) << "empty space";
  effect = offered;
  EXPECT_EQ(t.tree->DragOver(MK_LBUTTON, t.EmptySpace(), &effect), S_OK);
  // Over empty space DragOver reports just the scroll effect.
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_SCROLL)) << "empty space while moving";

  effect = offered;
  t.tree->DragEnter(data.get(), MK_LBUTTON | MK_CONTROL, t.ScreenPointOf(into), &effect);
  EXPECT_NE(effect, static_cast<DWORD>(DROPEFFECT_NONE)) << "a folder takes the file";
  effect = offered;
  t.tree->DragOver(MK_LBUTTON | MK_CONTROL, t.ScreenPointOf(into), &effect);
  // Over a folder the effect combines scrolling with a real drop effect, and the node under the
  // point carries the drop highlight.
  EXPECT_NE(effect & DROPEFFECT_SCROLL, 0u);
  EXPECT_NE(effect & ~DROPEFFECT_SCROLL, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(SendMessageA(t.tree->Handle(), TVM_GETNEXTITEM, TVGN_DROPHILITE, 0),
            reinterpret_cast<LRESULT>(into->ItemId()));
  EXPECT_EQ(t.tree->DragLeave(), S_OK);
  // DragLeave clears the highlight.
  EXPECT_EQ(SendMessageA(t.tree->Handle(), TVM_GETNEXTITEM, TVGN_DROPHILITE, 0), 0);

  // Dropped on empty space: nothing happens and the source learns that nothing moved.
  const int fills = t.fills;
  effect = DROPEFFECT_MOVE;
  EXPECT_EQ(t.tree->Drop(data.get(), 0, t.EmptySpace(), &effect), S_OK);
  // Returning NONE tells a move source that nothing moved, so it keeps its file; no refresh runs
  // either.
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(t.fills, fills);
}

TEST(ShellTreeDrop, AFileDroppedOnAFolderNodeGoesToTheShellAndTheTreeRefreshes) {
  FileBesideFolder scene("vantrel_drop_file");
  TreeOnForm& t = scene.t;
  ComPtr<IDataObject>& data = scene.data;
  const std::string& file = scene.file;
  const TempFolder& temp = scene.temp;
  TTreeNode* into = scene.into;
  ASSERT_NE(into, nullptr);
  DWORD effect = DROPEFFECT_COPY;
  // DragEnter comes first so the drop finds the target chosen on entry.
  t.tree->DragEnter(data.get(), MK_LBUTTON, t.ScreenPointOf(into), &effect);
  const int fills = t.fills;
  effect = DROPEFFECT_COPY;
  // Control with a copy effect asks for a copy, so the source file must still exist afterwards.
  EXPECT_HRESULT_SUCCEEDED(t.tree->Drop(data.get(), MK_CONTROL, t.ScreenPointOf(into), &effect));
  // One refresh follows the drop, and the highlight is cleared.
  EXPECT_EQ(t.fills, fills + 1);
  EXPECT_EQ(SendMessageA(t.tree->Handle(), TVM_GETNEXTITEM, TVGN_DROPHILITE, 0), 0);
  PumpUntil([&] { return Exists(temp.path() + "\\into\\note.txt"); }, 2000);
  EXPECT_TRUE(Exists(file));
  if (!Exists(temp.path() + "\\into\\note.txt"))
    GTEST_SKIP() << "this shell's folder drop target accepts a drop but copies nothing";
}

TEST(ShellTreeDrop, HoverExpandsACollapsedFolderAndTheRootStartsNoDrag) {
  TempFolder temp("vantrel_drop_hover");
  temp.Make("outer");
  temp.Make("outer\\inner");
  TreeOnForm t(kKeysOnly | OptionBit(ptstoOleDrop) | OptionBit(ptstoOleDrag), temp.path(), true);
  TTreeNode* outer = t.Child("outer");
  ASSERT_NE(outer, nullptr);
  ASSERT_FALSE(outer->Expanded());
  // The data object is the base folder itself, dragged over one of its own subfolders.
  ComPtr<IDataObject> data(ItemObject(temp.path()));
  DWORD effect = DROPEFFECT_COPY;
  t.tree->DragEnter(data.get(), MK_LBUTTON, t.ScreenPointOf(outer), &effect);
  const DWORD start = GetTickCount();
  // DragOver is repeated every 50 ms for up to three seconds, since the expansion comes from
  // hovering rather than from entering.
  while (!outer->Expanded() && GetTickCount() - start < 3000) {
    effect = DROPEFFECT_COPY;
    t.tree->DragOver(MK_LBUTTON, t.ScreenPointOf(outer), &effect);
    Sleep(50);
  }
  EXPECT_TRUE(outer->Expanded());
  // The folder must not open before 300 ms of hovering.
  EXPECT_GE(GetTickCount() - start, 300u) << "not before the hover time";
  ASSERT_NE(outer->GetFirstChild(), nullptr);
  EXPECT_EQ(Lower(outer->GetFirstChild()->Text()), "inner");
  t.tree->DragLeave();

  // A drag of the root begins nothing and leaves no drag state behind.
  NMTREEVIEWA nm{};
  // A TVN_BEGINDRAGA notification for the root, handed to Notify directly rather than through the
  // window.
  nm.hdr.hwndFrom = t.tree->Handle();
  nm.hdr.code = TVN_BEGINDRAGA;
  nm.itemNew.hItem = t.Root()->ItemId();
  nm.itemNew.lParam = reinterpret_cast<LPARAM>(t.Root());
  t.tree->Notify(&nm.hdr);
  // No drag node is recorded and no highlight is left behind.
  EXPECT_EQ(t.tree->DragNode(), nullptr);
  EXPECT_EQ(SendMessageA(t.tree->Handle(), TVM_GETNEXTITEM, TVGN_DROPHILITE, 0), 0);
}

namespace {

// Records what its drop target is handed, then lets the tree drop as usual.
class RecordingTree : public TPTShellTree {
 public:
  using TPTShellTree::TPTShellTree;
  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
    // The effect is recorded before the base class can change it, together with the drag node at
    // the moment of entering.
    offered = *effect;
    dragNodeSeen = DragNode();
    return TPTShellTree::DragEnter(data, keys, point, effect);
  }
  HRESULT Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
    ++drops;
    // The shell id-list block starts with a count followed by offsets: fields[1] points at the
    // parent folder's list and fields[2] at the first item relative to it, so joining the two
    // gives the dropped item's absolute list.
    FORMATETC f{ShellIdListFormat(), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{};
    if (SUCCEEDED(data->GetData(&f, &m))) {
      const auto* p = static_cast<const BYTE*>(GlobalLock(m.hGlobal));
      const UINT* fields = reinterpret_cast<const UINT*>(p);
      PidlPtr absolute = ConcatPidls(reinterpret_cast<LPCITEMIDLIST>(p + fields[1]),
                                     reinterpret_cast<LPCITEMIDLIST>(p + fields[2]));
      droppedPath = PidlToPath(absolute.get());
      GlobalUnlock(m.hGlobal);
      ReleaseStgMedium(&m);
    }
    // After recording, the drop goes to the base class so the tree behaves as usual.
    return TPTShellTree::Drop(data, keys, point, effect);
  }
  DWORD offered = 0;
  TTreeNode* dragNodeSeen = nullptr;
  int drops = 0;
  std::string droppedPath;
};

}  // namespace

TEST(ShellTreeDrag, ANodeDraggedOntoAnotherReachesTheTreesOwnDropTarget) {
  TempFolder temp("vantrel_drag_self");
  // A file from another folder: Wine's folder drop target refuses an item dragged onto a sibling.
  temp.Make("src");
  const std::string moved = temp.MakeFile("src\\moved.txt");
  temp.Make("onto");
  Application.Initialize();
  auto form = std::make_unique<TForm>("Drag", 300, 400, true);
  auto tree = std::make_unique<RecordingTree>(form.get(), 0, 0, 300, 400);
  // Non-folders are included so the file shows as a node that can be dragged.
  tree->SetOptions(kKeysOnly | OptionBit(ptstoOleDrag) | OptionBit(ptstoOleDrop) | OptionBit(ptstoIncludeNonFolders));
  tree->SetReadOnly(true);
  int fills = 0;
  tree->OnFillComplete = [&] { ++fills; };
  TPTShellLocator locator;
  locator.SetPath(temp.path());
  tree->SetBaseFolder(&locator);
  tree->Loaded();
  form->Show();
  SetForegroundWindow(form->Handle());
  PumpUntil([] { return false; }, 200);

  // Compares the lowered label with the name as given, so callers pass lowercase names.
  auto child = [&](const std::string& name) -> TTreeNode* {
    for (TTreeNode* c = tree->GetFirstNode()->GetFirstChild(); c; c = c->GetNextSibling())
      if (Lower(c->Text()) == name) return c;
    return nullptr;
  };
  child("src")->Expand();
  TTreeNode* from = child("src")->GetFirstChild();
  TTreeNode* onto = child("onto");
  ASSERT_TRUE(from && onto);
  const RECT r = onto->DisplayRect(true);
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(tree->Handle(), &p);
  // The pointer is put over "onto" because the drag takes its drop point from where the pointer
  // is.
  SetCursorPos(p.x, p.y);

  // No button is down, so the drag drops at once where the pointer is: on "onto".
  NMTREEVIEWA nm{};
  nm.hdr.hwndFrom = tree->Handle();
  nm.hdr.code = TVN_BEGINDRAGA;
  nm.itemNew.hItem = from->ItemId();
  nm.itemNew.lParam = reinterpret_cast<LPARAM>(from);
  const int before = fills;
  // Notify runs the whole drag before it returns; with no button down the drop happens at once, so
  // the counts can be checked right after.
  tree->Notify(&nm.hdr);

  EXPECT_EQ(tree->drops, 1);
  EXPECT_EQ(Lower(tree->droppedPath), Lower(moved));
  TPTShTreeData* data = TPTCustomShellTree::ShData(child("src")->GetFirstChild());
  ASSERT_NE(data, nullptr);
  // The effects offered on entry are exactly those the dragged item itself allows.
  EXPECT_EQ(tree->offered, ItemDragEffects(data->GetParentFolder(), data->RelIdList()));
  EXPECT_EQ(tree->dragNodeSeen, from);
  EXPECT_EQ(fills, before + 1) << "the refresh held back during the drag runs once at its end";
  EXPECT_EQ(tree->DragNode(), nullptr);
  EXPECT_EQ(SendMessageA(tree->Handle(), TVM_GETNEXTITEM, TVGN_DROPHILITE, 0), 0);
  // The tree is released before its form.
  tree.reset();
  form.reset();
}
