// Our thin widget layer over user32/comctl32. Controls have plain properties (text, bounds,
// visible, enabled, checked) and events as callables; application code never sees window messages.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {

class TWinControl;
class TForm;

using TNotifyEvent = std::function<void()>;

enum class TModalResult { None = 0, Ok = IDOK, Cancel = IDCANCEL, Yes = IDYES, No = IDNO };

class TControl {
 public:
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  HWND Handle() const { return hwnd_; }
  TWinControl* Parent() const { return parent_; }
  TForm* OwnerForm() const;

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Right() const { return left_ + width_; }
  int Bottom() const { return top_ + height_; }
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }

  std::string Text() const;
  virtual void SetText(const std::string& text);
  bool Visible() const;  // the control's own flag, whatever its parent shows
  void SetVisible(bool visible);
  bool Enabled() const;
  void SetEnabled(bool enabled);
  void SetBold(bool bold);
  bool Bold() const { return bold_; }
  void SetFocus();

  // Called by the container's window procedure.
  virtual void Command(WORD code) {}
  // Our own window classes see their first messages before CreateWindowEx returns.
  void AttachHandle(HWND hwnd) { hwnd_ = hwnd; }
  virtual LRESULT Notify(NMHDR* header) { return 0; }

 protected:
  TControl() = default;
  // Creates the window as a child of `parent` (or top-level when null) and remembers its bounds.
  void CreateHandle(TWinControl* parent, const char* cls, const std::string& text, DWORD style, DWORD exStyle,
                    int left, int top, int width, int height);
  virtual void BoundsChanged() {}

  HWND hwnd_ = nullptr;
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool bold_ = false;
};

// A control that holds others: panels, pages and forms.
class TWinControl : public TControl {
 public:
  int ClientWidth() const;
  int ClientHeight() const;
  TNotifyEvent OnResize;

  virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);

 protected:
  static const char* ContainerClass();
};

class TPanel : public TWinControl {
 public:
  TPanel(TWinControl* parent, int left, int top, int width, int height);
};

class TTabSheet;

// Pages switched by the program; no tabs are shown.
class TPageControl : public TWinControl {
 public:
  TPageControl(TWinControl* parent, int left, int top, int width, int height);
  TTabSheet* ActivePage() const { return active_; }
  void SetActivePage(TTabSheet* page);
  const std::vector<TTabSheet*>& Pages() const { return pages_; }
  TNotifyEvent OnChange;  // the control's own page change (not a programmatic one)

 protected:
  void BoundsChanged() override;

 private:
  friend class TTabSheet;
  std::vector<TTabSheet*> pages_;
  TTabSheet* active_ = nullptr;
};

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TPageControl* owner);
  TPageControl* PageControl() const { return owner_; }

 private:
  TPageControl* owner_;
};

// A text that wraps at its width and grows in height with it.
class TLabel : public TControl {
 public:
  TLabel(TWinControl* parent, const std::string& text, int left, int top, int width, bool wordWrap = true);
  void SetText(const std::string& text) override;

 protected:
  void BoundsChanged() override;

 private:
  void FitHeight();
  bool wordWrap_;
  bool fitting_ = false;
};

class TButton : public TControl {
 public:
  TButton(TWinControl* parent, const std::string& caption, int left, int top, int width, int height);
  TModalResult ModalResult = TModalResult::None;  // closes a modal form with this result
  bool Cancel = false;                            // Escape presses it
  bool Default = false;                           // Enter presses it
  TNotifyEvent OnClick;
  void Click();
  void Command(WORD code) override;
};

class TCheckBox : public TControl {
 public:
  TCheckBox(TWinControl* parent, const std::string& caption, int left, int top, int width, int height);
  bool Checked() const;
  void SetChecked(bool checked);
  TNotifyEvent OnClick;
  void Command(WORD code) override;
};

class TEdit : public TControl {
 public:
  // A masked edit shows a bullet for every character and never hands its text to the clipboard.
  TEdit(TWinControl* parent, int left, int top, int width, int height, bool masked = false);
  TNotifyEvent OnChange;  // the text changed, by typing or by SetText
  void Command(WORD code) override;
};

// Read-only multi-line text with both scroll bars; it keeps the Tab key.
class TMemo : public TControl {
 public:
  TMemo(TWinControl* parent, int left, int top, int width, int height);
  void SetText(const std::string& text) override;  // line breaks shown as in the text (CR LF)
};

class TProgressBar : public TControl {
 public:
  TProgressBar(TWinControl* parent, int left, int top, int width, int height);
  int Position() const;
  void SetPosition(int position);
  int Min() const { return min_; }
  int Max() const { return max_; }

 private:
  int min_ = 0, max_ = 100;
};

// A 24-bit picture drawn stretched over the control.
class TImage : public TControl {
 public:
  TImage(TWinControl* parent, int left, int top, int width, int height);
  // Pixels bottom-up, BGR, rows padded to 4 bytes.
  void SetPicture(int width, int height, std::vector<std::uint8_t> pixels);
  void Paint(HDC dc);

 private:
  int picWidth_ = 0, picHeight_ = 0;
  std::vector<std::uint8_t> pixels_;
};

class TTimer {
 public:
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  void SetInterval(unsigned ms);
  void SetEnabled(bool enabled);
  bool Enabled() const { return enabled_; }
  TNotifyEvent OnTimer;
  void Fire();

 private:
  void Update();
  HWND window_ = nullptr;
  unsigned interval_ = 1000;
  bool enabled_ = false;
};

// Shared fonts of the application: "MS Sans Serif" 8 pt and its bold face.
HFONT DefaultFont(bool bold = false);

}  // namespace vantrel
