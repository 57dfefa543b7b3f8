// The tree view base in process: custom-draw answers, the context-menu rules and the deletion hook.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "shell/UPTTreeList.h"
#include "toolkit/application.h"
#include "toolkit/forms.h"

using namespace vantrel;

namespace {

// The three colour pairs are distinct, so each check can tell whether a colour came from the DC,
// from the record or from the handler.
constexpr COLORREF kDcText = RGB(1, 2, 3), kDcBack = RGB(4, 5, 6);
constexpr COLORREF kRecordText = RGB(10, 11, 12), kRecordBack = RGB(13, 14, 15);
constexpr COLORREF kNewText = RGB(200, 0, 0), kNewBack = RGB(0, 200, 0);

// The flags combine bit by bit: answerSet makes the handler set its own answer, skip sets
// SkipDefault, and font and brush change the text or background colour.
enum Flags : unsigned { none = 0, answerSet = 1, skip = 2, font = 4, brush = 8 };

struct DrawCase {
  std::uint8_t kind;
  DWORD stage;
  unsigned flags;
  LRESULT expected;
};

struct DrawResult {
  LRESULT answer;
  COLORREF text, back;
};

// The DC's own colours differ from the record's, which shows that the draw object starts its font
// and brush from the DC.
class MemoryDc {
 public:
  MemoryDc() : dc_(CreateCompatibleDC(nullptr)) {
    SetTextColor(dc_, kDcText);
    SetBkColor(dc_, kDcBack);
  }
  ~MemoryDc() { DeleteDC(dc_); }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

template <typename Draw, typename Record>
DrawResult RunCase(const DrawCase& c) {
  MemoryDc dc;
  Record record{};
  record.nmcd.hdc = dc.get();
  record.nmcd.dwDrawStage = c.stage;
  record.clrText = kRecordText;
  record.clrTextBk = kRecordBack;
  LRESULT answer = 0x7777;  // whatever was there before
  Draw cd(&record, static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), &answer, c.kind);
  EXPECT_EQ(cd.Font().Color(), kDcText);
  EXPECT_EQ(cd.Brush().Color(), kDcBack);
  if (c.flags & answerSet) cd.SetAnswer(0x40);
  cd.SkipDefault = (c.flags & skip) != 0;
  if (c.flags & font) cd.Font().SetColor(kNewText);
  if (c.flags & brush) cd.Brush().SetColor(kNewBack);
  cd.Apply();
  return DrawResult{answer, record.clrText, record.clrTextBk};
}

// A menu that records where it would appear instead of tracking.
class RecordingMenu : public TPopupMenu {
 public:
  // The requested screen point is recorded instead of a menu being tracked, so tests can count and
  // locate popups without a modal loop.
  void Popup(int x, int y) override { shown.push_back(POINT{x, y}); }
  std::vector<POINT> shown;
};

// A small tree of two top-level nodes, each with three children, each with two grandchildren.
struct TestTree {
  // The tree has 2 top nodes, 6 middle nodes and 12 leaves, 20 nodes in all, the count the
  // deletion test relies on.
  TestTree() {
    Application.Initialize();
    form = std::make_unique<TForm>("Tree", 300, 400, true);
    tree = std::make_unique<TPTCustomTreeView>(form.get(), 0, 0, 300, 400);
    for (int i = 0; i < 2; ++i) {
      TTreeNode* top = tree->AddChild(nullptr, "top" + std::to_string(i));
      for (int j = 0; j < 3; ++j) {
        TTreeNode* mid = tree->AddChild(top, "mid" + std::to_string(i) + std::to_string(j));
        for (int k = 0; k < 2; ++k) tree->AddChild(mid, "leaf" + std::to_string(i) + std::to_string(j) + std::to_string(k));
      }
    }
    // The tree keeps a pointer to menu, so the destructor below removes the tree before the
    // members are destroyed.
    tree->PopupMenu = &menu;
  }
  ~TestTree() {
    // The tree is created with form as its parent, so the tree goes first while its parent window
    // still exists.
    tree.reset();
    form.reset();
  }
  LRESULT SendNotify(UINT code) {
    // The header names the tree's own control handle and ID and is passed to Notify directly,
    // without any window message.
    NMHDR header{tree->Handle(), static_cast<UINT_PTR>(GetDlgCtrlID(tree->Handle())), code};
    return tree->Notify(&header);
  }
  POINT ScreenPointOf(TTreeNode* node) {
    // The centre of the node's text rectangle, in screen coordinates, is where the context-menu
    // tests put the cursor.
    RECT r = node->DisplayRect(true);
    POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tree->Handle(), &pt);
    return pt;
  }
  std::unique_ptr<TForm> form;
  std::unique_ptr<TPTCustomTreeView> tree;
  RecordingMenu menu;
};

void SetShift(bool down) {
  BYTE keys[256];
  GetKeyboardState(keys);
  // Only this thread's key-state table changes, which is enough for a Shift check made on the same
  // thread; no key event is generated.
  keys[VK_SHIFT] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}

}  // namespace

TEST(TreeCustomDraw, AnswersByKindStageAndFlags) {
  const DrawCase cases[] = {
      {0, CDDS_PREPAINT, none, CDRF_DODEFAULT},
      {1, CDDS_PREPAINT, none, CDRF_NOTIFYITEMDRAW},
      {2, CDDS_PREPAINT, none, CDRF_DODEFAULT},
      {3, CDDS_PREPAINT, none, CDRF_NEWFONT},
      {1, CDDS_PREPAINT, answerSet, 0x40},  // a handler's own answer stands
      {3, CDDS_POSTPAINT, none, CDRF_DODEFAULT},
      {1, CDDS_ITEMPOSTPAINT, font | brush, CDRF_DODEFAULT},
      {1, CDDS_ITEMPREPAINT, none, CDRF_DODEFAULT},
      {1, CDDS_ITEMPREPAINT, brush, CDRF_DODEFAULT},  // background only: no new font
      {1, CDDS_ITEMPREPAINT, font, CDRF_NEWFONT},
      {1, CDDS_ITEMPREPAINT, font | answerSet, 0x40 | CDRF_NEWFONT},
      {1, CDDS_ITEMPREPAINT, skip, CDRF_SKIPDEFAULT},
      {1, CDDS_ITEMPREPAINT, skip | font | brush, CDRF_SKIPDEFAULT},  // drawn by the handler: colours untouched
      {1, CDDS_ITEMPREPAINT, skip | answerSet, 0x40},
      {0, 0x30000, font, CDRF_DODEFAULT},  // no stage
  };
  // For example, the case {1, ITEMPREPAINT, font} should answer CDRF_NEWFONT, with text kNewText
  // and background kRecordBack.
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " stage " << std::hex << c.stage << " flags "
                                    << c.flags);
    const DrawResult r = RunCase<TPTTvCustomDraw, NMTVCUSTOMDRAW>(c);
    EXPECT_EQ(r.answer, c.expected);
    // Colours reach the record only at the item pre-paint stage, and only when the handler did not
    // take over the drawing.
    const bool itemPre = c.stage == CDDS_ITEMPREPAINT && !(c.flags & skip);
    EXPECT_EQ(r.text, itemPre && (c.flags & font) ? kNewText : kRecordText);
    EXPECT_EQ(r.back, itemPre && (c.flags & brush) ? kNewBack : kRecordBack);
  }
}

// The same kinds and stages run through the list-view draw object, where a handler's own answer
// does not replace the computed one.
TEST(TreeCustomDraw, ListVariantIgnoresTheAnswerSetFlag) {
  const DrawCase cases[] = {
      {1, CDDS_PREPAINT, answerSet, CDRF_NOTIFYITEMDRAW},
      {3, CDDS_PREPAINT, none, CDRF_NEWFONT},
      {1, CDDS_ITEMPREPAINT, skip | answerSet, CDRF_SKIPDEFAULT},
      {1, CDDS_ITEMPREPAINT, font, CDRF_NEWFONT},
  };
  for (const DrawCase& c : cases) {
    const DrawResult r = RunCase<TPTLvCustomDraw, NMLVCUSTOMDRAW>(c);
    EXPECT_EQ(r.answer, c.expected) << "kind " << int(c.kind) << " stage " << std::hex << c.stage;
  }
}

TEST(TreeCustomDraw, HooksThroughTheControl) {
  TestTree t;
  TTreeNode* node = t.tree->GetFirstNode();
  std::vector<std::pair<TPTCDStage, TTreeNode*>> stageCalls, itemCalls;
  MemoryDc dc;
  auto notify = [&](DWORD stage) {
    NMTVCUSTOMDRAW record{};
    record.nmcd.hdr = NMHDR{t.tree->Handle(), 0, static_cast<UINT>(NM_CUSTOMDRAW)};
    record.nmcd.hdc = dc.get();
    record.nmcd.dwDrawStage = stage;
    // The item handle lets the tree map the notification back to its node.
    record.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(node->ItemId());
    record.clrTextBk = kRecordBack;
    const LRESULT answer = t.tree->Notify(&record.nmcd.hdr);
    return std::make_pair(answer, record.clrTextBk);
  };
  // No hooks: the default answer, no object kept.
  EXPECT_EQ(notify(CDDS_PREPAINT).first, CDRF_DODEFAULT);
  // Without hooks, no draw object is created.
  EXPECT_EQ(t.tree->CurrentCustomDraw(), nullptr);

  // The item hook changes only the background, so the record's clrTextBk must come back as
  // kNewBack.
  t.tree->ItemDrawHook = [&](TPTCustomTreeView&, TPTCustomDraw& cd, TTreeNode* n) {
    itemCalls.emplace_back(cd.Stage(), n);
    cd.Brush().SetColor(kNewBack);
  };
  EXPECT_EQ(notify(CDDS_PREPAINT).first, CDRF_NOTIFYITEMDRAW) << "items are asked for while a hook is set";
  EXPECT_TRUE(itemCalls.empty());
  const auto item = notify(CDDS_ITEMPREPAINT);
  EXPECT_EQ(item.first, CDRF_NOTIFYITEMDRAW) << "the item stage has the pre-paint bit too";
  EXPECT_EQ(item.second, kNewBack);
  ASSERT_EQ(itemCalls.size(), 1u);
  EXPECT_EQ(itemCalls[0].second, node);
  EXPECT_NE(t.tree->CurrentCustomDraw(), nullptr) << "kept until the next notification";

  // Once set, the stage hook runs at every stage and gets the node only at the item stage; the
  // item hook runs only on the ITEMPREPAINT call, taking its count to 2.
  t.tree->StageDrawHook = [&](TPTCustomTreeView&, TPTCustomDraw& cd, TTreeNode* n) {
    stageCalls.emplace_back(cd.Stage(), n);
  };
  EXPECT_EQ(notify(CDDS_PREPAINT).first, CDRF_NOTIFYITEMDRAW);
  notify(CDDS_ITEMPREPAINT);
  notify(CDDS_POSTPAINT);
  const std::vector<std::pair<TPTCDStage, TTreeNode*>> expected = {
      {TPTCDStage::PrePaint, nullptr}, {TPTCDStage::ItemPrePaint, node}, {TPTCDStage::PostPaint, nullptr}};
  EXPECT_EQ(stageCalls, expected);
  EXPECT_EQ(itemCalls.size(), 2u) << "the item hook only at the item pre-paint stage";
}

TEST(TreeContextMenu, RightClickRules) {
  TestTree t;
  TPTCustomTreeView& tree = *t.tree;
  std::vector<TTreeNode*> hooked;
  bool cancelMenu = false;
  // Setting the menu to null inside the hook is how a handler cancels the popup.
  tree.OnNodeContextMenu = [&](TPTCustomTreeView&, TTreeNode* node, POINT&, TPopupMenu*& menu) {
    hooked.push_back(node);
    if (cancelMenu) menu = nullptr;
  };

  // Empty space below the nodes: no hook, no menu.
  POINT empty{10, 390};
  ClientToScreen(tree.Handle(), &empty);
  // NM_RCLICK carries no point, so the tree reads the real cursor position; the cursor is moved
  // first.
  ASSERT_TRUE(SetCursorPos(empty.x, empty.y));
  t.SendNotify(NM_RCLICK);
  EXPECT_TRUE(hooked.empty());
  EXPECT_TRUE(t.menu.shown.empty());
  EXPECT_FALSE(tree.RightClickHandled());

  // On a node: the hook, then the menu at that point.
  TTreeNode* second = tree.GetFirstNode()->GetNextSibling();
  const POINT onNode = t.ScreenPointOf(second);
  ASSERT_TRUE(SetCursorPos(onNode.x, onNode.y));
  t.SendNotify(NM_RCLICK);
  ASSERT_EQ(hooked, std::vector<TTreeNode*>{second});
  ASSERT_EQ(t.menu.shown.size(), 1u);
  EXPECT_EQ(t.menu.shown[0].x, onNode.x);
  EXPECT_EQ(t.menu.shown[0].y, onNode.y);
  EXPECT_EQ(t.menu.PopupComponent, &tree);
  EXPECT_TRUE(tree.RightClickHandled());
  // The right button's release clears the handled flag.
  tree.Perform(WM_RBUTTONUP, 0, 0);
  EXPECT_FALSE(tree.RightClickHandled());

  // A handler that cancels the menu: nothing pops, neither now nor on the button's release.
  cancelMenu = true;
  t.SendNotify(NM_RCLICK);
  EXPECT_EQ(hooked.size(), 2u);
  EXPECT_EQ(t.menu.shown.size(), 1u);
  EXPECT_TRUE(tree.RightClickHandled());
  // The context-menu message that follows a handled right-click must not pop the menu again.
  tree.Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree.Handle()), MAKELPARAM(onNode.x, onNode.y));
  tree.Perform(WM_RBUTTONUP, 0, 0);
  EXPECT_EQ(t.menu.shown.size(), 1u);
  EXPECT_TRUE(t.menu.AutoPopup) << "restored after the release";
  EXPECT_FALSE(tree.RightClickHandled());
}

TEST(TreeContextMenu, ContextMenuMessageAndKeys) {
  TestTree t;
  TPTCustomTreeView& tree = *t.tree;
  std::vector<TTreeNode*> hooked;
  std::vector<POINT> points;
  tree.OnNodeContextMenu = [&](TPTCustomTreeView&, TTreeNode* node, POINT& pos, TPopupMenu*&) {
    hooked.push_back(node);
    points.push_back(pos);
  };
  // Nothing selected: the message from the mouse asks with no node, at that point.
  tree.SetSelected(nullptr);
  POINT at{40, 300};
  POINT screen = at;
  ClientToScreen(tree.Handle(), &screen);
  // The message's screen point is passed to the hook in client coordinates, which is why points[0]
  // equals at.
  tree.Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree.Handle()), MAKELPARAM(screen.x, screen.y));
  ASSERT_EQ(hooked, std::vector<TTreeNode*>{nullptr});
  EXPECT_EQ(points[0].x, at.x);
  EXPECT_EQ(points[0].y, at.y);
  ASSERT_EQ(t.menu.shown.size(), 1u);

  // From the keyboard without a selection: the control's menu at its top left corner.
  tree.Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree.Handle()), -1);
  ASSERT_EQ(t.menu.shown.size(), 2u);
  POINT corner{0, 0};
  ClientToScreen(tree.Handle(), &corner);
  EXPECT_EQ(t.menu.shown[1].x, corner.x);
  EXPECT_EQ(t.menu.shown[1].y, corner.y);

  // While a node is selected the message is ignored.
  TTreeNode* node = tree.GetFirstNode();
  tree.SetSelected(node);
  // A selected node is served by the key paths below rather than this message.
  tree.Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree.Handle()), MAKELPARAM(screen.x, screen.y));
  EXPECT_EQ(hooked.size(), 1u);
  EXPECT_EQ(t.menu.shown.size(), 2u);

  // F10 alone does nothing here; Shift+F10 and the Apps key open the node's menu at its text's centre.
  SetShift(false);
  tree.Perform(WM_SYSKEYDOWN, VK_F10, 0);
  EXPECT_EQ(hooked.size(), 1u);
  SetShift(true);
  // SetShift(true) makes the tree read Shift as down for this F10.
  tree.Perform(WM_SYSKEYDOWN, VK_F10, 0);
  SetShift(false);
  ASSERT_EQ(hooked.size(), 2u);
  EXPECT_EQ(hooked[1], node);
  // The point is the centre of the selected node's text rectangle in client coordinates.
  const RECT r = node->DisplayRect(true);
  EXPECT_EQ(points[1].x, (r.left + r.right) / 2);
  EXPECT_EQ(points[1].y, (r.top + r.bottom) / 2);
  tree.Perform(WM_KEYDOWN, VK_APPS, 0);
  EXPECT_EQ(hooked.size(), 3u);
  // Shift+F10 and the Apps key popped the third and fourth menus.
  EXPECT_EQ(t.menu.shown.size(), 4u);
}

TEST(TreeDeletion, HookRunsOncePerNodeChildrenFirst) {
  // Each way of removing the nodes runs on a fresh tree.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way == 0 ? "destruction" : way == 1 ? "window re-creation" : "clear");
    TestTree t;
    std::vector<TTreeNode*> all = t.tree->AllNodes();
    ASSERT_EQ(all.size(), 20u);
    std::map<TTreeNode*, TTreeNode*> parentOf;
    // Parents are recorded before deletion because the nodes no longer exist afterwards; the
    // pointers serve only as keys.
    for (TTreeNode* n : all) parentOf[n] = n->Parent();
    std::vector<TTreeNode*> order;
    t.tree->OnDeletion = [&](TTreeNode* n) { order.push_back(n); };
    if (way == 0) {
      t.tree.reset();
    } else if (way == 1) {
      // Re-creation drops every node but leaves the control with a new window.
      t.tree->RecreateWnd();
      EXPECT_EQ(t.tree->NodeCount(), 0);
      EXPECT_NE(t.tree->Handle(), nullptr);
    } else {
      t.tree->Clear();
    }
    ASSERT_EQ(order.size(), all.size());
    std::vector<TTreeNode*> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts any node reported twice next to its duplicate.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a node deleted twice";
    // Every node after all of its children.
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Top nodes have no parent and are skipped; every other node's parent must appear later in
      // the order.
      if (TTreeNode* p = parentOf[order[i]]) {
        EXPECT_GT(std::find(order.begin(), order.end(), p) - order.begin(), static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}
