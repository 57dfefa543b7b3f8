// Our widget layer in process: message boxes, growing labels, hidden-tab pages, buttons, timers.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/forms.h"

using namespace vantrel;

namespace {

// What ShowAndPress read from the box: its text, caption and icon handle, and the ids of the
// visible standard buttons in the order IDOK, IDYES, IDNO, IDCANCEL.
struct BoxSeen {
  std::string text, caption;
  HICON icon = nullptr;
  std::vector<int> buttons;
};

// Shows the box on a helper thread, looks at it from here and presses `press`.
TModalResult ShowAndPress(TMsgIcon icon, TMsgButtons buttons, int press, BoxSeen& seen) {
  // The helper thread writes this result, and it is read only after join.
  TModalResult result = TModalResult::None;
  const DWORD self = GetCurrentProcessId();
  // MessageDlg blocks until the box closes, so it runs on another thread while this one inspects
  // the box and presses a button.
  std::thread t([&] { result = MessageDlg("Question text", icon, buttons); });
  HWND box = nullptr;
  // Polls every 25 ms, at most 400 times (about ten seconds), for a visible top-level window of
  // that class owned by this process.
  for (int i = 0; i < 400 && !box; ++i) {
    Sleep(25);
    HWND h = nullptr;
    while ((h = FindWindowExA(nullptr, h, "#32770", nullptr)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      if (pid == self && IsWindowVisible(h)) box = h;
    }
  }
  if (box) {
    char buf[256];
    GetWindowTextA(GetDlgItem(box, 0xFFFF), buf, sizeof buf);
    seen.text = buf;
    GetWindowTextA(box, buf, sizeof buf);
    seen.caption = buf;
    seen.icon = reinterpret_cast<HICON>(SendDlgItemMessageA(box, 0x440, STM_GETICON, 0, 0));
    for (int id : {IDOK, IDYES, IDNO, IDCANCEL})
      if (HWND b = GetDlgItem(box, id); b && IsWindowVisible(b)) seen.buttons.push_back(id);
    // Posting a BN_CLICKED command for the button's id closes the box as if the user had clicked
    // it.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, press)));
  }
  t.join();
  return result;
}

}  // namespace

TEST(MessageDlg, IconsButtonsAndResults) {
  // The caption check below expects the box to show the application title.
  Application.SetTitle("Vantrel");
  BoxSeen error;
  EXPECT_EQ(ShowAndPress(TMsgIcon::Error, TMsgButtons::Ok, IDOK, error), TModalResult::Ok);
  EXPECT_EQ(error.text, "Question text");
  EXPECT_EQ(error.caption, "Vantrel");
  // The icon is compared with the system icon loaded the same way.
  EXPECT_EQ(error.icon, LoadIconA(nullptr, IDI_HAND));
  EXPECT_EQ(error.buttons, std::vector<int>{IDOK});

  BoxSeen warning;
  EXPECT_EQ(ShowAndPress(TMsgIcon::Warning, TMsgButtons::YesNo, IDNO, warning), TModalResult::No);
  EXPECT_EQ(warning.icon, LoadIconA(nullptr, IDI_EXCLAMATION));
  EXPECT_EQ(warning.buttons, (std::vector<int>{IDYES, IDNO}));
  BoxSeen yes;
  EXPECT_EQ(ShowAndPress(TMsgIcon::Warning, TMsgButtons::YesNo, IDYES, yes), TModalResult::Yes);
}

TEST(Widgets, LabelsGrowPagesSwitchButtonsObeyState) {
  Application.Initialize();
  TForm form("Test", 400, 300, false);
  TPageControl pages(&form, 0, 0, 400, 300);
  TTabSheet one(&pages), two(&pages);
  // The first sheet added becomes active and is the only one shown.
  EXPECT_EQ(pages.ActivePage(), &one);
  EXPECT_TRUE(one.Visible());
  EXPECT_FALSE(two.Visible());
  pages.SetActivePage(&two);
  EXPECT_FALSE(one.Visible());
  EXPECT_TRUE(two.Visible());
  // A sheet is created at the size of its page control.
  EXPECT_EQ(two.Width(), 400);

  TLabel wrap(&one, "short", 10, 10, 120);
  // The height of one line at 120 pixels wide.
  const int oneLine = wrap.Height();
  wrap.SetText("a much longer text that cannot possibly fit on a single line of one hundred and twenty pixels");
  // The long text wraps to more than two lines, while the width stays as given.
  EXPECT_GT(wrap.Height(), 2 * oneLine);
  EXPECT_EQ(wrap.Width(), 120);
  wrap.SetWidth(380);
  EXPECT_LT(wrap.Height(), 3 * oneLine);  // wider: fewer lines

  // A label that does not wrap, created only 10 pixels wide.
  TLabel single(&one, "abc", 10, 100, 10, false);
  const int narrow = single.Width();
  single.SetText("abcdefghijklmnopqrstuvwxyz");
  EXPECT_GT(single.Width(), narrow);  // a label that does not wrap takes its text's width

  int clicks = 0;
  TButton b(&one, "Press", 10, 200, 81, 26);
  b.OnClick = [&] { ++clicks; };
  b.Click();
  b.SetEnabled(false);
  b.Click();  // a disabled button does nothing
  b.SetEnabled(true);
  b.SetVisible(false);
  b.Click();  // nor does a hidden one
  // Only the first Click counts, because only then was the button both enabled and visible.
  EXPECT_EQ(clicks, 1);

  TCheckBox box(&one, "Check", 10, 240, 120, 17);
  EXPECT_FALSE(box.Checked());
  box.SetChecked(true);
  EXPECT_TRUE(box.Checked());

  TProgressBar bar(&one, 10, 270, 200, 25);
  bar.SetPosition(40);
  EXPECT_EQ(bar.Position(), 40);
  bar.SetPosition(140);
  // A position above the range is clamped to the maximum, 100.
  EXPECT_EQ(bar.Position(), 100);
}

// Timer events arrive as messages, so the test pumps the queue itself.
TEST(Widgets, TimerFiresThroughTheMessageLoop) {
  TTimer timer;
  int fired = 0;
  timer.OnTimer = [&] { ++fired; };
  timer.SetInterval(20);
  timer.SetEnabled(true);
  const DWORD start = GetTickCount();
  // Pumps until three firings or 5 seconds have passed. Unsigned subtraction of tick counts stays
  // correct across wraparound.
  while (fired < 3 && GetTickCount() - start < 5000) {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    else Sleep(5);
  }
  EXPECT_GE(fired, 3);
  timer.SetEnabled(false);
  const int before = fired;
  const DWORD later = GetTickCount();
  // For 200 ms after disabling, any queued timer messages are still dispatched, but they must not
  // call the handler.
  while (GetTickCount() - later < 200) {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    else Sleep(5);
  }
  EXPECT_EQ(fired, before);
}
