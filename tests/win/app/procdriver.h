// Drives a real program under test: starts it, finds its windows, reads and presses them.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/winsupport.h"

namespace vantrel::testing {

// A Windows path for a file of the build tree (Wine maps the Unix root to Z:).
std::string WinPath(const std::string& unixPath);
std::string SourceDir();  // the source tree, as a Windows path
std::string SetupExe();   // the built setup program
std::string TempFolder(const std::string& name);  // a fresh empty folder below the temp folder
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
using vantrel_test::RemoveTree;  // read-only files included

class Process {
 public:
  Process(const std::string& exe, const std::string& args);
  // Started with the limited half of this process's token, as a standard launch from the desktop
  // of an administrator who has not confirmed elevation: the program runs not elevated.
  enum class Rights { Limited };
  Process(const std::string& exe, const std::string& args, Rights rights);
  Process(const std::wstring& exe, const std::wstring& args);  // for paths the ANSI code page cannot spell
  ~Process();  // kills the process if it still runs
  DWORD Id() const { return pi_.dwProcessId; }
  bool Exited(DWORD waitMs = 0);
  DWORD ExitCode();  // waits up to 60 s
  // First visible top-level window of the process that satisfies the predicate, or null after the timeout.
  HWND WaitWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs = 20000);
  HWND WaitMessageBox(DWORD timeoutMs = 20000);  // a standard message box
  std::vector<HWND> TopWindows();

 private:
  PROCESS_INFORMATION pi_{};
};

std::string WindowText(HWND hwnd);
std::string ClassOf(HWND hwnd);
std::string MessageBoxText(HWND box);
// The icon shown by a message box: MB_ICONERROR, MB_ICONWARNING, ... or 0.
UINT MessageBoxIcon(HWND box);
// The buttons of a message box by their texts ("OK", "&Yes", ...).
std::vector<std::string> MessageBoxButtons(HWND box);
void PressMessageBoxButton(HWND box, int id);  // IDOK, IDYES, IDNO

// Children of a window (all depths).
std::vector<HWND> Descendants(HWND parent);
HWND FindChild(HWND parent, const std::string& cls, const std::string& text);
// Clicks a button the way a user does (through the parent's command).
void Click(HWND button);
bool IsVisibleFlag(HWND hwnd);  // the control's own visible flag
RECT BoundsInParent(HWND hwnd);
// Saves a picture of the window as build-tree/screenshots/NAME.bmp, for looking at (never compared);
// does nothing outside a test run.
void Screenshot(HWND hwnd, const std::string& name);
// Waits until cond holds or the timeout passes; true when it held.
bool WaitUntil(const std::function<bool()>& cond, DWORD timeoutMs = 20000);

}  // namespace vantrel::testing
