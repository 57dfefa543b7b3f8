// An exception thrown by an event handler: it must not cross the system's frames; the program
// shows its message and ends with code 1. Its own program, since the application ends here.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/forms.h"

using namespace vantrel;

TEST(HandlerError, EndsTheProgramWithItsMessage) {
  Application.Initialize();
  Application.SetTitle("Vantrel");
  TForm form("Test", 300, 200, false);
  TButton button(&form, "Go", 10, 10, 80, 26);
  button.OnClick = [] { throw std::runtime_error("The handler failed."); };
  form.Show();

  std::string text, caption;
  const DWORD self = GetCurrentProcessId();
  std::thread watcher([&] {
    for (int i = 0; i < 400; ++i) {
      Sleep(25);
      HWND h = nullptr;
      while ((h = FindWindowExA(nullptr, h, "#32770", nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid != self || !IsWindowVisible(h)) continue;
        char buf[256];
        GetWindowTextA(GetDlgItem(h, 0xFFFF), buf, sizeof buf);
        text = buf;
        GetWindowTextA(h, buf, sizeof buf);
        caption = buf;
        PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(h, IDOK)));
        return;
      }
    }
  });
  // The click reaches the handler through the form's window procedure, as a user's would.
  SendMessageA(button.Handle(), BM_CLICK, 0, 0);
  watcher.join();
  EXPECT_EQ(text, "The handler failed.");
  EXPECT_EQ(caption, "Vantrel");
  EXPECT_TRUE(Application.Terminated());
  EXPECT_EQ(Application.ExitCode, 1);
}
