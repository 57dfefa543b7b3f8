/*
 * Tree view base that adds node context menus and hook-driven custom drawing. Each NM_CUSTOMDRAW
 * builds a TPTTvCustomDraw over the record and the caller's answer slot, then runs StageDrawHook
 * and ItemDrawHook on it. Apply then folds the hooks' font, brush and flags into the answer and
 * the text colours. NM_RCLICK on a node shows its menu and sets rightClickHandled_, which WndProc
 * reads to keep the base control from showing PopupMenu again.
 */
#include "shell/treelist.h"

#include "shell/shellsystem.h"

namespace vantrel {

namespace {
// Indexed by kind; the tree uses kind 1, which asks for per-item notifications.
const LRESULT kPrePaintAnswers[4] = {CDRF_DODEFAULT, CDRF_NOTIFYITEMDRAW, CDRF_DODEFAULT, CDRF_NEWFONT};
}

TPTCDStage CustomDrawStage(DWORD drawStage) {
  switch (drawStage) {
    case CDDS_PREPAINT:
      return TPTCDStage::PrePaint;
    case CDDS_POSTPAINT:
      return TPTCDStage::PostPaint;
    case CDDS_ITEMPREPAINT:
      return TPTCDStage::ItemPrePaint;
    case CDDS_ITEMPOSTPAINT:
      return TPTCDStage::ItemPostPaint;
    default:
      return TPTCDStage::None;
  }
}

// Out-of-range kinds answer the default: kind 7 gives CDRF_DODEFAULT.
LRESULT PrePaintAnswer(std::uint8_t kind) { return kind < 4 ? kPrePaintAnswers[kind] : CDRF_DODEFAULT; }

DWORD TreeCreationStyle(DWORD style) {
  if (IsWindowsNT() && ComCtlVersionMS() < 0x40048) style |= TVS_NOTOOLTIPS;
  return style;
}

// ---- font and brush

TPTCDFont::TPTCDFont(HFONT base, COLORREF color) : color_(color) {
  // A null base, or one GetObjectA cannot read, falls back to the stock GUI font.
  if (!base || !GetObjectA(base, sizeof log_, &log_)) GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof log_, &log_);
}

TPTCDFont::~TPTCDFont() {
  if (handle_) DeleteObject(handle_);
}

// Handle then rebuilds from the edited logical font.
void TPTCDFont::Touch() {
  changed_ = true;
  if (handle_) DeleteObject(handle_);
  handle_ = nullptr;
}

void TPTCDFont::SetColor(COLORREF c) {
  color_ = c;
  changed_ = true;
}

void TPTCDFont::SetWeight(int weight) {
  log_.lfWeight = weight;
  Touch();
}

void TPTCDFont::SetItalic(bool italic) {
  log_.lfItalic = italic ? TRUE : FALSE;
  Touch();
}

HFONT TPTCDFont::Handle() {
  if (!handle_) handle_ = CreateFontIndirectA(&log_);
  return handle_;
}

// ---- custom-draw objects

TPTCustomDraw::TPTCustomDraw(NMCUSTOMDRAW* record, HFONT controlFont, LRESULT* answer, std::uint8_t kind)
    : controlFont_(controlFont), kind_(kind) {
  // Take clears font and brush, so both are made afresh from the context's current colours.
  Take(record, answer);
  MakeBrush();
  MakeFont();
}

void TPTCustomDraw::Take(NMCUSTOMDRAW* record, LRESULT* answer) {
  record_ = record;
  answer_ = answer;
  font_.reset();
  brush_.reset();
}

void TPTCustomDraw::MakeFont() { font_ = std::make_unique<TPTCDFont>(controlFont_, GetTextColor(record_->hdc)); }

void TPTCustomDraw::MakeBrush() { brush_ = std::make_unique<TPTCDBrush>(GetBkColor(record_->hdc)); }

void TPTCustomDraw::ApplyFontAndBrush(COLORREF& textColor, COLORREF& textBackground) {
  if (font_->Changed()) {
    HFONT f = font_->Handle();
    // CDRF_NEWFONT tells the control a font was chosen for this item.
    if (f && GetCurrentObject(record_->hdc, OBJ_FONT) != f) SelectObject(record_->hdc, f);
    *answer_ |= CDRF_NEWFONT;
    textColor = font_->Color();
  }
  if (brush_->Changed()) textBackground = brush_->Color();
}

void TPTTvCustomDraw::Apply() {
  // A value set through SetAnswer is kept; otherwise flags are added to the default.
  if (!AnswerSet) *answer_ = CDRF_DODEFAULT;
  const TPTCDStage stage = Stage();
  if (stage == TPTCDStage::PrePaint && !AnswerSet) *answer_ |= PrePaintAnswer(kind_);
  if (stage == TPTCDStage::ItemPrePaint) {
    // A hook that drew the item sets SkipDefault, and its font and brush changes are then ignored.
    if (!SkipDefault) {
      ApplyFontAndBrush(TvRecord()->clrText, TvRecord()->clrTextBk);
    } else if (!AnswerSet) {
      *answer_ |= CDRF_SKIPDEFAULT;
    }
  }
}

// Unlike the tree variant, the answer is always reset, even after SetAnswer.
void TPTLvCustomDraw::Apply() {
  *answer_ = CDRF_DODEFAULT;
  const TPTCDStage stage = Stage();
  if (stage == TPTCDStage::PrePaint) *answer_ |= PrePaintAnswer(kind_);
  if (stage == TPTCDStage::ItemPrePaint) {
    auto* lv = reinterpret_cast<NMLVCUSTOMDRAW*>(record_);
    if (!SkipDefault)
      ApplyFontAndBrush(lv->clrText, lv->clrTextBk);
    else
      *answer_ |= CDRF_SKIPDEFAULT;
  }
}

// ---- the tree view

TPTCustomTreeView::TPTCustomTreeView(TWinControl* parent, int left, int top, int width, int height, DWORD style)
    : TTreeView(parent, left, top, width, height, TreeCreationStyle(style)) {}

TPTCustomTreeView::~TPTCustomTreeView() {
  // Hooks of this level for every node still there; a descendant walks in its own destructor.
  RunDeletionWalk();
  customDraw_.reset();
}

LRESULT TPTCustomTreeView::Notify(NMHDR* header) {
  switch (header->code) {
    case NM_CUSTOMDRAW:
      return CustomDraw(reinterpret_cast<NMTVCUSTOMDRAW*>(header));
    case NM_RCLICK:
      RightClick();
      return TTreeView::Notify(header);
    default:
      return TTreeView::Notify(header);
  }
}

LRESULT TPTCustomTreeView::CustomDraw(NMTVCUSTOMDRAW* record) {
  LRESULT answer = CDRF_DODEFAULT;
  // Only one custom-draw object lives at a time.
  customDraw_.reset();
  customDraw_ = MakeCustomDraw(record, &answer);
  return answer;
}

std::unique_ptr<TPTCustomDraw> TPTCustomTreeView::MakeTvCustomDraw(NMTVCUSTOMDRAW* record, LRESULT* answer) {
  auto font = reinterpret_cast<HFONT>(SendMessageA(hwnd_, WM_GETFONT, 0, 0));
  return std::make_unique<TPTTvCustomDraw>(record, font, answer, 1);
}

std::unique_ptr<TPTCustomDraw> TPTCustomTreeView::MakeCustomDraw(NMTVCUSTOMDRAW* record, LRESULT* answer) {
  std::unique_ptr<TPTCustomDraw> cd;
  const TPTCDStage stage = CustomDrawStage(record->nmcd.dwDrawStage);
  auto nodeOf = [&]() -> TTreeNode* {
    // Only item stages carry an item handle in dwItemSpec; other stages give a null node.
    if (stage != TPTCDStage::ItemPrePaint && stage != TPTCDStage::ItemPostPaint) return nullptr;
    return NodeFromItem(reinterpret_cast<HTREEITEM>(record->nmcd.dwItemSpec));
  };
  if (StageDrawHook) {
    cd = MakeTvCustomDraw(record, answer);
    // When both hooks fire at item pre-paint, the item hook sees the stage hook's changes on the
    // same object.
    StageDrawHook(*this, *cd, nodeOf());
  }
  if (ItemDrawHook && stage == TPTCDStage::ItemPrePaint) {
    if (!cd) cd = MakeTvCustomDraw(record, answer);
    ItemDrawHook(*this, *cd, nodeOf());
  }
  if (cd) cd->Apply();
  // The item pre-paint value contains the pre-paint bit, so this holds at both stages.
  if ((record->nmcd.dwDrawStage & CDDS_PREPAINT) && (StageDrawHook || ItemDrawHook)) *answer |= CDRF_NOTIFYITEMDRAW;
  return cd;
}

void TPTCustomTreeView::PopupAt(TPopupMenu* menu, POINT clientPos) {
  menu->PopupComponent = this;
  ClientToScreen(hwnd_, &clientPos);
  menu->Popup(clientPos.x, clientPos.y);
}

LRESULT TPTCustomTreeView::RightClick() {
  POINT pt;
  GetCursorPos(&pt);
  ScreenToClient(hwnd_, &pt);
  // Empty space leaves the flag clear, so the button-up message reaches the base control
  // unchanged.
  if (TTreeNode* node = GetNodeAt(pt.x, pt.y)) {
    TPopupMenu* menu = PopupMenu;
    // The hook may move the point or replace or null the menu; either way the click counts as
    // handled.
    NodeContextMenuHook(node, pt, menu);
    if (menu) PopupAt(menu, pt);
    rightClickHandled_ = true;
  }
  return 0;
}

void TPTCustomTreeView::NodeContextMenuHook(TTreeNode* node, POINT& pos, TPopupMenu*& menu) {
  if (OnNodeContextMenu) OnNodeContextMenu(*this, node, pos, menu);
}

void TPTCustomTreeView::NodeContextMenuAt(TTreeNode* node, POINT pos) {
  TPopupMenu* menu = PopupMenu;
  NodeContextMenuHook(node, pos, menu);
  // Only a menu the hook replaced sets the flag.
  if (menu != PopupMenu) rightClickHandled_ = true;
  if (menu) PopupAt(menu, pos);
}

void TPTCustomTreeView::KeyboardContextMenu() {
  if (TTreeNode* node = Selected()) {
    const RECT r = node->DisplayRect(true);
    // Centre of the node's text: left 10, right 50, top 20, bottom 36 give (30, 28).
    NodeContextMenuAt(node, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  } else if (PopupMenu) {
    PopupAt(PopupMenu, POINT{0, 0});
  }
}

void TPTCustomTreeView::KeyDown(WORD& key, unsigned shift) {
  if ((key == VK_APPS && shift == 0) || (key == VK_F10 && shift == ssShift)) {
    KeyboardContextMenu();
    // Clearing the key keeps the base from handling it too.
    key = 0;
  }
  TTreeView::KeyDown(key, shift);
}

void TPTCustomTreeView::ColorChanged() {
  if (ColorIsSystem()) SetSystemColor(COLOR_WINDOW);
}

LRESULT TPTCustomTreeView::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_RBUTTONUP:
      if (rightClickHandled_ && PopupMenu) {
        // Off while the base handles the button-up so PopupMenu does not open twice; restored even
        // if the base throws.
        const bool autoPopup = PopupMenu->AutoPopup;
        PopupMenu->AutoPopup = false;
        LRESULT r = 0;
        try {
          r = TTreeView::WndProc(msg, wp, lp);
        } catch (...) {
          PopupMenu->AutoPopup = autoPopup;
          throw;
        }
        PopupMenu->AutoPopup = autoPopup;
        rightClickHandled_ = false;
        return r;
      }
      break;
    case WM_CONTEXTMENU: {
      // Nothing is shown with a node selected or a click already handled.
      if (Selected() || rightClickHandled_) return 0;
      // An lParam of -1 marks a keyboard request; otherwise it holds signed screen coordinates.
      if (lp == -1) {
        KeyboardContextMenu();
      } else {
        POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ScreenToClient(hwnd_, &pt);
        NodeContextMenuAt(nullptr, pt);
      }
      return 0;
    }
    case WM_RBUTTONDOWN:
      // A new click: whatever the last one handled is over.
      rightClickHandled_ = false;
      break;
    case WM_KEYUP:
      // The Apps key was turned into a menu on its way down; the system would show one more.
      if (wp == VK_APPS) return 0;
      break;
    case WM_SYSCOLORCHANGE: {
      const LRESULT r = TTreeView::WndProc(msg, wp, lp);
      ColorChanged();
      return r;
    }
    default:
      break;
  }
  return TTreeView::WndProc(msg, wp, lp);
}

}  // namespace vantrel
