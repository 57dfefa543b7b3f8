/*
 * Helpers for tests that run the real setup program as a separate process and watch it from
 * outside. Paths are put into Windows form by WinPath, and files are read and written as raw
 * bytes. Process wraps a child started with CreateProcess. Its zeroed PROCESS_INFORMATION stays
 * empty when the start fails, and Exited, ExitCode and the destructor all check for that. Window
 * helpers find the child's visible top-level windows by its process id, then read its controls and
 * press them by posting messages, so the test never blocks on the child's message loop; WaitUntil
 * polls every 10 ms and drives WaitWindow.
 */
#include "procdriver.h"

#include <shellapi.h>

#include <fstream>
#include <sstream>

namespace vantrel::testing {

// A path whose second character is a colon already names a drive and is returned unchanged; any
// other path gets the Z: drive and backslashes, so "/home/b/setup.exe" becomes
// "Z:\home\b\setup.exe".
std::string WinPath(const std::string& unixPath) {
  if (unixPath.size() > 1 && unixPath[1] == ':') return unixPath;
  std::string s = "Z:" + unixPath;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string SourceDir() {
  const char* dir = getenv("VANTREL_SOURCE_DIR");
  return WinPath(dir ? dir : ".");
}

std::string SetupExe() { return WinPath(VANTREL_SETUP_EXE); }

// GetTempPathA returns the folder with a trailing backslash, so the name is appended directly; a
// folder left over from an earlier run is removed first, so the result starts empty.
std::string TempFolder(const std::string& name) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  const std::string path = std::string(dir) + name;
  RemoveTree(path);
  CreateDirectoryA(path.c_str(), nullptr);
  return path;
}

// Binary mode keeps bytes exact, with no line-end translation, and trunc replaces any earlier
// content.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing or unreadable file inserts no characters, so the result is an empty string rather than
// an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True for files, folders and links alike, since it only asks whether attributes can be read.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

Process::Process(const std::string& exe, const std::string& args) {
  // CreateProcessA may write into the command line, so it gets a mutable copy; the program path is
  // quoted as the first argument so that spaces in it survive.
  std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
}

// The linked token of an elevated administrator is the limited one. If any step fails, no process
// starts, pi_ stays zero, and ExitCode reports its timeout value.
Process::Process(const std::string& exe, const std::string& args, Rights) {
  std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  HANDLE own = nullptr, primary = nullptr;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own) &&
      GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size) &&
      DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary))
    CreateProcessAsUserA(primary, exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
  // Each handle is closed only if it was obtained, whichever step failed.
  if (linked.LinkedToken) CloseHandle(linked.LinkedToken);
  if (primary) CloseHandle(primary);
  if (own) CloseHandle(own);
}

Process::Process(const std::wstring& exe, const std::wstring& args) {
  std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
}

// A process still running is killed with exit code 99, and the wait of up to 10 s lets it end
// before its handles close.
Process::~Process() {
  if (pi_.hProcess) {
    if (!Exited()) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 10000);
    }
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
}

bool Process::Exited(DWORD waitMs) {
  return pi_.hProcess && WaitForSingleObject(pi_.hProcess, waitMs) == WAIT_OBJECT_0;
}

DWORD Process::ExitCode() {
  // Returned as is when the process never started or did not end within 60 s.
  DWORD code = 0xDEAD;
  if (!Exited(60000)) return code;
  GetExitCodeProcess(pi_.hProcess, &code);
  return code;
}

namespace {

struct TopCtx {
  DWORD pid;
  std::vector<HWND> found;
};

// EnumWindows callback: it keeps the visible top-level windows of the wanted process id and
// returns TRUE so that enumeration goes on over all windows.
BOOL CALLBACK CollectTop(HWND hwnd, LPARAM lp) {
  auto* c = reinterpret_cast<TopCtx*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == c->pid && IsWindowVisible(hwnd)) c->found.push_back(hwnd);
  return TRUE;
}

// EnumChildWindows visits children at every depth, so this collects all descendants.
BOOL CALLBACK CollectChild(HWND h, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

}  // namespace

std::vector<HWND> Process::TopWindows() {
  TopCtx ctx{pi_.dwProcessId, {}};
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

// The wait also stops once the process exits, so a program that ends without showing the window
// returns null at once instead of after the timeout.
HWND Process::WaitWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND h : TopWindows())
          if (match(h)) {
            found = h;
            return true;
          }
        return Exited();
      },
      timeoutMs);
  return found;
}

HWND Process::WaitMessageBox(DWORD timeoutMs) {
  return WaitWindow([](HWND h) { return ClassOf(h) == "#32770"; }, timeoutMs);
}

// Text longer than the buffer is cut off.
std::string WindowText(HWND hwnd) {
  char buf[4096] = {};
  // WM_GETTEXT works across processes for standard controls.
  SendMessageA(hwnd, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf));
  return buf;
}

std::string ClassOf(HWND hwnd) {
  char buf[256] = {};
  GetClassNameA(hwnd, buf, sizeof buf);
  return buf;
}

std::string MessageBoxText(HWND box) { return WindowText(GetDlgItem(box, 0xFFFF)); }

// Icon handles from LoadIconA with no module are shared system icons, so an equal handle
// identifies the kind. An icon that matches none of the four gives 1, so callers can still tell
// some icon from no icon.
UINT MessageBoxIcon(HWND box) {
  HWND iconControl = GetDlgItem(box, 0x440);  // the icon static of a message box
  if (!iconControl) return 0;
  const HICON shown = reinterpret_cast<HICON>(SendMessageA(iconControl, STM_GETICON, 0, 0));
  struct Known { LPCSTR id; UINT flag; } known[] = {{IDI_HAND, MB_ICONERROR},
                                                     {IDI_EXCLAMATION, MB_ICONWARNING},
                                                     {IDI_ASTERISK, MB_ICONINFORMATION},
                                                     {IDI_QUESTION, MB_ICONQUESTION}};
  for (const Known& k : known)
    if (LoadIconA(nullptr, k.id) == shown) return k.flag;
  return shown ? 1 : 0;
}

// Only visible buttons count, in the order EnumChildWindows gives them.
std::vector<std::string> MessageBoxButtons(HWND box) {
  std::vector<std::string> texts;
  for (HWND child : Descendants(box))
    if (ClassOf(child) == "Button" && IsWindowVisible(child)) texts.push_back(WindowText(child));
  return texts;
}

// Posted rather than sent, so the call returns before the box reacts and the test is never held up
// by the box's own handling.
void PressMessageBoxButton(HWND box, int id) {
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

std::vector<HWND> Descendants(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&all));
  return all;
}

HWND FindChild(HWND parent, const std::string& cls, const std::string& text) {
  for (HWND h : Descendants(parent))
    if (ClassOf(h) == cls && WindowText(h) == text) return h;
  return nullptr;
}

// The parent gets WM_COMMAND with the button's control id, as the button itself would send it.
void Click(HWND button) {
  PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

// Reads the style bit only, so a control counts as visible even while its parent is hidden, unlike
// IsWindowVisible.
bool IsVisibleFlag(HWND hwnd) { return (GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE) != 0; }

// Both corners of the screen rectangle are mapped as two points into the parent's client
// coordinates.
RECT BoundsInParent(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Unsigned subtraction keeps the elapsed time right across a wrap of the tick counter; cond is
// checked once more before each timeout test, so a true result on the last try still counts.
bool WaitUntil(const std::function<bool()>& cond, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!cond()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(10);
  }
  return true;
}

void Screenshot(HWND hwnd, const std::string& name) {
  const char* bin = getenv("VANTREL_BINARY_DIR");
  if (!bin) return;
  const std::string folder = WinPath(std::string(bin) + "/screenshots");
  CreateDirectoryA(folder.c_str(), nullptr);
  RECT r;
  GetWindowRect(hwnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  // A positive height gives bottom-up rows of 24-bit pixels, the same layout a BMP file stores.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // BitBlt may still be queued; the flush makes the pixels readable through bits.
  GdiFlush();
  // Each row is padded to a multiple of 4 bytes, so a width of 101 gives 303 bytes rounded up to
  // 304.
  const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  // The pixels follow the two headers directly, so bfOffBits is their combined size and bfSize
  // adds stride times height.
  BITMAPFILEHEADER fh{0x4D42, 0, 0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  fh.bfSize = fh.bfOffBits + stride * static_cast<DWORD>(h);
  std::string file(reinterpret_cast<char*>(&fh), sizeof fh);
  file.append(reinterpret_cast<char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
  file.append(static_cast<char*>(bits), stride * static_cast<DWORD>(h));
  WriteFile(folder + "\\" + name + ".bmp", file);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

}  // namespace vantrel::testing
