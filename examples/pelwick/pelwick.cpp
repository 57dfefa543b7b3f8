// Pelwick: the example application a package installs. It shows a small window that says where it
// runs from and closes itself after a few seconds, so automated runs never wait for a person.
#include <windows.h>

#include <cstring>

namespace {

constexpr UINT_PTR kCloseTimer = 1;
constexpr UINT kCloseAfterMs = 4000;
// Filled once by WinMain before the window exists and only read by WM_PAINT; strncat copies at
// most MAX_PATH characters of the path after the header, and the extra 64 bytes hold the header
// and the terminator.
char g_text[MAX_PATH + 64];

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      // After 4000 ms WM_TIMER arrives and closes the window the same way a click does; the timer
      // goes with the window, so nothing kills it.
      SetTimer(hwnd, kCloseTimer, kCloseAfterMs, nullptr);
      return 0;
    case WM_TIMER:
    case WM_LBUTTONUP:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      SetBkMode(dc, TRANSPARENT);
      DrawTextA(dc, g_text, -1, &r, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      // Ends the message loop in WinMain, which then returns 0.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  char path[MAX_PATH] = {};
  // path starts zeroed, so if the call fills nothing the text ends after the header.
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::strcpy(g_text, "Pelwick 2.3 is installed.\r\n\r\n");
  std::strncat(g_text, path, MAX_PATH);

  WNDCLASSA wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "PelwickWindow";
  if (!RegisterClassA(&wc)) return 1;
  HWND hwnd = CreateWindowA("PelwickWindow", "Pelwick", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT,
                            CW_USEDEFAULT, 420, 160, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 1;
  ShowWindow(hwnd, show);
  UpdateWindow(hwnd);
  MSG msg;
  // GetMessageA returns 0 for WM_QUIT and -1 on error; "> 0" leaves the loop on both.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
