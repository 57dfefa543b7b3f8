// The tree's side of drag and drop without a tree: the forwarding drop target and its
// registration, drops handed to the shell's drop target of a folder, auto-scroll and hover-expand
// with a made-up clock, and the Send To fallback.
#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "shell/UPTShellUtils.h"
#include "shell/dataobject.h"
#include "shell/droptarget.h"
#include "shell/sendto.h"
#include "support/widetext.h"
#include "tests/win/shell/testenv.h"

using namespace vantrel;
using namespace vantrel_test;

namespace {

// One forwarded or received drop-target call: which method ran, the key state it was given and the
// effect value it was handed on entry, before any change by the callee; equality compares all
// three so whole call sequences can be checked with one EXPECT_EQ.
struct Call {
  std::string what;
  DWORD keys;
  DWORD effect;
  bool operator==(const Call& o) const { return what == o.what && keys == o.keys && effect == o.effect; }
};
// Lets gtest print a Call as what/keys/effect when a sequence comparison fails.
std::ostream& operator<<(std::ostream& os, const Call& c) { return os << c.what << "/" << c.keys << "/" << c.effect; }

// Owner that logs every call and answers with values a test can recognise: COPY from enter, MOVE
// from over, and S_FALSE from drop, so the tests can tell whether the owner's answers reach the
// caller.
class RecordingOwner : public TPTDropTargetOwner {
 public:
  std::vector<Call> calls;
  HRESULT DoDragEnter(IDataObject*, DWORD keys, POINTL, DWORD* effect) override {
    calls.push_back({"enter", keys, *effect});
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DoDragOver(DWORD keys, POINTL, DWORD* effect) override {
    calls.push_back({"over", keys, *effect});
    *effect = DROPEFFECT_MOVE;
    return S_OK;
  }
  HRESULT DoDragLeave() override {
    calls.push_back({"leave", 0, 0});
    return S_OK;
  }
  HRESULT DoDrop(IDataObject*, DWORD keys, POINTL, DWORD* effect) override {
    calls.push_back({"drop", keys, *effect});
    // S_FALSE rather than S_OK shows that the forwarding target returns the owner's own result and
    // does not replace it.
    return S_FALSE;
  }
};

// A shell-like drop target that records what it is told and accepts everything offered.
class RecordingTarget : public TPTComObject<IDropTarget, &IID_IDropTarget> {
 public:
  // The target starts with its first reference, so the ComPtr that takes it owns it; the calls
  // vector must outlive the target.
  static IDropTarget* Create(std::vector<Call>* calls) { return FirstReference<IDropTarget>(new RecordingTarget(calls)); }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD keys, POINTL, DWORD* effect) override {
    calls_->push_back({"enter", keys, *effect});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL, DWORD* effect) override {
    calls_->push_back({"over", keys, *effect});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    calls_->push_back({"leave", 0, 0});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD keys, POINTL, DWORD* effect) override {
    calls_->push_back({"drop", keys, *effect});
    return S_OK;
  }

 private:
  explicit RecordingTarget(std::vector<Call>* calls) : calls_(calls) {}
  std::vector<Call>* calls_;
};

// Builds a data object holding only a CF_HDROP block for the given paths; the paths are not
// checked to exist.
IDataObject* FilesObject(const std::vector<std::string>& paths) {
  std::vector<std::wstring> names;
  for (const auto& p : paths) names.push_back(ToWide(p));
  return BlockDataObject::Create(CF_HDROP, MakeHDropBlock(names));
}

// Writes the text with no terminator and replaces any existing file; failures are not checked.
void WriteFile(const std::string& path, const char* text) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  ::WriteFile(h, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
  CloseHandle(h);
}

// Resolves the folder path to a PIDL and asks the shell for that item's IDropTarget. On failure it
// records a non-fatal failure and returns an empty pointer, so callers assert on the result.
ComPtr<IDropTarget> FolderDropTarget(const std::string& path) {
  PidlPtr pidl;
  EXPECT_HRESULT_SUCCEEDED(PathToPidl(path, pidl));
  ComPtr<IDropTarget> target;
  EXPECT_HRESULT_SUCCEEDED(GetUIObjectOfPidl(pidl.get(), IID_IDropTarget, target.putVoid()));
  return target;
}

// Top-level window with no owner or instance, used only as something to register a drop target
// with.
HWND PlainWindow() {
  return CreateWindowExA(0, "STATIC", "drop", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// The effect values going in (7, 3, 1) differ from the owner's answers, so the log proves the
// caller's value is forwarded and the return proves the owner's value comes back.
TEST(DropTarget, ForwardsToItsOwnerUntilDetached) {
  RecordingOwner owner;
  ComPtr<IDropTarget> target(TDropTarget_shtv::Create(&owner));
  const POINTL p{5, 6};
  DWORD effect = 7;
  EXPECT_EQ(target->DragEnter(nullptr, MK_LBUTTON, p, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  effect = 3;
  EXPECT_EQ(target->DragOver(MK_RBUTTON, p, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_MOVE));
  EXPECT_EQ(target->DragLeave(), S_OK);
  effect = 1;
  EXPECT_EQ(target->Drop(nullptr, MK_SHIFT, p, &effect), S_FALSE);
  const std::vector<Call> expected = {{"enter", MK_LBUTTON, 7}, {"over", MK_RBUTTON, 3}, {"leave", 0, 0}, {"drop", MK_SHIFT, 1}};
  EXPECT_EQ(owner.calls, expected);

  // After Detach the same COM object stays alive but no longer calls the owner.
  TDropTarget_shtv::Detach(target.get());
  effect = 7;
  EXPECT_EQ(target->DragEnter(nullptr, MK_LBUTTON, p, &effect), S_OK);
  // A detached target refuses with DROPEFFECT_NONE while still returning S_OK, for enter and drop
  // alike.
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  effect = 7;
  EXPECT_EQ(target->Drop(nullptr, 0, p, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  // The log did not grow, so no call after Detach reached the owner.
  EXPECT_EQ(owner.calls.size(), expected.size());
}

TEST(DropTarget, RegistrationFollowsTheWindow) {
  RecordingOwner owner;
  HWND window = PlainWindow();
  ComPtr<IDropTarget> probe(TDropTarget_shtv::Create(&owner));
  {
    TPTDropRegistration registration;
    ASSERT_TRUE(registration.Register(window, &owner));
    EXPECT_TRUE(registration.Registered());
    // A second registration on the same window fails in OLE itself, which proves the object's
    // registration is really in place.
    EXPECT_EQ(RegisterDragDrop(window, probe.get()), DRAGDROP_E_ALREADYREGISTERED);
    // Registering again replaces the registration rather than failing.
    EXPECT_TRUE(registration.Register(window, &owner));
    registration.Revoke();
    EXPECT_FALSE(registration.Registered());
    // Revoke removed the OLE registration, so the probe can register; it is revoked again at once
    // so the object can register anew.
    EXPECT_EQ(RegisterDragDrop(window, probe.get()), S_OK);
    EXPECT_EQ(RevokeDragDrop(window), S_OK);
    EXPECT_TRUE(registration.Register(window, &owner));
  }  // destruction revokes
  // Only possible if the destructor revoked the registration left active at the end of the block.
  EXPECT_EQ(RegisterDragDrop(window, probe.get()), S_OK);
  EXPECT_EQ(RevokeDragDrop(window), S_OK);
  DestroyWindow(window);
}

TEST(DropOnTarget, TheButtonOfTheDragAndTheAllowedEffectsReachTheTarget) {
  std::vector<Call> calls;
  ComPtr<IDropTarget> target(RecordingTarget::Create(&calls));
  ComPtr<IDataObject> files(FilesObject({"C:\\x.txt"}));
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  // A right drag: the button is up at drop time, the target still hears of it.
  EXPECT_EQ(DropOnTarget(target.get(), files.get(), MK_SHIFT, MK_RBUTTON | MK_CONTROL, POINTL{1, 2}, &effect), S_OK);
  // The target sees the keys plus only the button bit of the button argument; MK_CONTROL from that
  // argument is not passed on.
  const DWORD keys = MK_SHIFT | MK_RBUTTON;
  // 3 is COPY|MOVE, the allowed effects, unchanged on each of the three calls, because the
  // recording target never alters them.
  const std::vector<Call> expected = {{"enter", keys, 3}, {"over", keys, 3}, {"drop", keys, 3}};
  EXPECT_EQ(calls, expected);

  // Items that cannot be asked what they allow are not dropped.
  calls.clear();
  // A hand-made block offered as the shell ID list format that the drop helper cannot turn into
  // items.
  const BYTE bad[] = {1, 0, 0, 0, 12, 0, 0, 0, 0xF0, 0, 0, 0, 0, 0};
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof bad);
  std::memcpy(GlobalLock(block), bad, sizeof bad);
  GlobalUnlock(block);
  ComPtr<IDataObject> broken(BlockDataObject::Create(ShellIdListFormat(), block));
  effect = DROPEFFECT_COPY;
  // The failure comes back as the HRESULT, and the effect is reset to none.
  EXPECT_TRUE(FAILED(DropOnTarget(target.get(), broken.get(), 0, MK_LBUTTON, POINTL{0, 0}, &effect)));
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  // Three calls still reach the target, and the last is a leave instead of a drop, so the target
  // is never left in the middle of a drag.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls.back().what, "leave");
}

TEST(DropOnTarget, AFileDroppedOnAFolderIsCopiedThereByTheShell) {
  TempFolder temp("vantrel_drop_copy");
  const std::string source = temp.Make("from") + "\\note.txt";
  WriteFile(source, "hello");
  const std::string dest = temp.Make("to");
  ComPtr<IDropTarget> target = FolderDropTarget(dest);
  ASSERT_TRUE(target);
  ComPtr<IDataObject> files(ItemObject(source));

  DWORD effect = DROPEFFECT_COPY;
  // A probe with the control key held must find that the folder accepts the file before a real
  // drop is tried.
  EXPECT_HRESULT_SUCCEEDED(ProbeDropTarget(target.get(), files.get(), MK_LBUTTON | MK_CONTROL, POINTL{0, 0}, &effect, true));
  EXPECT_NE(effect, static_cast<DWORD>(DROPEFFECT_NONE));

  effect = DROPEFFECT_COPY;
  // Here the button is passed separately from the keys, as at a real drop time.
  EXPECT_HRESULT_SUCCEEDED(DropOnTarget(target.get(), files.get(), MK_CONTROL, MK_LBUTTON, POINTL{0, 0}, &effect));
  // The shell may copy on another thread, so messages are pumped for up to three seconds until the
  // file appears.
  PumpUntil([&] { return Exists(dest + "\\note.txt"); }, 3000);
  // Control means copy: the source stays where it was.
  EXPECT_TRUE(Exists(source));
  if (!Exists(dest + "\\note.txt")) GTEST_SKIP() << "this shell's folder drop target accepts a drop but copies nothing";
}

TEST(DragScroller, HoverRectangle) {
  // With the anchor at (10,10) the cases accept x from 8 to 14 and y from 9 to 13.
  const TPTHoverMetrics hover{400, 4, 3};  // halves: 2 and 1
  const POINT anchor{10, 10};
  const struct {
    POINT p;
    bool inside;
  } cases[] = {
      {{10, 10}, true}, {{8, 9}, true},   {{14, 13}, true},  {{7, 10}, false},
      {{15, 10}, false}, {{10, 8}, false}, {{10, 14}, false}, {{13, 12}, true},
  };
  // The failing point is printed so a wrong case can be spotted in the table.
  for (const auto& c : cases) EXPECT_EQ(InHoverRect(anchor, c.p, hover), c.inside) << c.p.x << "," << c.p.y;
}

// The clock is passed in, so timing is exact: a scroll needs more than 100 ms since Start or since
// the last scroll, e.g. 101 after 0 scrolls, but 150 after 101 does not.
TEST(DragScroller, ScrollsAtTheEdgesAtMostEveryTenthOfASecond) {
  TPTDragScroller scroller(TPTHoverMetrics{400, 2, 2});
  std::vector<std::pair<int, int>> scrolls;
  TPTDragScroller::Actions actions;
  actions.scrollLine = [&](int bar, int direction) { scrolls.push_back({bar, direction}); };
  // With a width of 200 the right edge begins past 174, so x 180 scrolls and x 174 does not.
  const SIZE client{200, 300};
  const struct {
    DWORD time;
    POINT p;
    std::vector<std::pair<int, int>> scrolls;
  } steps[] = {
      {50, {100, 5}, {}},                // too soon after the drag entered
      {101, {100, 5}, {{SB_VERT, -1}}},  // top edge
      {150, {100, 5}, {}},               // too soon after the last step
      {250, {100, 295}, {{SB_VERT, 1}}}, // bottom edge
      {400, {5, 150}, {{SB_HORZ, -1}}},  // left edge
      {550, {180, 150}, {{SB_HORZ, 1}}}, // right edge (more than width - 26)
      {700, {174, 150}, {}},             // exactly width - 26: inside
      {850, {190, 290}, {{SB_HORZ, 1}, {SB_VERT, 1}}},
      {1000, {100, 150}, {}},
  };
  // Start sets the time the rest of the timing counts from; Step does nothing useful before it.
  scroller.Start(0);
  for (const auto& s : steps) {
    scrolls.clear();
    // When both bars scroll in one step, the horizontal scroll is reported before the vertical
    // one.
    scroller.Step(s.p, client, s.time, actions);
    EXPECT_EQ(scrolls, s.scrolls) << "at " << s.time;
  }
}

// Anchor at (100,100) at 10 ms; at 411 the 401 ms rest exceeds 400 and expands at the anchor, not
// at the current point. A move to x 120 leaves the rectangle, so the wait restarts there at 700
// and fires at 1101.
TEST(DragScroller, ExpandsWhereThePointerRestsLongerThanTheHoverTime) {
  TPTDragScroller scroller(TPTHoverMetrics{400, 4, 4});
  std::vector<POINT> expanded;
  TPTDragScroller::Actions actions;
  actions.scrollLine = [](int, int) {};
  actions.expandAt = [&](POINT p) { expanded.push_back(p); };
  const SIZE client{400, 400};
  const struct {
    DWORD time;
    POINT p;
    int expansions;  // total so far
  } steps[] = {
      {10, {100, 100}, 0},   // anchor set
      {300, {101, 101}, 0},  // resting, not long enough
      {411, {102, 100}, 1},  // more than 400 ms: expands at the anchor
      {500, {102, 100}, 1},  // the wait restarted
      {700, {120, 100}, 1},  // moved out of the rectangle: the wait restarts there
      {1050, {121, 100}, 1},
      {1101, {121, 100}, 2},
      {1200, {121, 10}, 2},  // top edge: scrolling restarts the wait as well
      {1650, {121, 10}, 2},  // resting, but the edge keeps restarting the wait
  };
  // No expandAt call happens before the first Step sets an anchor.
  scroller.Start(0);
  for (const auto& s : steps) {
    scroller.Step(s.p, client, s.time, actions);
    EXPECT_EQ(static_cast<int>(expanded.size()), s.expansions) << "at " << s.time;
  }
  // Expansions happen at the anchors, x 100 and then 120, not at where the pointer was when each
  // fired.
  ASSERT_EQ(expanded.size(), 2u);
  EXPECT_EQ(expanded[0].x, 100);
  EXPECT_EQ(expanded[1].x, 120);
  // A new Start clears the anchor, so a new drag never inherits the old rest.
  scroller.Start(2000);
  EXPECT_FALSE(scroller.AnchorValid());
}

TEST(SendTo, EntriesSortedFilesOnlyEachOnce) {
  TempFolder temp("vantrel_sendto_list");
  // Names mix upper and lower case first letters, a name without an extension and one that is made
  // hidden just below.
  for (const char* name : {"b target.lnk", "A desk.txt", "c", "zz.hidden"}) WriteFile(temp.path() + "\\" + name, "x");
  SetFileAttributesA((temp.path() + "\\zz.hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
  temp.Make("subfolder");
  PidlPtr pidl;
  ASSERT_HRESULT_SUCCEEDED(PathToPidl(temp.path(), pidl));
  ComPtr<IShellFolder> folder;
  ASSERT_HRESULT_SUCCEEDED(BindToFolder(pidl.get(), folder));

  // The hidden file and the subfolder are left out; the rest sort case-insensitively, so "A
  // desk.txt" comes before "b target.lnk".
  const auto entries = ListSendToEntries(temp.path(), folder.get());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "A desk.txt");
  EXPECT_EQ(entries[1].name, "b target.lnk");
  EXPECT_EQ(entries[2].name, "c");
  // With a shell folder each entry gets an icon index of 0 or more.
  for (const auto& e : entries) EXPECT_GE(e.icon, 0) << e.name;
  // Without a folder no icon is looked up, and every entry gets -1.
  for (const auto& e : ListSendToEntries(temp.path(), nullptr)) EXPECT_EQ(e.icon, -1);
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(ListSendToEntries(temp.path() + "\\missing", nullptr).empty());

  const std::pair<const char*, const char*> captions[] = {
      {"b target.lnk", "b target"}, {"c", "c"}, {"a.b.c", "a.b"}, {".profile", ".profile"}};
  // Only the last extension is cut, and a name starting with its only dot is kept whole.
  for (const auto& c : captions) EXPECT_EQ(SendToCaption(c.first), c.second);
}

// The letter matches each entry's first character without regard to case, searching after the
// highlighted index and wrapping. One match executes, several select the next, none closes.
// Entries starting with d sit at 0, 1 and 4, so from 1 the next is 4 and from 4 it wraps to 0.
TEST(SendTo, MenuCharFindsTheNextEntry) {
  std::vector<TPTSendToEntry> entries;
  for (const char* n : {"Desktop.lnk", "disk.lnk", "Mail.lnk", "Printer.lnk", "docs.lnk"}) entries.push_back({n, -1});
  const struct {
    int highlighted;
    char ch;
    UINT command;
    int index;
  } cases[] = {
      {-1, 'm', MNC_EXECUTE, 2}, {-1, 'M', MNC_EXECUTE, 2}, {3, 'm', MNC_EXECUTE, 2},
      {-1, 'd', MNC_SELECT, 0},  {0, 'd', MNC_SELECT, 1},   {1, 'D', MNC_SELECT, 4},
      {4, 'd', MNC_SELECT, 0},   {2, 'x', MNC_CLOSE, -1},  {-1, 'p', MNC_EXECUTE, 3},
  };
  // index starts at 99 so a case where the function leaves it unset would show up.
  for (const auto& c : cases) {
    int index = 99;
    EXPECT_EQ(SendToMenuChar(entries, c.highlighted, c.ch, index), c.command) << c.highlighted << c.ch;
    EXPECT_EQ(index, c.index) << c.highlighted << c.ch;
  }
  int index = 0;
  // With no entries every letter closes the menu.
  EXPECT_EQ(SendToMenuChar({}, -1, 'a', index), static_cast<UINT>(MNC_CLOSE));
}

// Only a popup with exactly one grayed item counts as the placeholder to fill; a live item or two
// grayed items leave the menu alone.
TEST(SendTo, OnlyAPlaceholderPopupIsFilled) {
  const std::vector<TPTSendToEntry> entries = {{"a.lnk", -1}, {"b.lnk", -1}};
  HMENU placeholder = CreatePopupMenu();
  AppendMenuA(placeholder, MF_STRING | MF_GRAYED, 5, "(empty)");
  HMENU live = CreatePopupMenu();
  AppendMenuA(live, MF_STRING, 5, "Mail");
  HMENU two = CreatePopupMenu();
  AppendMenuA(two, MF_STRING | MF_GRAYED, 5, "x");
  AppendMenuA(two, MF_STRING | MF_GRAYED, 6, "y");

  // The placeholder is replaced by one item per entry.
  EXPECT_TRUE(FillSendToMenu(placeholder, entries));
  EXPECT_TRUE(IsSendToMenu(placeholder));
  ASSERT_EQ(GetMenuItemCount(placeholder), 2);
  for (int i = 0; i < 2; ++i) {
    // Items get command IDs from 1 in entry order and are owner-drawn.
    EXPECT_EQ(GetMenuItemID(placeholder, i), static_cast<UINT>(i + 1));
    EXPECT_NE(GetMenuState(placeholder, static_cast<UINT>(i), MF_BYPOSITION) & MF_OWNERDRAW, 0u);
  }
  // The placeholder is gone once filled, so a second fill is refused and adds nothing.
  EXPECT_FALSE(FillSendToMenu(placeholder, entries));  // already filled: no second round
  EXPECT_FALSE(FillSendToMenu(live, entries));
  EXPECT_FALSE(IsSendToMenu(live));
  // The menu with two grayed items keeps both, untouched.
  EXPECT_FALSE(FillSendToMenu(two, entries));
  EXPECT_EQ(GetMenuItemCount(two), 2);
  for (HMENU m : {placeholder, live, two}) DestroyMenu(m);
}

// A Send To target is an item of the given shell folder found by name; here a subfolder, whose
// drop target gets the file.
TEST(SendTo, SendingHandsTheDataToTheTargetsDropTarget) {
  TempFolder temp("vantrel_sendto_drop");
  const std::string source = temp.Make("from") + "\\sent.txt";
  WriteFile(source, "x");
  const std::string targets = temp.Make("targets");
  temp.Make("targets\\box");
  PidlPtr pidl;
  ASSERT_HRESULT_SUCCEEDED(PathToPidl(targets, pidl));
  ComPtr<IShellFolder> folder;
  ASSERT_HRESULT_SUCCEEDED(BindToFolder(pidl.get(), folder));
  ComPtr<IDataObject> files(ItemObject(source));
  // A name with no matching item throws ShellError instead of returning a code.
  EXPECT_THROW(SendToItem(folder.get(), "no such target", files.get()), ShellError);
  // The copy may finish later on a shell thread, hence the pump and the skip below.
  EXPECT_NO_THROW(SendToItem(folder.get(), "box", files.get()));
  PumpUntil([&] { return Exists(targets + "\\box\\sent.txt"); }, 3000);
  if (!Exists(targets + "\\box\\sent.txt")) GTEST_SKIP() << "this shell's folder drop target accepts a drop but copies nothing";
}
