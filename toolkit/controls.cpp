/*
 * Wraps Win32 windows in control objects. CreateHandle creates each window and stores its TControl
 * in GWLP_USERDATA, so window procedures and parent containers can find the object from a handle.
 * Own container and image windows receive the pointer in WM_NCCREATE through the creation
 * parameter; system classes such as BUTTON or EDIT receive it right after creation. Containers
 * take their children's WM_COMMAND and WM_NOTIFY and pass them to the child's Command or Notify.
 * Exceptions from handlers in own windows and timers go to Application.HandleException.
 */
#include "toolkit/controls.h"

#include <commctrl.h>

#include <algorithm>

#include "toolkit/application.h"
#include "toolkit/forms.h"
#include "toolkit/syslibs.h"

namespace vantrel {

namespace {

const char kContainerClass[] = "VantrelContainer";
const char kImageClass[] = "VantrelImage";
const char kTimerClass[] = "VantrelTimer";

// Returns the object stored by CreateHandle or by WM_NCCREATE, or zero once the destructor has
// cleared it.
TControl* ControlOf(HWND hwnd) { return reinterpret_cast<TControl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }

LRESULT OwnClassMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE arrives before CreateWindowExA returns. Setting the pointer and the handle here
  // lets the object handle its very first messages.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    if (auto* c = static_cast<TControl*>(cs->lpCreateParams)) c->AttachHandle(hwnd);
  }
  auto* control = ControlOf(hwnd);
  // A container handles all its messages and an image handles only painting. Everything else goes
  // to the default procedure, including messages that arrive before WM_NCCREATE, when no object is
  // stored yet.
  if (auto* container = dynamic_cast<TWinControl*>(control)) return container->HandleMessage(msg, wp, lp);
  if (auto* image = dynamic_cast<TImage*>(control)) {
    if (msg == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      image->Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// No exception may cross the system's frames back into the message loop: the application ends
// with its message instead.
LRESULT CALLBACK OwnClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  try {
    return OwnClassMessage(hwnd, msg, wp, lp);
  } catch (...) {
    Application.HandleException(std::current_exception());
    return 0;
  }
}

// Keeps the TTimer pointer from the creation parameter. Fire is wrapped so that an exception from
// OnTimer ends the program through HandleException instead of crossing the system's frames.
LRESULT CALLBACK TimerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  if (msg == WM_TIMER) {
    try {
      if (auto* timer = reinterpret_cast<TTimer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA))) timer->Fire();
    } catch (...) {
      Application.HandleException(std::current_exception());
    }
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Registers the three classes once per process. Container and image share OwnClassProc and the
// button-face background; the timer class gets its own procedure and no background.
void RegisterOwnClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSA wc{};
  wc.lpfnWndProc = OwnClassProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kContainerClass;
  RegisterClassA(&wc);
  wc.lpszClassName = kImageClass;
  RegisterClassA(&wc);
  wc.lpfnWndProc = TimerProc;
  wc.hbrBackground = nullptr;
  wc.lpszClassName = kTimerClass;
  RegisterClassA(&wc);
}

// Child window ids start at 100 and grow by one for each child created.
int g_childId = 100;

}  // namespace

// Creates one font per weight on first use and keeps it: 8 points scaled to the screen's vertical
// dpi. At 96 dpi, MulDiv(8, 96, 72) is 11, and the negative height asks for a character height of
// 11 pixels.
HFONT DefaultFont(bool bold) {
  static HFONT fonts[2] = {nullptr, nullptr};
  HFONT& f = fonts[bold ? 1 : 0];
  if (!f) {
    HDC dc = GetDC(nullptr);
    const int height = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(nullptr, dc);
    f = CreateFontA(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                    "MS Sans Serif");
  }
  return f;
}

// ---- TControl

TControl::~TControl() {
  // The stored pointer is cleared first, so messages sent during destruction find no
  // half-destroyed object.
  if (hwnd_) {
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

// Walks up the parent links to the first TForm, and returns null when no form lies above the
// control.
TForm* TControl::OwnerForm() const {
  const TControl* c = this;
  while (c && !dynamic_cast<const TForm*>(c)) c = c->parent_;
  return const_cast<TForm*>(static_cast<const TForm*>(c));
}

void TControl::CreateHandle(TWinControl* parent, const char* cls, const std::string& text, DWORD style,
                            DWORD exStyle, int left, int top, int width, int height) {
  RegisterOwnClasses();
  parent_ = parent;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // Compares pointers with this file's class constants, which are what ContainerClass and TImage
  // pass, so only those windows take the pointer through WM_NCCREATE.
  const bool own = cls == kContainerClass || cls == kImageClass;
  // Top-level windows get no id; each child takes the next number.
  HMENU id = parent ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(g_childId++)) : nullptr;
  hwnd_ = CreateWindowExA(exStyle, cls, text.c_str(), style | (parent ? WS_CHILD : 0), left, top, width, height,
                          parent ? parent->Handle() : nullptr, id, GetModuleHandleA(nullptr),
                          own ? static_cast<void*>(this) : nullptr);
  // System classes never see the creation parameter, so their pointer is stored only after
  // creation.
  if (!own) SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFont(false)), FALSE);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // The stored bounds are always updated, but the window moves and BoundsChanged runs only on a
  // real change. This also keeps TLabel::FitHeight from looping once the size it sets is already
  // there.
  const bool changed = left != left_ || top != top_ || width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (!changed) return;
  // Child positions are relative to the parent. Top-level windows move without a change of z-order
  // or activation.
  if (parent_) {
    MoveWindow(hwnd_, left, top, width, height, TRUE);
  } else {
    SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  BoundsChanged();
}

std::string TControl::Text() const {
  const int n = GetWindowTextLengthA(hwnd_);
  // The buffer has one extra byte for the terminator. The result is cut to the count actually
  // copied.
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  const int got = GetWindowTextA(hwnd_, &s[0], n + 1);
  s.resize(static_cast<std::size_t>(std::max(got, 0)));
  return s;
}

void TControl::SetText(const std::string& text) { SetWindowTextA(hwnd_, text.c_str()); }

bool TControl::Visible() const { return (GetWindowLongA(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0; }

// SW_SHOWNA shows the window without activating it.
void TControl::SetVisible(bool visible) { ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE); }

bool TControl::Enabled() const { return IsWindowEnabled(hwnd_) != 0; }

void TControl::SetEnabled(bool enabled) {
  // Move the focus on before disabling the control that holds it, or the keyboard is lost.
  if (!enabled && GetFocus() == hwnd_) {
    // WM_NEXTDLGCTL with a zero wParam moves the focus to the next control in tab order.
    if (TForm* form = OwnerForm()) SendMessageA(form->Handle(), WM_NEXTDLGCTL, 0, FALSE);
  }
  EnableWindow(hwnd_, enabled);
}

void TControl::SetBold(bool bold) {
  bold_ = bold;
  SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(DefaultFont(bold)), TRUE);
  // Bold text is wider, so a label recomputes its size.
  BoundsChanged();
}

void TControl::SetFocus() { ::SetFocus(hwnd_); }

// ---- TWinControl

const char* TWinControl::ContainerClass() { return kContainerClass; }

int TWinControl::ClientWidth() const {
  RECT r;
  GetClientRect(hwnd_, &r);
  // A client rectangle always starts at 0,0, so right is the width and bottom is the height.
  return r.right;
}

int TWinControl::ClientHeight() const {
  RECT r;
  GetClientRect(hwnd_, &r);
  return r.bottom;
}

LRESULT TWinControl::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      // Controls send notifications with their own handle in lp. Menu and accelerator commands
      // carry zero and go to the default procedure.
      if (lp) {
        if (TControl* c = ControlOf(reinterpret_cast<HWND>(lp))) c->Command(HIWORD(wp));
        return 0;
      }
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      if (TControl* c = ControlOf(header->hwndFrom)) return c->Notify(header);
      break;
    }
    case WM_SIZE:
      if (OnResize) OnResize();
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd_, msg, wp, lp);
}

TPanel::TPanel(TWinControl* parent, int left, int top, int width, int height) {
  CreateHandle(parent, ContainerClass(), "", WS_VISIBLE | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, left, top, width,
               height);
}

// ---- pages

TPageControl::TPageControl(TWinControl* parent, int left, int top, int width, int height) {
  CreateHandle(parent, ContainerClass(), "", WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, left,
               top, width, height);
}

void TPageControl::SetActivePage(TTabSheet* page) {
  if (page == active_) return;
  // Hides every other sheet and shows the chosen one; null hides them all. For example,
  // SetActivePage(&two) hides one and shows two.
  active_ = page;
  for (TTabSheet* p : pages_) {
    if (p != page) p->SetVisible(false);
  }
  if (page) page->SetVisible(true);
}

void TPageControl::BoundsChanged() {
  // Sheets fill the page control; this runs from SetBounds after a change.
  for (TTabSheet* p : pages_) p->SetBounds(0, 0, width_, height_);
}

TTabSheet::TTabSheet(TPageControl* owner) : owner_(owner) {
  // Sheets start hidden, with no WS_VISIBLE. Only the first sheet added is made active, which
  // shows it.
  CreateHandle(owner, ContainerClass(), "", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, 0, 0, owner->Width(),
               owner->Height());
  owner->pages_.push_back(this);
  if (!owner->active_) owner->SetActivePage(this);
}

// ---- TLabel

TLabel::TLabel(TWinControl* parent, const std::string& text, int left, int top, int width, bool wordWrap)
    : wordWrap_(wordWrap) {
  CreateHandle(parent, "STATIC", text, WS_VISIBLE | SS_NOPREFIX | (wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP), 0,
               left, top, width, 13);
  // Sets the real height, and for a label that does not wrap also the width, from the text.
  FitHeight();
}

void TLabel::SetText(const std::string& text) {
  TControl::SetText(text);
  FitHeight();
}

void TLabel::BoundsChanged() { FitHeight(); }

void TLabel::FitHeight() {
  // fitting_ stops re-entry: FitHeight calls SetBounds, which calls BoundsChanged, which calls
  // FitHeight again.
  if (fitting_) return;
  fitting_ = true;
  const std::string text = Text();
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, DefaultFont(bold_));
  // With DT_CALCRECT, DrawTextA measures instead of drawing. A wrapping label keeps its width, at
  // least 1, and gets its height; a single-line label starts from width 0 and gets both.
  RECT r{0, 0, wordWrap_ ? std::max(width_, 1) : 0, 0};
  const UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (wordWrap_ ? DT_WORDBREAK : DT_SINGLELINE);
  // Empty text is measured as one space, so the label keeps the height of one line.
  DrawTextA(dc, text.empty() ? " " : text.c_str(), -1, &r, flags);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  // A label that does not wrap takes its text's width, with a pixel to spare for the static's drawing.
  SetBounds(left_, top_, wordWrap_ ? width_ : static_cast<int>(r.right) + 2, static_cast<int>(r.bottom));
  fitting_ = false;
}

// ---- buttons

TButton::TButton(TWinControl* parent, const std::string& caption, int left, int top, int width, int height) {
  CreateHandle(parent, "BUTTON", caption, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, left, top, width, height);
}

void TButton::Click() {
  // This check covers both direct calls and clicks that come from the window.
  if (!Enabled() || !Visible()) return;
  if (ModalResult != TModalResult::None) {
    // A button with a modal result sets it on its form before its own handler runs.
    if (TForm* form = OwnerForm()) form->SetModalResult(ModalResult);
  }
  if (OnClick) OnClick();
}

void TButton::Command(WORD code) {
  if (code == BN_CLICKED) Click();
}

TCheckBox::TCheckBox(TWinControl* parent, const std::string& caption, int left, int top, int width, int height) {
  CreateHandle(parent, "BUTTON", caption, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, left, top, width, height);
}

// Anything other than checked, including the indeterminate state, reads as false.
bool TCheckBox::Checked() const { return SendMessageA(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::SetChecked(bool checked) {
  SendMessageA(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TCheckBox::Command(WORD code) {
  if (code == BN_CLICKED && OnClick) OnClick();
}

// ---- edits

TEdit::TEdit(TWinControl* parent, int left, int top, int width, int height, bool masked) {
  CreateHandle(parent, "EDIT", "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | (masked ? ES_PASSWORD : 0),
               WS_EX_CLIENTEDGE, left, top, width, height);
}

void TEdit::Command(WORD code) {
  if (code == EN_CHANGE && OnChange) OnChange();
}

TMemo::TMemo(TWinControl* parent, int left, int top, int width, int height) {
  CreateHandle(parent, "EDIT", "",
               WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
                   ES_AUTOHSCROLL,
               WS_EX_CLIENTEDGE, left, top, width, height);
}

void TMemo::SetText(const std::string& text) {
  // The edit control breaks lines only at CR LF; a lone LF would show as a box.
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // For example, "a\nb\r\nc" becomes "a\r\nb\r\nc"; an LF that already follows a CR is kept as
    // it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) s.push_back('\r');
    s.push_back(text[i]);
  }
  TControl::SetText(s);
}

// ---- progress bar

TProgressBar::TProgressBar(TWinControl* parent, int left, int top, int width, int height) {
  InitCommonControlsOnce();
  CreateHandle(parent, PROGRESS_CLASSA, "", WS_VISIBLE, 0, left, top, width, height);
  // Sets the bar's range from min_ and max_, the same range SetPosition clamps into.
  SendMessageA(hwnd_, PBM_SETRANGE32, min_, max_);
}

int TProgressBar::Position() const { return static_cast<int>(SendMessageA(hwnd_, PBM_GETPOS, 0, 0)); }

void TProgressBar::SetPosition(int position) {
  // For example, with a range of 0 to 100, SetPosition(140) stores 100.
  SendMessageA(hwnd_, PBM_SETPOS, std::clamp(position, min_, max_), 0);
}

// ---- picture

TImage::TImage(TWinControl* parent, int left, int top, int width, int height) {
  CreateHandle(parent, kImageClass, "", WS_VISIBLE, 0, left, top, width, height);
}

void TImage::SetPicture(int width, int height, std::vector<std::uint8_t> pixels) {
  picWidth_ = width;
  picHeight_ = height;
  // The pixels are moved in. A repaint of the whole control is then requested without erasing the
  // background.
  pixels_ = std::move(pixels);
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// Reads the pixels as 24-bit rows in blue-green-red order, bottom row first because the height is
// positive, with each row padded to a multiple of four bytes as DIBs require. They are stretched
// to the control's size.
void TImage::Paint(HDC dc) {
  if (pixels_.empty()) return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = picWidth_;
  bi.bmiHeader.biHeight = picHeight_;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, 0, 0, width_, height_, 0, 0, picWidth_, picHeight_, pixels_.data(), &bi, DIB_RGB_COLORS,
                SRCCOPY);
}

// ---- timer

TTimer::TTimer() {
  RegisterOwnClasses();
  // HWND_MESSAGE makes a message-only window that is never shown but still receives WM_TIMER. this
  // goes in as the creation parameter for TimerProc.
  window_ = CreateWindowExA(0, kTimerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
                            this);
}

TTimer::~TTimer() {
  if (window_) DestroyWindow(window_);
}

void TTimer::SetInterval(unsigned ms) {
  interval_ = ms;
  Update();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Update();
}

void TTimer::Update() {
  // Killing the timer first makes a new interval restart it. When disabled, or with an interval of
  // zero, the timer stays stopped. Each window uses only timer id 1.
  KillTimer(window_, 1);
  if (enabled_ && interval_ > 0) SetTimer(window_, 1, interval_, nullptr);
}

void TTimer::Fire() {
  // enabled_ is checked again, so a WM_TIMER already queued before disabling does nothing.
  if (enabled_ && OnTimer) OnTimer();
}

}  // namespace vantrel
