// The tree view base of the shell tree: node context menus (mouse and keyboard), custom drawing
// through a small wrapper object, image requests through overridable operations, colour refresh,
// no tooltips on old common controls, and a deletion walk at destruction.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "toolkit/menus.h"
#include "toolkit/treeview.h"

namespace vantrel {

// The stage of a custom-draw notification.
enum class TPTCDStage { None, PrePaint, PostPaint, ItemPrePaint, ItemPostPaint };
TPTCDStage CustomDrawStage(DWORD drawStage);

// Custom-draw answer at the pre-paint stage, by kind (0..3).
LRESULT PrePaintAnswer(std::uint8_t kind);

// A font handed to custom-draw handlers: a copy of the control's font with a colour. Any change
// marks it changed.
class TPTCDFont {
 public:
  TPTCDFont(HFONT base, COLORREF color);
  ~TPTCDFont();
  TPTCDFont(const TPTCDFont&) = delete;
  TPTCDFont& operator=(const TPTCDFont&) = delete;

  COLORREF Color() const { return color_; }
  void SetColor(COLORREF c);
  int Weight() const { return log_.lfWeight; }
  void SetWeight(int weight);
  bool Italic() const { return log_.lfItalic != 0; }
  void SetItalic(bool italic);
  bool Changed() const { return changed_; }
  HFONT Handle();  // made on first request after a change

 private:
  void Touch();
  LOGFONTA log_{};
  COLORREF color_;
  HFONT handle_ = nullptr;
  bool changed_ = false;
};

class TPTCDBrush {
 public:
  explicit TPTCDBrush(COLORREF color) : color_(color) {}
  COLORREF Color() const { return color_; }
  void SetColor(COLORREF c) {
    color_ = c;
    changed_ = true;
  }
  bool Changed() const { return changed_; }

 private:
  COLORREF color_;
  bool changed_ = false;
};

// One NM_CUSTOMDRAW notification as custom-draw handlers see it.
class TPTCustomDraw {
 public:
  // answer: where the answer to the notification is stored.
  TPTCustomDraw(NMCUSTOMDRAW* record, HFONT controlFont, LRESULT* answer, std::uint8_t kind);
  virtual ~TPTCustomDraw() = default;
  TPTCustomDraw(const TPTCustomDraw&) = delete;
  TPTCustomDraw& operator=(const TPTCustomDraw&) = delete;

  virtual void Take(NMCUSTOMDRAW* record, LRESULT* answer);
  virtual void MakeFont();
  virtual void MakeBrush();
  virtual void Apply() = 0;

  TPTCDFont& Font() { return *font_; }
  TPTCDBrush& Brush() { return *brush_; }
  HDC Canvas() const { return record_->hdc; }
  NMCUSTOMDRAW* Record() const { return record_; }
  TPTCDStage Stage() const { return CustomDrawStage(record_->dwDrawStage); }
  std::uint8_t Kind() const { return kind_; }
  LRESULT Answer() const { return *answer_; }
  // A handler that writes the answer itself sets AnswerSet; one that drew the item sets SkipDefault.
  void SetAnswer(LRESULT value) {
    *answer_ = value;
    AnswerSet = true;
  }
  bool SkipDefault = false;
  bool AnswerSet = false;

 protected:
  void ApplyFontAndBrush(COLORREF& textColor, COLORREF& textBackground);

  HFONT controlFont_;
  std::unique_ptr<TPTCDFont> font_;
  std::unique_ptr<TPTCDBrush> brush_;
  std::uint8_t kind_;
  NMCUSTOMDRAW* record_ = nullptr;
  LRESULT* answer_ = nullptr;
};

// The tree variant: reads and writes the text colours of NMTVCUSTOMDRAW.
class TPTTvCustomDraw : public TPTCustomDraw {
 public:
  TPTTvCustomDraw(NMTVCUSTOMDRAW* record, HFONT controlFont, LRESULT* answer, std::uint8_t kind = 1)
      : TPTCustomDraw(&record->nmcd, controlFont, answer, kind) {}
  NMTVCUSTOMDRAW* TvRecord() const { return reinterpret_cast<NMTVCUSTOMDRAW*>(record_); }
  void Apply() override;
};

// The list variant (no answer-set exceptions).
class TPTLvCustomDraw : public TPTCustomDraw {
 public:
  TPTLvCustomDraw(NMLVCUSTOMDRAW* record, HFONT controlFont, LRESULT* answer, std::uint8_t kind = 1)
      : TPTCustomDraw(&record->nmcd, controlFont, answer, kind) {}
  void Apply() override;
};

class TPTCustomTreeView;
using TPTTvOnNodeContextMenuEvent =
    std::function<void(TPTCustomTreeView& sender, TTreeNode* node, POINT& pos, TPopupMenu*& menu)>;
using TPTTvCustomDrawHook = std::function<void(TPTCustomTreeView& sender, TPTCustomDraw& cd, TTreeNode* node)>;

class TPTCustomTreeView : public TTreeView {
 public:
  TPTCustomTreeView(TWinControl* parent, int left, int top, int width, int height,
                    DWORD style = TTreeView::kDefaultStyle);
  ~TPTCustomTreeView() override;

  TPTTvOnNodeContextMenuEvent OnNodeContextMenu;
  // Custom-draw hooks: the item hook at the item pre-paint stage, the stage hook at every stage.
  TPTTvCustomDrawHook ItemDrawHook;
  TPTTvCustomDrawHook StageDrawHook;

  bool RightClickHandled() const { return rightClickHandled_; }
  TPTCustomDraw* CurrentCustomDraw() const { return customDraw_.get(); }

  LRESULT Notify(NMHDR* header) override;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void KeyDown(WORD& key, unsigned shift) override;

  // Makes the custom-draw object for a notification and runs the hooks; returns it (or null).
  virtual std::unique_ptr<TPTCustomDraw> MakeCustomDraw(NMTVCUSTOMDRAW* record, LRESULT* answer);
  virtual std::unique_ptr<TPTCustomDraw> MakeTvCustomDraw(NMTVCUSTOMDRAW* record, LRESULT* answer);
  virtual void KeyboardContextMenu();
  virtual void NodeContextMenuAt(TTreeNode* node, POINT pos);
  // May move the point, replace the menu or set it to null; default fires OnNodeContextMenu.
  virtual void NodeContextMenuHook(TTreeNode* node, POINT& pos, TPopupMenu*& menu);
  virtual void ColorChanged();

  bool rightClickHandled_ = false;

 private:
  LRESULT CustomDraw(NMTVCUSTOMDRAW* record);
  LRESULT RightClick();
  void PopupAt(TPopupMenu* menu, POINT clientPos);
  std::unique_ptr<TPTCustomDraw> customDraw_;
};

// TVS_NOTOOLTIPS on old common controls (below 4.72) on the NT platform.
DWORD TreeCreationStyle(DWORD style);

}  // namespace vantrel
