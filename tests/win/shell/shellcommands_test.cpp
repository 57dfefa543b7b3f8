// Shell commands on items: the key table and its parsing, and verbs run through an item's context
// menu, both on a recording menu and on the real shell.
#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include "shell/UPTShellUtils.h"
#include "shell/comobject.h"
#include "shell/shellkeys.h"
#include "shell/shellverbs.h"
#include "tests/win/shell/testenv.h"

using namespace vantrel;
using namespace vantrel_test;

namespace {

// A context menu with fixed verbs that records what it is asked to run.
class RecordingMenu : public TPTComObject<IContextMenu, &IID_IContextMenu> {
 public:
  static IContextMenu* Create(std::vector<std::string> verbs, std::vector<UINT>* invoked) {
    return FirstReference<IContextMenu>(new RecordingMenu(std::move(verbs), invoked));
  }
  // Verb i is given command id first + i, so its offset in the menu is i. The success HRESULT
  // carries verbs_.size() in its code field as the count of ids used, for example 4 for the four
  // verbs of the Verbs test.
  HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT index, UINT first, UINT, UINT) override {
    // A separator and a submenu first, as real menus have them; neither has a verb.
    InsertMenuA(menu, index++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    InsertMenuA(menu, index++, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "Sub");
    for (UINT i = 0; i < verbs_.size(); ++i)
      InsertMenuA(menu, index++, MF_BYPOSITION | MF_STRING, first + i, verbs_[i].c_str());
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, verbs_.size());
  }
  // These checks fix what InvokeMenuVerb has to send: cbSize 36, SW_SHOWNORMAL and no mask flags.
  HRESULT STDMETHODCALLTYPE InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    EXPECT_EQ(info->cbSize, 36u);
    EXPECT_EQ(info->nShow, SW_SHOWNORMAL);
    EXPECT_EQ(info->fMask, 0u);
    // lpVerb arrives as an integer made by MAKEINTRESOURCE, so the recorded number is the offset
    // that was chosen, for example 2 for "copy" in the Verbs test.
    invoked_->push_back(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info->lpVerb)));
    return S_OK;
  }
  // Only GCS_VERBA with an offset inside the table is answered. Any other type, or an offset at or
  // past verbs_.size(), gives E_INVALIDARG, which is how a lookup sees that an entry has no verb.
  // lstrcpynA cuts the name to size characters, terminator included.
  HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR offset, UINT type, UINT*, LPSTR name, UINT size) override {
    if (type != GCS_VERBA || offset >= verbs_.size()) return E_INVALIDARG;
    lstrcpynA(name, verbs_[offset].c_str(), static_cast<int>(size));
    return S_OK;
  }

 private:
  // The constructor is private, so Create is the only way to get a menu. The vector behind invoked
  // must outlive the menu.
  RecordingMenu(std::vector<std::string> verbs, std::vector<UINT>* invoked) : verbs_(std::move(verbs)), invoked_(invoked) {}
  std::vector<std::string> verbs_;
  std::vector<UINT>* invoked_;
};

}  // namespace

// A code holds the virtual key in its low byte plus modifier bits: Shift 0x2000, Ctrl 0x4000 and
// Alt 0x8000, so Alt+Shift+Ctrl+F5 is 0xE000 | VK_F5. "^" stands for Ctrl, case is ignored, and a
// repeated modifier counts once. A trailing space, an unknown name or a lone modifier gives 0. For
// "#n", 145 and 597 are taken but 7 and 598 give 0.
TEST(ShellKeys, ShortcutTexts) {
  struct Case {
    const char* text;
    WORD code;
  } cases[] = {
      {"Ctrl+A", 0x4041},
      {"Del", VK_DELETE},
      {"del", VK_DELETE},
      {"ctrl+c", 0x4043},
      {"^V", 0x4056},
      {"CTRL+X", 0x4058},
      {"Shift+Del", 0x2000 | VK_DELETE},
      {"Alt+Shift+Ctrl+F5", 0xE000 | VK_F5},
      {"Ctrl+Ctrl+X", 0x4058},
      {"F2", VK_F2},
      {"F24", VK_F24},
      {"F25", 0},
      {"Space", VK_SPACE},
      {"pgdn", VK_NEXT},
      {"Enter", VK_RETURN},
      {"BkSp", VK_BACK},
      {"5", '5'},  // the main key, not the numeric pad
      {"#145", 145},
      {"#597", 597},
      {"#598", 0},
      {"#7", 0},
      {"#16", 16},
      {"", 0},
      {"Ctrl+", 0},
      {"Del ", 0},
      {"Delete", 0},
      {"Strg+C", 0},
      {"Shift", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToShortCut(c.text), c.code) << c.text;
}

// Key names go the other way. The numeric-pad 7 shares "7" with the main key, and a key with no
// name becomes "#" plus its decimal code, for example VK_SHIFT gives "#16".
TEST(ShellKeys, KeyNames) {
  const std::pair<int, const char*> names[] = {
      {VK_BACK, "BkSp"}, {VK_DELETE, "Del"},  {'A', "A"},     {'7', "7"},   {VK_NUMPAD7, "7"},
      {VK_F1, "F1"},     {VK_F24, "F24"},     {VK_SHIFT, "#16"}, {300, "#300"}, {VK_INSERT, "Ins"},
  };
  for (const auto& n : names) EXPECT_EQ(KeyCodeName(n.first), n.second) << n.first;
}

TEST(ShellKeys, DefaultTableAndTheTreesCommands) {
  const TPTShellControlDefKeyRec* keys = DefaultShellKeys();
  // The table is indexed by TPTShellKey, so entry i must hold the shortcut of command i: Ctrl+A,
  // Del, Ctrl+C, Ctrl+X, Ctrl+V, F5, F2.
  const WORD expected[skCount] = {0x4041, VK_DELETE, 0x4043, 0x4058, 0x4056, VK_F5, VK_F2};
  for (int i = 0; i < skCount; ++i) EXPECT_EQ(keys[i].shortCut, expected[i]) << keys[i].text;

  // skCount stands for "no command". Shift+Del still deletes, but Ctrl+Del, Ctrl+A, unmodified C,
  // extra modifiers and unlisted keys map to nothing.
  struct Case {
    WORD key;
    bool shift, ctrl, alt;
    TPTShellKey command;
  } cases[] = {
      {VK_F2, false, false, false, skRename},   {VK_F5, false, false, false, skRefresh},
      {'X', false, true, false, skCut},         {'C', false, true, false, skCopy},
      {'V', false, true, false, skPaste},       {VK_DELETE, false, false, false, skDelete},
      {VK_DELETE, true, false, false, skDelete}, {VK_DELETE, false, true, false, skCount},
      {'A', false, true, false, skCount},       {'C', false, false, false, skCount},
      {'C', true, true, false, skCount},        {VK_LEFT, false, false, false, skCount},
      {VK_F5, false, false, true, skCount},     {'V', false, true, true, skCount},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreeKeyCommand(ShortCutOf(c.key, c.shift, c.ctrl, c.alt)), c.command)
        << c.key << " " << c.shift << c.ctrl << c.alt;
  }
  EXPECT_EQ(TreeKeyCommand(0), skCount);
}

// A name matches only as a whole word, ignoring case, so "DELETE" runs offset 3 while "cop" and ""
// run nothing and give S_FALSE. A MAKEINTRESOURCE verb is taken as the offset itself.
TEST(Verbs, FoundByNameInvokedByOffsetAndUnknownVerbsRunNothing) {
  std::vector<UINT> invoked;
  ComPtr<IContextMenu> menu(RecordingMenu::Create({"open", "cut", "copy", "delete"}, &invoked));
  struct Case {
    const char* verb;  // null: the offset below as the verb
    UINT offset;
    HRESULT result;
    std::vector<UINT> invoked;
  } cases[] = {
      {"copy", 0, S_OK, {2}},
      {"DELETE", 0, S_OK, {3}},
      {"open", 0, S_OK, {0}},
      {"paste", 0, S_FALSE, {}},  // never the menu's first command
      {"", 0, S_FALSE, {}},
      {"cop", 0, S_FALSE, {}},
      {nullptr, 1, S_OK, {1}},
      {nullptr, 0, S_OK, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb ? c.verb : std::to_string(c.offset));
    invoked.clear();
    const char* verb = c.verb ? c.verb : MAKEINTRESOURCEA(c.offset);
    EXPECT_EQ(InvokeMenuVerb(menu.get(), nullptr, verb), c.result);
    EXPECT_EQ(invoked, c.invoked);
  }
}

TEST(Verbs, NoMenuRaises) {
  // With no folder there is no menu to query, and both calls raise ShellError instead of returning
  // an HRESULT.
  EXPECT_THROW(ItemContextMenu(nullptr, nullptr, nullptr), ShellError);
  EXPECT_THROW(InvokeItemVerb(nullptr, nullptr, nullptr, "copy"), ShellError);
}

// A folder item's menu from the real shell must offer copy, cut and delete, and a made-up verb
// must not be found.
TEST(Verbs, RealShellOffersTheTreesVerbsOnAFolder) {
  TempFolder temp("vantrel_verbs_menu");
  PathItem item(temp.Make("folder"));
  ComPtr<IContextMenu> menu = ItemContextMenu(item.parent.get(), nullptr, item.relative.get());
  for (const char* verb : {"copy", "cut", "delete"}) {
    UINT offset = 0;
    EXPECT_TRUE(FindVerbOffset(menu.get(), verb, offset)) << verb;
  }
  UINT offset = 0;
  EXPECT_FALSE(FindVerbOffset(menu.get(), "no-such-verb", offset));
}

TEST(Verbs, CopyThenPasteCopiesAFolderThroughTheShell) {
  TempFolder temp("vantrel_verbs_copy");
  const std::string source = temp.Make("source");
  temp.MakeFile("source\\file.txt");
  const std::string target = temp.Make("target");
  PathItem from(source), to(target);
  EXPECT_EQ(InvokeItemVerb(from.parent.get(), nullptr, from.relative.get(), "copy"), S_OK);
  // The shell put the folder on the clipboard.
  ASSERT_EQ(Lower(ClipboardPath()), Lower(source));
  const HRESULT pasted = InvokeItemVerb(to.parent.get(), nullptr, to.relative.get(), "paste");
  // S_FALSE is how InvokeItemVerb reports a verb the menu lacks, as the Verbs test shows, so this
  // is a skip and not a failure.
  if (pasted == S_FALSE) GTEST_SKIP() << "this shell's folder item menu has no paste command";
  EXPECT_EQ(pasted, S_OK);
  // The shell may copy in the background, so messages are pumped for up to 5000 ms until the file
  // appears.
  PumpUntil([&] { return Exists(target + "\\source\\file.txt"); }, 5000);
  EXPECT_TRUE(Exists(target + "\\source\\file.txt"));
  // The source file is still there, so the shell copied the folder and did not move it.
  EXPECT_TRUE(Exists(source + "\\file.txt"));
}

TEST(Verbs, DeleteGoesThroughTheShellAndItsQuestion) {
  TempFolder temp("vantrel_verbs_delete");
  const std::string doomed = temp.Make("doomed");
  const std::string kept = temp.Make("kept");
  {
    // "No" keeps the folder: the shell asks, we never delete on our own.
    PathItem item(doomed);
    // While the DialogAnswerer is in scope, it answers the shell's confirmation with the given
    // button.
    DialogAnswerer no(IDNO);
    EXPECT_EQ(InvokeItemVerb(item.parent.get(), nullptr, item.relative.get(), "delete"), S_OK);
    // The predicate is never true, so this pumps for the full 300 ms and gives the shell time to
    // act on "No" before the check.
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(Exists(doomed));
  }
  {
    PathItem item(doomed);
    DialogAnswerer yes(IDYES);
    EXPECT_EQ(InvokeItemVerb(item.parent.get(), nullptr, item.relative.get(), "delete"), S_OK);
    PumpUntil([&] { return !Exists(doomed); }, 5000);
    // At least one dialog was answered, so the delete went through the shell's confirmation.
    EXPECT_GE(yes.answered(), 1);
  }
  EXPECT_FALSE(Exists(doomed));
  EXPECT_TRUE(Exists(kept));
}
