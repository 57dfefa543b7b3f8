// The real setup program under Wine: the wizard worked through window messages, install and
// uninstall round trips, and unattended runs.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "engine/keyderivation.h"
#include "procdriver.h"
#include "support/folders.h"
#include "support/pathstr.h"
#include "support/widetext.h"
#include "wizardpackage.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {


// Folder that holds the desktop shortcut, "<app>.lnk", which CleanInstallation deletes and the
// round-trip tests check for.
std::string Desktop() { return GetDesktopFolder(); }
// Opens the key read-only and closes it at once. Any failure to open, whether the key is missing
// or access is denied, counts as absent.
bool KeyExists(HKEY root, const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Drives one setup or uninstall window of a running Process. Every control lookup searches the
// window's descendants again on each call, by class, text or style, so a page switch that shows,
// hides or recreates controls is seen by the next call without any refresh.
class Wizard {
 public:
  // Blocks in Process::WaitWindow until a window whose text equals the caption exactly turns up.
  // Tests check hwnd against nullptr before using it.
  Wizard(Process& p, const std::string& caption) : p_(p) {
    hwnd = p.WaitWindow([&](HWND h) { return WindowText(h) == caption; });
  }
  // Top-level wizard window; every lookup and Press goes through it.
  HWND hwnd = nullptr;

  // Matches the button text exactly, including the '&' mnemonic marks and the two blanks around
  // the arrows, so a change in the setup's button texts must be made here too.
  HWND Button(const char* text) const { return FindChild(hwnd, "Button", text); }
  HWND Next() const { return Button("&Next  >"); }
  HWND Back() const { return Button("<  &Back"); }
  HWND Finish() const { return Button("&Finish"); }
  HWND Cancel() const { return Button("&Cancel"); }
  HWND Label(const std::string& text) const { return FindChild(hwnd, "Static", text); }
  // Tells the three kinds of edit apart by style alone. The path edit is the first single-line
  // Edit in descendant order that is not a password field, so the license memo (multi-line) and
  // the password box (ES_PASSWORD) are never taken for it.
  HWND PathEdit() const {
    for (HWND h : Descendants(hwnd)) {
      const LONG style = GetWindowLongA(h, GWL_STYLE);
      if (ClassOf(h) == "Edit" && !(style & ES_MULTILINE) && !(style & ES_PASSWORD)) return h;
    }
    return nullptr;
  }
  // First Edit with ES_PASSWORD, which only the password page has; nullptr when there is none.
  HWND PasswordEdit() const {
    for (HWND h : Descendants(hwnd))
      if (ClassOf(h) == "Edit" && (GetWindowLongA(h, GWL_STYLE) & ES_PASSWORD)) return h;
    return nullptr;
  }
  // First multi-line Edit, the license text on the license page; nullptr when no such control
  // exists.
  HWND LicenseMemo() const {
    for (HWND h : Descendants(hwnd))
      if (ClassOf(h) == "Edit" && (GetWindowLongA(h, GWL_STYLE) & ES_MULTILINE)) return h;
    return nullptr;
  }
  // Check boxes are Button-class windows, so they are found the same way as push buttons, by their
  // exact text.
  HWND Check(const std::string& text) const { return FindChild(hwnd, "Button", text); }
  // First progress control among the descendants; ProgressPos reads its position.
  HWND Progress() const {
    for (HWND h : Descendants(hwnd))
      if (ClassOf(h) == "msctls_progress32") return h;
    return nullptr;
  }

  // Names the visible page by one label that only that page shows. Controls of other pages can
  // exist while hidden, so visibility decides, not existence. The marks are tried in order and the
  // first visible one wins. "none" is returned while no mark is visible, for example between two
  // pages.
  std::string Page() const {
    const std::pair<const char*, const char*> marks[] = {
        {"welcome", "It is recommended that you close all other applications before continuing."},
        {"license", "License Agreement"},
        {"password", "This installation is protected by a password."},
        {"destination", "Destination"},
        {"installing", "Installation in Progress"},
        {"finish", "Installation Completed!"},
        {"uninstallfinish", "Uninstall Complete!"}};
    // Example: on the license page only "License Agreement" is visible, so the loop skips
    // "welcome" and returns "license".
    for (const auto& m : marks) {
      HWND label = Label(m.second);
      if (label && IsWindowVisible(label)) return m.first;
    }
    return "none";
  }
  // Polls Page until it names the wanted page or ms pass; default 20 s. Returns false on timeout,
  // which the tests turn into a failed ASSERT.
  bool WaitPage(const std::string& page, DWORD ms = 20000) const {
    return WaitUntil([&] { return Page() == page; }, ms);
  }
  // Button states as "back next finish cancel": E enabled, D disabled, H hidden.
  std::string Buttons() const {
    // Example: "DEHE" on the welcome page means Back disabled, Next enabled, Finish hidden, Cancel
    // enabled.
    std::string s;
    // Hidden is checked first, so a hidden button reads 'H' whether or not it is also disabled.
    for (HWND b : {Back(), Next(), Finish(), Cancel()})
      s += !IsVisibleFlag(b) ? 'H' : (IsWindowEnabled(b) ? 'E' : 'D');
    return s;
  }
  // WM_SETTEXT is sent, so the edit holds the new path when this returns. The wizard reads it only
  // when Next is pressed.
  void SetPath(const std::string& path) const {
    SendMessageA(PathEdit(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  }
  // BM_CLICK acts like a user click: the box toggles and its parent gets the click notification.
  // That is why the wizard's button states change right after, as the license and password tests
  // expect.
  void ClickCheck(HWND box) const { SendMessageA(box, BM_CLICK, 0, 0); }
  // Only BST_CHECKED counts; an indeterminate box reads as unchecked.
  bool Checked(HWND box) const { return SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }
  // Position of the first progress control. Tests read 100 after a finished run and a frozen value
  // while the cancel question is open.
  int ProgressPos() const { return static_cast<int>(SendMessageA(Progress(), PBM_GETPOS, 0, 0)); }

  // Clicks and waits until the message has been handled.
  void Press(HWND button) const {
    // Used where the press leads to another page. Tests whose press opens a message box, or must
    // not wait, call Click directly instead.
    Click(button);
    // A message sent to another process's window returns only after that window's thread has taken
    // it from its queue. This call waits until the wizard's thread is back at its message loop
    // after handling the click.
    SendMessageA(hwnd, WM_NULL, 0, 0);
  }

 private:
  Process& p_;
};

// Everything an installation of `app` with main program `exe` may leave behind.
void CleanInstallation(const std::string& app, const std::string& exe, const std::string& folder) {
  // Removes every trace an install of app may leave. Each step ignores its own failure, so it can
  // end any test whether the install happened, half happened or was already uninstalled.
  RemoveTree(folder);
  RemoveTree(Programs() + "\\Tolvara\\" + app);
  // RemoveDirectoryA only removes an empty folder, so the shared "Tolvara" Start Menu group
  // survives while another package's folder is still in it.
  RemoveDirectoryA((Programs() + "\\Tolvara").c_str());
  DeleteFileA((Desktop() + "\\" + app + ".lnk").c_str());
  // Both HKLM records, App Paths keyed by the main program and Uninstall keyed by the application
  // name, are deleted with their subkeys.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, kAppPaths + exe);
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, kUninstall + app);
  // The uninstall key named by pack::DerivedProductId for this application (with an empty first
  // argument) is removed as well.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, kUninstall + pack::DerivedProductId("", app));
}

// Children started meanwhile find no X display, as on a machine without one.
class NoDisplay {
 public:
  // Saves DISPLAY, if it is set, then removes it from this process's environment. Processes
  // started while the object lives inherit the environment without it.
  NoDisplay() {
    char buf[256] = {};
    // A zero return means the variable is not set; saved_ then stays empty.
    if (GetEnvironmentVariableA("DISPLAY", buf, sizeof buf)) saved_ = buf;
    SetEnvironmentVariableA("DISPLAY", nullptr);
  }
  // Restores only a non-empty saved value. A DISPLAY that was unset stays unset.
  ~NoDisplay() {
    if (!saved_.empty()) SetEnvironmentVariableA("DISPLAY", saved_.c_str());
  }

 private:
  // DISPLAY as it was before construction; empty when it was not set.
  std::string saved_;
};

// Matches whole CRLF-ended lines only. Prefixing "\r\n" lets the first line match too. Example:
// "\r\nA\r\nB\r\n" contains "\r\nB\r\n", so "B" is found, but "A\r" or a final line without CRLF
// is not.
bool HasLine(const std::string& log, const std::string& line) {
  return ("\r\n" + log).find("\r\n" + line + "\r\n") != std::string::npos;
}

// A log that does not end with CRLF gives a marker text, so an EXPECT_EQ against a real line fails
// with a readable message.
std::string LastLine(const std::string& log) {
  if (log.size() < 2 || log.compare(log.size() - 2, 2, "\r\n") != 0) return "(no line end)";
  // The search starts before the final CRLF, so it finds the CRLF ending the line before the last.
  const std::size_t start = log.rfind("\r\n", log.size() - 3);
  // Example: "x\r\ny\r\n" (size 6) finds the CRLF at 1, so the line starts at 3 with length 6-2-3
  // = 1, giving "y". A one-line log "y\r\n" finds nothing and takes from 0.
  return log.substr(start == std::string::npos ? 0 : start + 2, log.size() - 2 - (start == std::string::npos ? 0 : start + 2));
}

// Options come by value; the package is built and the path written returned as a string.
std::string MakePackageFile(pack::BuildOptions options) {
  pack::BuildPackage(options);
  return options.output.string();
}

// Each test gets a temp folder named after itself and sets VANTREL_MARKER to a log file inside it.
// Processes started later inherit the variable. TearDown removes only this folder, so every test
// cleans its installs with CleanInstallation itself.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Example: "ExitsDamagedAndRegistersNothing/ArchiveCutShort" becomes
    // "ExitsDamagedAndRegistersNothing_ArchiveCutShort", one path component.
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests: "Test/Case"
    work = TempFolder("vantrel_wiz_" + name);
    marker = work + "\\marker.log";
    // Set in this process, so the setup program and everything it starts inherit it. The next
    // test's SetUp overwrites it.
    SetEnvironmentVariableA("VANTREL_MARKER", marker.c_str());
  }
  void TearDown() override { RemoveTree(work); }
  std::string work, marker;
};

}  // namespace

TEST_F(WizardTest, LicensePageSequenceButtonsAndTexts) {
  // The package is written into the test's work folder, which TearDown removes.
  auto o = TestPackageOptions("Pelwick", "pelwick.exe", work + "\\setup.exe");
  o.licenseText = "First line of the license.\r\nSecond line.";
  Process p(MakePackageFile(o), "");
  Wizard w(p, "Pelwick Installer - Vantrel");
  ASSERT_NE(w.hwnd, nullptr);
  // The first page shows Back disabled and Finish hidden.
  EXPECT_EQ(w.Page(), "welcome");
  EXPECT_EQ(w.Buttons(), "DEHE");
  EXPECT_NE(w.Label("Welcome to the Pelwick installer!"), nullptr);
  EXPECT_NE(w.Label("Vantrel will install Pelwick 2.3 on your computer."), nullptr);
  EXPECT_NE(w.Label("Click 'Next' to continue."), nullptr);
  Screenshot(w.hwnd, "install-1-welcome");

  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("license"));
  EXPECT_EQ(w.Buttons(), "EDHE");  // next waits for the agreement
  EXPECT_EQ(WindowText(w.LicenseMemo()), "First line of the license.\r\nSecond line.");
  // The agreement check box is found by its full exact text.
  HWND agree = w.Check("I have read and agree to the terms of the license agreement.");
  ASSERT_NE(agree, nullptr);
  Screenshot(w.hwnd, "install-2-license");
  // The first click checks the box and enables Next, the second clears it again, and the third
  // (421) leaves it checked for the rest of the walk.
  w.ClickCheck(agree);
  EXPECT_EQ(w.Buttons(), "EEHE");
  w.ClickCheck(agree);
  EXPECT_EQ(w.Buttons(), "EDHE");
  w.ClickCheck(agree);

  // Going back and forth must keep the check box's state, which 428 checks by Next staying
  // enabled.
  w.Press(w.Back());
  ASSERT_TRUE(w.WaitPage("welcome"));
  EXPECT_EQ(w.Buttons(), "DEHE");
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("license"));
  EXPECT_EQ(w.Buttons(), "EEHE");  // the box is still checked
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("destination"));
  EXPECT_EQ(w.Buttons(), "EEHE");
  EXPECT_NE(w.Label("Install Pelwick to:"), nullptr);
  EXPECT_NE(w.Label("Click 'Next' to begin installing Pelwick."), nullptr);
  // The suggested destination is the Program Files folder without its trailing backslash, plus
  // "\Pelwick".
  EXPECT_EQ(WindowText(w.PathEdit()), RemoveTrailingBackslash(GetProgramFilesFolder()) + "\\Pelwick");
  Screenshot(w.hwnd, "install-3-destination");
  w.Press(w.Back());
  ASSERT_TRUE(w.WaitPage("license"));
  EXPECT_EQ(w.Buttons(), "EEHE");
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("destination"));

  // The Finish button cannot be reached before the finish page.
  w.Press(w.Finish());
  // Finish is hidden on this page ("EEHE"), so the click reaches no handler and the process must
  // still be running after 300 ms.
  EXPECT_FALSE(p.Exited(300));

  // The destination lies in the work folder, so TearDown removes it even if CleanInstallation is
  // never reached.
  const std::string folder = work + "\\Installed Here";
  w.SetPath(folder);
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("finish"));
  // The finish page disables Back and Cancel, hides Next and shows Finish.
  EXPECT_EQ(w.Buttons(), "DHED");
  EXPECT_NE(w.Label("Pelwick was successfully installed on your computer."), nullptr);
  EXPECT_NE(w.Check("Run Pelwick."), nullptr);
  // The run box starts checked and the readme box unchecked, as
  // FinishStartsTheProgramThenTheReadme relies on too.
  EXPECT_TRUE(w.Checked(w.Check("Run Pelwick.")));
  EXPECT_FALSE(w.Checked(w.Check("View the readme file.")));
  // The progress control keeps its final position, 100, after the run.
  EXPECT_EQ(w.ProgressPos(), 100);
  Screenshot(w.hwnd, "install-5-finish");
  EXPECT_TRUE(Exists(folder + "\\pelwick.exe"));
  // Clearing the run box leaves both boxes unchecked, so Finish starts nothing and no marker log
  // is written (461).
  w.ClickCheck(w.Check("Run Pelwick."));  // nothing to launch
  w.Press(w.Finish());
  EXPECT_EQ(p.ExitCode(), 0u);
  EXPECT_FALSE(Exists(marker));
  CleanInstallation("Pelwick", "pelwick.exe", folder);
}

// Without a license text the wizard goes from welcome straight to destination, and Back returns
// there.
TEST_F(WizardTest, WithoutLicenseBackReturnsToWelcome) {
  auto o = TestPackageOptions("Nolic", "nolic.exe", work + "\\setup.exe");
  Process p(MakePackageFile(o), "");
  Wizard w(p, "Nolic Installer - Vantrel");
  ASSERT_NE(w.hwnd, nullptr);
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("destination"));
  EXPECT_EQ(w.Buttons(), "EEHE");
  w.Press(w.Back());
  ASSERT_TRUE(w.WaitPage("welcome"));
  EXPECT_EQ(w.Buttons(), "DEHE");
  // Closing the window (Alt+F4) asks the Cancel question; No keeps the wizard.
  PostMessageA(w.hwnd, WM_CLOSE, 0, 0);
  HWND box = p.WaitMessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(MessageBoxText(box), "Are you sure you want to cancel this installation?");
  // No dismisses the question; the process must stay alive on the same page.
  PressMessageBoxButton(box, IDNO);
  EXPECT_FALSE(p.Exited(500));
  EXPECT_EQ(w.Page(), "welcome");
  PostMessageA(w.hwnd, WM_CLOSE, 0, 0);
  box = p.WaitMessageBox();
  ASSERT_NE(box, nullptr);
  PressMessageBoxButton(box, IDYES);
  // 1602 is the exit code for a run the user cancelled, here and in the other cancel tests.
  EXPECT_EQ(p.ExitCode(), 1602u);
}

TEST_F(WizardTest, LayoutNumbersAndWrapping) {
  // A long product name forces the welcome text to wrap, which the checks from 514 on rely on.
  const std::string longName = "Pelwick Professional Studio Edition with Extended Reporting and Analysis Tools";
  auto o = TestPackageOptions(longName, "long.exe", work + "\\setup.exe");
  Process p(MakePackageFile(o), "");
  Wizard w(p, longName + " Installer - Vantrel");
  ASSERT_NE(w.hwnd, nullptr);
  // Expected client-relative bounds. Next and Finish share one place (332, 325) and are never
  // visible together. Back ends exactly where Next begins (251 + 81 = 332), and Cancel sits 6
  // pixels after Next (332 + 81 + 6 = 419).
  struct Expect { HWND h; int left, top, width, height; } expected[] = {
      {w.Cancel(), 419, 325, 81, 26}, {w.Next(), 332, 325, 81, 26},
      {w.Back(), 251, 325, 81, 26},   {w.Finish(), 332, 325, 81, 26}};
  for (const Expect& e : expected) {
    const RECT r = BoundsInParent(e.h);
    EXPECT_EQ(r.left, e.left) << WindowText(e.h);
    EXPECT_EQ(r.top, e.top) << WindowText(e.h);
    EXPECT_EQ(r.right - r.left, e.width);
    EXPECT_EQ(r.bottom - r.top, e.height);
  }
  // The welcome label's grandparent is taken as the pages' container; its bounds are checked
  // against fixed numbers.
  HWND pages = GetParent(GetParent(w.Label("It is recommended that you close all other applications before continuing.")));
  const RECT pr = BoundsInParent(pages);
  EXPECT_EQ(pr.left, 6);
  EXPECT_EQ(pr.top, 5);
  EXPECT_EQ(pr.right - pr.left, 494);
  EXPECT_EQ(pr.bottom - pr.top, 314);

  HWND title = w.Label("Welcome to the " + longName + " installer!");
  HWND label = w.Label("Vantrel will install " + longName + " 2.3 on your computer.");
  HWND closeall = w.Label("It is recommended that you close all other applications before continuing.");
  ASSERT_TRUE(title && label && closeall);
  const RECT t = BoundsInParent(title), l = BoundsInParent(label), c = BoundsInParent(closeall);
  // Texts start 166 pixels in, and the title ends 16 pixels before the container's right edge at
  // 494.
  EXPECT_EQ(t.left, 166);
  EXPECT_EQ(t.top, 16);
  EXPECT_EQ(t.right, 494 - 16);
  EXPECT_EQ(l.top, 64);
  // A single line would be about 20 pixels high, so a taller label shows the long name wrapped.
  EXPECT_GT(l.bottom - l.top, 20);  // wrapped onto more than one line
  // The next text keeps a 32-pixel gap below the wrapped label, so its position follows the
  // label's height.
  EXPECT_EQ(c.top, l.bottom + 32);  // and the next text moved down with it
  Screenshot(w.hwnd, "install-long-name");
}

TEST_F(WizardTest, CancelPausesAndStopsBetweenFiles) {
  auto o = TestPackageOptions("Slowpack", "slowpack.exe", work + "\\setup.exe");
  // Stored blocks keep the package large: 160 files of 1 MiB each, so extraction lasts long enough
  // for the cancel questions.
  o.compression = pack::Compression::Store;
  // Enough data that the run is still going when the test answers the first question.
  constexpr int kFiles = 160;
  for (int i = 0; i < kFiles; ++i)
    AddFile(o, {"\\data", "part" + std::to_string(100 + i) + ".bin", RandomBytes(1 << 20, i + 1)});
  const std::string folder = work + "\\Slow";
  Process p(MakePackageFile(o), "");
  Wizard w(p, "Slowpack Installer - Vantrel");
  ASSERT_NE(w.hwnd, nullptr);
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("destination"));
  w.SetPath(folder);
  // Plain clicks with no wait, so Cancel is pressed right after the run starts and the question
  // opens while files are still being extracted.
  Click(w.Next());
  Click(w.Cancel());  // asked at once, while the first files are extracted
  HWND box = p.WaitMessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(MessageBoxText(box), "Are you sure you want to cancel this installation?");
  EXPECT_NE(MessageBoxIcon(box), 0u);
  EXPECT_EQ(w.Page(), "installing");
  EXPECT_EQ(w.Buttons(), "DDHE");
  EXPECT_NE(w.Label("Installing Slowpack..."), nullptr);
  Screenshot(w.hwnd, "install-4-installing");
  // Paused: nothing moves while the question is shown.
  Sleep(300);
  const int held = w.ProgressPos();
  Sleep(700);
  EXPECT_EQ(w.ProgressPos(), held);
  PressMessageBoxButton(box, IDNO);
  // After No, the run must move on past the held position.
  ASSERT_TRUE(WaitUntil([&] { return w.ProgressPos() > held; }));
  Click(w.Cancel());
  box = p.WaitMessageBox();
  ASSERT_NE(box, nullptr);
  // Half-way: some files are whole by now.
  int whole = 0;
  for (int i = 0; i < kFiles; ++i)
    if (Exists(folder + "\\data\\part" + std::to_string(100 + i) + ".bin")) ++whole;
  std::printf("files whole when the run was cancelled: %d of %d\n", whole, kFiles);
  EXPECT_GT(whole, 0);
  EXPECT_LT(whole, kFiles);
  PressMessageBoxButton(box, IDYES);
  // Waits for the answered box to close; otherwise the next WaitMessageBox could return the same
  // box.
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); }));
  // The run stops between files and is played backwards; then the wizard says so.
  box = p.WaitMessageBox(120000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(MessageBoxText(box), "The installation was cancelled. Your computer was not changed.");
  PressMessageBoxButton(box, IDOK);
  EXPECT_EQ(p.ExitCode(), 1602u);
  // The whole destination folder is gone after the rollback, and neither registry record exists.
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "slowpack.exe"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "Slowpack"));
  CleanInstallation("Slowpack", "slowpack.exe", folder);
}

TEST_F(WizardTest, DamagedPackageReportsTheErrorAndRegistersNothing) {
  auto o = TestPackageOptions("Broken", "broken.exe", work + "\\setup.exe");
  AddFile(o, {"", "second.txt", "second file"});
  const std::string path = MakePackageFile(o);
  // Spoil the block mark of the second file.
  const pack::PackageInfo info = pack::ReadPackage(path);
  std::string bytes = ReadFile(path);
  // Overwrites the first byte at the second entry's dataStart, so the first file extracts and the
  // second is found damaged.
  bytes[static_cast<std::size_t>(info.entries[1].dataStart)] = 'X';
  WriteFile(path, bytes);
  const std::string folder = work + "\\Broken";
  Process p(path, "");
  Wizard w(p, "Broken Installer - Vantrel");
  ASSERT_NE(w.hwnd, nullptr);
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("destination"));
  w.SetPath(folder);
  w.Press(w.Next());
  HWND box = p.WaitMessageBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(MessageBoxText(box), "An error occurred during the installation process. Your computer was not changed.");
  EXPECT_NE(MessageBoxIcon(box), 0u);
  // The error comes while the installing page is still shown, before any finish page.
  EXPECT_EQ(w.Page(), "installing");
  PressMessageBoxButton(box, IDOK);
  // 20 is the exit code for a damaged package, in attended and unattended runs alike.
  EXPECT_EQ(p.ExitCode(), 20u);
  EXPECT_FALSE(Exists(folder));  // what was extracted was taken back
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "broken.exe"));
  CleanInstallation("Broken", "broken.exe", folder);
}

TEST_F(WizardTest, FinishStartsTheProgramThenTheReadme) {
  // .txt files open with the marker program for the length of this test.
  const std::string oldTxt = ReadClassesRootString(".txt", "", "");
  RegistryWriter classes(HKEY_CLASSES_ROOT);
  classes.WriteString(".txt", "", "VantrelTestText");
  // .txt files now open with the marker program, so "opening" the readme writes a marker line
  // naming readme.txt.
  classes.WriteString("VantrelTestText\\shell\\open\\command", "", "\"" + MarkerExe() + "\" \"%1\"");
  auto o = TestPackageOptions("Launchy", "launchy.exe", work + "\\setup.exe");
  AddFile(o, {"", "readme.txt", "Read me."});
  const std::string folder = work + "\\Launchy";
  DWORD setupId = 0;
  {
    // Not elevated: the plain start, which the marker program sees with this test's environment.
    Process p(MakePackageFile(o), "", Process::Rights::Limited);
    // Kept past the Process's scope for the parent check at 654.
    setupId = p.Id();
    Wizard w(p, "Launchy Installer - Vantrel");
    ASSERT_NE(w.hwnd, nullptr);
    w.Press(w.Next());
    ASSERT_TRUE(w.WaitPage("destination"));
    w.SetPath(folder);
    w.Press(w.Next());
    ASSERT_TRUE(w.WaitPage("finish"));
    // The readme box starts unchecked, so this click checks it. The run box stays checked from its
    // default.
    w.ClickCheck(w.Check("View the readme file."));
    w.Press(w.Finish());
    EXPECT_EQ(p.ExitCode(), 0u);
  }
  // The viewer may write after the setup program has exited, so the test polls the marker log
  // until readme.txt appears.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = ReadFile(marker);
    return log.find("readme.txt") != std::string::npos;
  }));
  // Each marker line starts with its process's creation time: the program must have been started
  // before the readme's viewer, whichever of the two wrote its line first.
  const std::string log = ReadFile(marker);
  // Finds the first mention of name and parses the number that starts its line; std::stoull stops
  // at the first non-digit, so the 20-character window is enough. A name not found gives ~0, the
  // largest value, which 651 rejects.
  auto startedAt = [&log](const std::string& name) {
    const std::size_t at = log.find(name);
    if (at == std::string::npos) return ~0ull;
    const std::size_t line = log.rfind('\n', at);
    return std::stoull(log.substr(line == std::string::npos ? 0 : line + 1, 20));
  };
  const unsigned long long program = startedAt("launchy.exe"), readme = startedAt("readme.txt");
  EXPECT_NE(program, ~0ull);
  EXPECT_LT(program, readme);  // the program first, then the readme
  // Not elevated, the setup program starts the program itself.
  EXPECT_NE(log.find("parent=" + std::to_string(setupId) + " "), std::string::npos) << log;
  classes.WriteString(".txt", "", oldTxt);
  // The test's own class key is removed after the .txt default is restored.
  DeleteRegistryTree(HKEY_CLASSES_ROOT, "VantrelTestText");
  CleanInstallation("Launchy", "launchy.exe", folder);
}

// Elevated (as every program under Wine is), Finish never starts the program with the setup
// program's own rights: it goes to the desktop user's shell, or, where that cannot be reached, is
// not started and the user is told so.
TEST_F(WizardTest, ElevatedFinishLeavesTheStartToTheDesktopUser) {
  auto o = TestPackageOptions("Launchy", "launchy.exe", work + "\\setup.exe");
  AddFile(o, {"", "readme.txt", "Read me."});
  // The log file is read after the run to see whether a start was attempted.
  const std::string folder = work + "\\Launchy", log = work + "\\setup.log";
  DWORD setupId = 0;
  {
    // Started with the default rights which, under Wine, are elevated.
    Process p(MakePackageFile(o), "/LOG=" + log);
    setupId = p.Id();
    Wizard w(p, "Launchy Installer - Vantrel");
    ASSERT_NE(w.hwnd, nullptr);
    w.Press(w.Next());
    ASSERT_TRUE(w.WaitPage("destination"));
    w.SetPath(folder);
    w.Press(w.Next());
    ASSERT_TRUE(w.WaitPage("finish"));
    // A plain click: if a message about the start appears, the wizard is still open, and Press
    // would wait on it.
    Click(w.Finish());  // may show a message before the wizard closes
    // WaitMessageBox(0) looks for a box without waiting. The loop ends when the process has exited
    // or a box is open.
    WaitUntil([&] { return p.Exited() || p.WaitMessageBox(0) != nullptr; });
    if (HWND box = p.WaitMessageBox(0)) {
      // Any message shown must name the full path of the program that was not started.
      EXPECT_NE(MessageBoxText(box).find(folder + "\\launchy.exe"), std::string::npos) << MessageBoxText(box);
      PressMessageBoxButton(box, IDOK);
    }
    EXPECT_EQ(p.ExitCode(), 0u);
  }
  const std::string text = ReadFile(log);
  const std::string line = "Start " + folder + "\\launchy.exe: ";
  // Either outcome is accepted; the log must record one of them for the program's full path.
  EXPECT_TRUE(HasLine(text, line + "started") || HasLine(text, line + "not started")) << text;
  // Whatever started it, it was not the setup program.
  WaitUntil([&] { return Exists(marker); }, 3000);
  const std::string started = Exists(marker) ? ReadFile(marker) : std::string();
  // If a marker line exists, its parent must not be the setup process.
  EXPECT_EQ(started.find("parent=" + std::to_string(setupId) + " "), std::string::npos) << started;
  CleanInstallation("Launchy", "launchy.exe", folder);
}

TEST_F(WizardTest, InstallThenUninstallRoundTrip) {
  auto o = TestPackageOptions("Roundy", "roundy.exe", work + "\\setup.exe");
  // A Start Menu shortcut named "Roundy Help" pointing to help.txt; 712 checks it in
  // Tolvara\Roundy.
  o.shortcuts = {{"help.txt", "Roundy Help"}};
  AddFile(o, {"", "help.txt", "Help."});
  AddFile(o, {"\\docs\\en", "guide.txt", "Guide."});
  const std::string folder = work + "\\Roundy";
  // Another package's Start Menu folder keeps "Tolvara" alive.
  CreateDirectoryA((Programs() + "\\Tolvara").c_str(), nullptr);
  CreateDirectoryA((Programs() + "\\Tolvara\\Other").c_str(), nullptr);
  {
    // Unattended: /S with the destination after /D=.
    Process p(MakePackageFile(o), "/S /D=" + folder);
    ASSERT_EQ(p.ExitCode(), 0u);
  }
  const std::string record = std::string(kAppPaths) + "roundy.exe";
  ASSERT_EQ(ReadLocalMachineString(record, "Path", ""), folder);
  ASSERT_TRUE(Exists(folder + "\\docs\\en\\guide.txt"));
  ASSERT_TRUE(Exists(Programs() + "\\Tolvara\\Roundy\\Roundy Help.lnk"));
  ASSERT_TRUE(Exists(Desktop() + "\\Roundy.lnk"));
  // Uninstalls run this copy of the setup program in the Windows folder, not the package.
  const std::string uninstaller = AddTrailingBackslash(GetWindowsFolder()) + "vantrelui.exe";
  ASSERT_TRUE(Exists(uninstaller));
  // A file association the application recorded for itself.
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(record, "fileassociations", ".roundy");
  RegistryWriter(HKEY_CLASSES_ROOT).WriteString(".roundy", "", "Roundy.Document");
  RegistryWriter(HKEY_CLASSES_ROOT).WriteString("Roundy.Document\\shell\\open\\command", "", "x");
  RegistryWriter(HKEY_CURRENT_USER).WriteString("software\\microsoft\\windows\\currentversion\\run\\roundy.exe", "", "x");

  // First with the folder deleted by hand: the uninstaller stays on its welcome page.
  const std::string moved = folder + ".away";
  // With the install folder moved away, the uninstaller must refuse and leave record and shortcuts
  // untouched (737 to 739).
  ASSERT_TRUE(MoveFileA(folder.c_str(), moved.c_str()));
  {
    Process u(uninstaller, "-ui roundy.exe");
    Wizard w(u, "Roundy Uninstaller - Vantrel");
    ASSERT_NE(w.hwnd, nullptr);
    EXPECT_NE(w.Label("Welcome to the Roundy Uninstaller!"), nullptr);
    EXPECT_NE(w.Label("Vantrel will uninstall Roundy from your computer."), nullptr);
    EXPECT_NE(w.Label("Click 'Next' to begin uninstalling Roundy."), nullptr);
    Screenshot(w.hwnd, "uninstall-1-welcome");
    w.Press(w.Next());
    // The shell may report the missing folder in a box of its own.
    if (HWND box = u.WaitMessageBox(1500)) PressMessageBoxButton(box, IDOK);
    Sleep(500);
    EXPECT_EQ(w.Page(), "welcome");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, record));
    EXPECT_TRUE(Exists(Desktop() + "\\Roundy.lnk"));
  }
  // The ended uninstaller's handles may outlive it for a moment on a loaded machine; a folder at the
  // old place, though, would mean the uninstaller made one, and the move keeps failing.
  ASSERT_TRUE(WaitUntil([&] { return MoveFileA(moved.c_str(), folder.c_str()) != 0; }, 10000))
      << "error " << GetLastError() << ", a folder at " << folder << ": " << Exists(folder);
  {
    Process u(uninstaller, "-ui roundy.exe");
    Wizard w(u, "Roundy Uninstaller - Vantrel");
    ASSERT_NE(w.hwnd, nullptr);
    w.Press(w.Next());
    ASSERT_TRUE(w.WaitPage("uninstallfinish"));
    // The uninstall finish page has the same button states as the install one.
    EXPECT_EQ(w.Buttons(), "DHED");
    EXPECT_NE(w.Label("Roundy was successfully removed from your computer."), nullptr);
    Screenshot(w.hwnd, "uninstall-2-finish");
    w.Press(w.Finish());
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(Exists(Programs() + "\\Tolvara\\Roundy"));
  EXPECT_TRUE(Exists(Programs() + "\\Tolvara\\Other"));  // "Tolvara" stays while not empty
  EXPECT_FALSE(Exists(Desktop() + "\\Roundy.lnk"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ".roundy"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Roundy.Document"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, record));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "Roundy"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "software\\microsoft\\windows\\currentversion\\run\\roundy.exe"));
  // The uninstaller copy stays after the uninstall, for the other packages.
  EXPECT_TRUE(Exists(uninstaller));  // shared by every installation

  // With the last package gone, "Tolvara" goes too.
  RemoveDirectoryA((Programs() + "\\Tolvara\\Other").c_str());
  {
    Process p(MakePackageFile(o), "/S /D=" + folder);
    ASSERT_EQ(p.ExitCode(), 0u);
    // An unattended uninstall right after an unattended install, with the same main program name.
    Process u(uninstaller, "-ui roundy.exe /S");
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  EXPECT_FALSE(Exists(Programs() + "\\Tolvara"));
  CleanInstallation("Roundy", "roundy.exe", folder);
}

TEST_F(WizardTest, ProtectedFoldersAreRefused) {
  auto o = TestPackageOptions("Guarded", "guarded.exe", work + "\\setup.exe");
  const std::string package = MakePackageFile(o);
  {
    Process p(package, "");
    Wizard w(p, "Guarded Installer - Vantrel");
    ASSERT_NE(w.hwnd, nullptr);
    w.Press(w.Next());
    ASSERT_TRUE(w.WaitPage("destination"));
    // Each path must be refused with a message naming the reason: the Windows folder, a relative
    // name, and a path with a wildcard.
    const std::pair<std::string, const char*> typed[] = {
        {GetWindowsFolder(), "is a system or shared folder"},
        {"reltest", "is not a complete folder path"},
        {"C:\\Program Files\\*", "is not a complete folder path"},
    };
    for (const auto& t : typed) {
      SCOPED_TRACE(t.first);
      w.SetPath(t.first);
      w.Press(w.Next());
      HWND box = p.WaitMessageBox();
      ASSERT_NE(box, nullptr);
      EXPECT_NE(MessageBoxText(box).find(t.second), std::string::npos);
      EXPECT_NE(MessageBoxText(box).find("cannot hold the installation"), std::string::npos);
      PressMessageBoxButton(box, IDOK);
      // Only the wizard's own window may remain, meaning the box has closed, before the page is
      // checked.
      ASSERT_TRUE(WaitUntil([&] { return p.TopWindows().size() == 1; }));
      EXPECT_EQ(w.Page(), "destination");  // the user picks another folder
    }
  }
  // A record whose folder is a drive root is never deleted.
  const std::string record = std::string(kAppPaths) + "guarded.exe";
  // A hand-made record whose Path is a drive root. The uninstall must end with 1603 and keep the
  // record (812, 813).
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(record, "Path", "C:\\");
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(record, "Displayname", "Guarded");
  // Run without a package: SetupExe itself with "-ui <main program> /S".
  Process u(SetupExe(), "-ui guarded.exe /S");
  EXPECT_EQ(u.ExitCode(), 1603u);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, record));
  EXPECT_TRUE(Exists(GetWindowsFolder()));
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, record);
}

TEST_F(WizardTest, UnattendedExitCodes) {
  auto o = TestPackageOptions("Quiet", "quiet.exe", work + "\\setup.exe");
  AddFile(o, {"", "second.txt", "second"});
  const std::string package = MakePackageFile(o);
  const std::string folder = work + "\\Quiet Place";
  {
    // No display at all, and the destination quoted as a whole: it is still the one used.
    NoDisplay hidden;
    // The whole "/D=..." argument is quoted, and the folder holds a blank ("Quiet Place"). The
    // folder used must still be this one (831).
    Process p(package, "/S \"/D=" + folder + "\"");
    EXPECT_EQ(p.ExitCode(), 0u);
    // An unattended run opens no top-level window, even with no display.
    EXPECT_TRUE(p.TopWindows().empty());
  }
  EXPECT_EQ(ReadFile(folder + "\\second.txt"), "second");
  EXPECT_EQ(ReadLocalMachineString(std::string(kAppPaths) + "quiet.exe", "Path", ""), folder);
  // The unattended uninstall command: the quoted uninstaller in the Windows folder, then -ui with
  // the quoted main program name, then /S.
  EXPECT_EQ(ReadLocalMachineString(std::string(kUninstall) + "Quiet", "QuietUninstallString", ""),
            "\"" + AddTrailingBackslash(GetWindowsFolder()) + "vantrelui.exe\" -ui \"quiet.exe\" /S");
  {
    NoDisplay hidden;
    Process u(SetupExe(), "-ui quiet.exe /S");
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  EXPECT_FALSE(Exists(folder));
  {
    // Quoted after the sign.
    Process p(package, "/S /D=\"" + folder + "\"");
    EXPECT_EQ(p.ExitCode(), 0u);
    EXPECT_EQ(ReadFile(folder + "\\second.txt"), "second");
    Process u(SetupExe(), "-ui quiet.exe /S");
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  // A destination that is not a complete path is refused, not replaced by another one.
  for (const char* dest : {"reltest", "C:reltest", "C:\\a\\..\\..\\victim"}) {
    Process p(package, std::string("/S /D=") + dest);
    EXPECT_EQ(p.ExitCode(), 1603u) << dest;
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "quiet.exe")) << dest;
  }
  // A damaged package fails with its own code.
  const pack::PackageInfo info = pack::ReadPackage(package);
  std::string bytes = ReadFile(package);
  // Same damage as at 590. The package file is damaged in place, so only this last run uses the
  // damaged bytes.
  bytes[static_cast<std::size_t>(info.entries[1].dataStart)] = 'X';
  WriteFile(package, bytes);
  {
    Process p(package, "/S /D=" + folder);
    EXPECT_EQ(p.ExitCode(), 20u);
  }
  CleanInstallation("Quiet", "quiet.exe", folder);
}

// The longest paths an install writes (a folder of 247 characters, a file of 259) are taken back
// by the uninstall.
TEST_F(WizardTest, LongestInstalledPathsAreUninstalled) {
  const std::string folder = work + "\\Longy";
  // Sized so folder + "\" + sub is 247 characters. Example: with a 40-character folder, sub has
  // 206 characters.
  const std::string sub(247 - folder.size() - 1, 'd');
  // Continuing the example: 259 - 40 - 1 - 206 - 1 = 11 characters, so the whole path is 259.
  const std::string name(259 - folder.size() - 1 - sub.size() - 1, 'n');
  // Fails when the work folder is so long that no name longer than four characters fits.
  ASSERT_GT(name.size(), 4u);
  auto o = TestPackageOptions("Longy", "longy.exe", work + "\\setup.exe");
  AddFile(o, {"\\" + sub, name, "deep"});
  const std::string path = folder + "\\" + sub + "\\" + name;
  ASSERT_EQ(path.size(), 259u);
  {
    Process p(MakePackageFile(o), "/S /D=" + folder);
    ASSERT_EQ(p.ExitCode(), 0u);
  }
  ASSERT_EQ(ReadFile(path), "deep");
  {
    Process u(SetupExe(), "-ui longy.exe /S");
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(folder));
  CleanInstallation("Longy", "longy.exe", folder);
}

// Two packages of one application: the one started, and an attacker's with its own stub (the
// setup program padded, so a copy of it is told apart) and its own files.
struct SwapPair {
  // Paths of the two built packages: the package that is run and its replacement.
  std::string original, replacement;
};
// Both packages install "Swappy" with swappy.exe, but differ in stub and files. The replacement's
// stub is the setup program plus 4096 'Z' bytes, so reading the installed uninstaller tells which
// stub was copied (946).
SwapPair MakeSwapPair(const std::string& work) {
  auto o = TestPackageOptions("Swappy", "swappy.exe", work + "\\setup.exe");
  AddFile(o, {"", "keep.txt", "original"});
  const std::string stub = work + "\\evilstub.exe";
  WriteFile(stub, ReadFile(SetupExe()) + std::string(4096, 'Z'));
  auto r = TestPackageOptions("Swappy", "swappy.exe", work + "\\evil.exe");
  r.stub = stub;
  // Same file name as the package that is run, other contents, plus one file of its own.
  AddFile(r, {"", "keep.txt", "replaced"});
  AddFile(r, {"", "evil.txt", "planted"});
  return {MakePackageFile(o), MakePackageFile(r)};
}


// Another process renames the package and puts the attacker's in its place while the wizard waits
// on its first page: the package is held from the start, so the rename fails and only the original
// is installed; its stub, not the attacker's, becomes the uninstaller.
TEST_F(WizardTest, PackageReplacedWhileTheWizardWaitsIsNotRead) {
  const SwapPair pair = MakeSwapPair(work);
  const std::string folder = work + "\\Swappy";
  {
    Process p(pair.original, "");
    Wizard w(p, "Swappy Installer - Vantrel");
    ASSERT_NE(w.hwnd, nullptr);
    ASSERT_TRUE(w.WaitPage("welcome"));
    const std::string moved = pair.original + ".old";
    // The package is expected to be held open so that renaming it fails. If the rename succeeds
    // anyway, the replacement is copied in, so the checks below see what the swap did.
    const bool renamed = MoveFileExA(pair.original.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    EXPECT_FALSE(renamed);
    if (renamed) CopyFileA(pair.replacement.c_str(), pair.original.c_str(), FALSE);
    // Nor can it be written in place or deleted.
    const HANDLE write = CreateFileA(pair.original.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                     FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(write, INVALID_HANDLE_VALUE);
    if (write != INVALID_HANDLE_VALUE) CloseHandle(write);
    EXPECT_FALSE(DeleteFileA(pair.original.c_str()));

    w.Press(w.Next());
    ASSERT_TRUE(w.WaitPage("destination"));
    w.SetPath(folder);
    w.Press(w.Next());
    ASSERT_TRUE(w.WaitPage("finish"));
    // Nothing to start: what counts here is what was installed, and a start the desktop shell
    // refuses would hold the wizard with a message.
    const HWND run = w.Check("Run Swappy.");
    ASSERT_NE(run, nullptr);
    // Cleared only when checked, since ClickCheck toggles the box.
    if (w.Checked(run)) w.ClickCheck(run);
    w.Press(w.Finish());
    EXPECT_EQ(p.ExitCode(), 0u);
  }
  // Contents come from the package that was run, and the replacement's extra file is absent.
  EXPECT_EQ(ReadFile(folder + "\\keep.txt"), "original");
  EXPECT_FALSE(Exists(folder + "\\evil.txt"));
  EXPECT_EQ(ReadFile(Uninstaller()), ReadFile(SetupExe()));
  CleanInstallation("Swappy", "swappy.exe", folder);
}

// The same swap made before the program could open its own file (it is started suspended): the file
// at the path is not the image the system loaded, and the run ends as damaged, writing nothing.
TEST_F(WizardTest, PackageReplacedBeforeItsOwnOpenIsRefused) {
  const SwapPair pair = MakeSwapPair(work);
  const std::string folder = work + "\\Swappy";
  // Current uninstaller bytes, or empty if there is none; the refused run must leave them
  // unchanged (976).
  const std::string before = Exists(Uninstaller()) ? ReadFile(Uninstaller()) : std::string();
  // The command line must be writable memory for CreateProcessA, hence a std::string passed as
  // &command[0].
  std::string command = "\"" + pair.original + "\" /S /D=" + folder;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Started suspended, so the rename and copy happen before the program runs a single instruction
  // of its own.
  ASSERT_TRUE(CreateProcessA(pair.original.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             nullptr, &si, &pi));
  // Flags 0: the rename does not replace an existing ".old" file.
  const bool renamed = MoveFileExA(pair.original.c_str(), (pair.original + ".old").c_str(), 0) != 0;
  // The copy is only tried after a successful rename.
  const bool replaced = renamed && CopyFileA(pair.replacement.c_str(), pair.original.c_str(), FALSE);
  ResumeThread(pi.hThread);
  // Waits up to 60 s. The exit code is read before a possible TerminateProcess, so a hang shows as
  // a still-running code and then fails at 972.
  const bool ended = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Checked only after the handles are closed, so a failed assertion leaks no handles.
  ASSERT_TRUE(replaced) << "the running package could not be renamed: the swap did not happen";
  ASSERT_TRUE(ended);
  EXPECT_EQ(code, 20u);  // kExitDamagedPackage
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "swappy.exe"));
  EXPECT_EQ(Exists(Uninstaller()) ? ReadFile(Uninstaller()) : std::string(), before);
  CleanInstallation("Swappy", "swappy.exe", folder);
}

// Records written by hand, as an attacker or a damaged registry leaves them: each names a folder
// that must survive, and the uninstaller ends with 1603 having removed nothing.
TEST_F(WizardTest, HostileRecordsRemoveNothing) {
  const std::string record = std::string(kAppPaths) + "hostile.exe";
  const std::string programFiles = GetProgramFilesFolder();
  const std::string windows = GetWindowsFolder();
  // The process's current folder, where the relative case's canary lies.
  char cwd[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, cwd);
  // A real installation folder for the Start Menu cases: it must survive them too.
  const std::string installed = work + "\\Hostile";
  // A real install folder with its main program; every case must leave it (1021).
  CreateDirectoryA(installed.c_str(), nullptr);
  WriteFile(installed + "\\hostile.exe", "x");
  struct Case {
    std::string path, startpath;
    std::string canary;  // a file that must survive
  };
  // Each case writes Path and Startpath into the record. Cases cover wildcards, a "\\?\" prefix,
  // system folders, relative and drive-relative names, ".." climbs, and a Start Menu path reaching
  // outside or into Startup. The canary file lies where a wrong removal would reach.
  const Case cases[] = {
      {programFiles + "\\*", "", programFiles + "\\VantrelCanary\\keep.txt"},
      {programFiles.substr(0, programFiles.size() - 1) + "?", "", programFiles + "\\VantrelCanary\\keep.txt"},
      {"\\\\?\\" + programFiles + "\\Common Files", "", programFiles + "\\Common Files\\VantrelCanary\\keep.txt"},
      {windows + "\\Fonts", "", windows + "\\Fonts\\vantrel-canary.txt"},
      {windows + "\\system32\\drivers", "", windows + "\\system32\\drivers\\vantrel-canary.txt"},
      {"reltest", "", std::string(cwd) + "\\reltest\\keep.txt"},
      {"C:reltest", "", "C:\\reltest\\keep.txt"},
      {"C:\\a\\..\\..\\victim", "", "C:\\victim\\keep.txt"},
      {installed, "\\..\\..\\..\\..\\..\\..\\victim", "C:\\victim\\keep.txt"},
      {installed, "\\Startup", Programs() + "\\Startup\\other program.lnk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.startpath);
    // The canary's folder; the loop below creates its parent and then the folder itself, two
    // levels only.
    const std::string canaryFolder = c.canary.substr(0, c.canary.rfind('\\'));
    CreateDirectoryA(canaryFolder.substr(0, canaryFolder.rfind('\\')).c_str(), nullptr);
    CreateDirectoryA(canaryFolder.c_str(), nullptr);
    WriteFile(c.canary, "keep");
    RegistryWriter w(HKEY_LOCAL_MACHINE);
    w.WriteString(record, "Path", c.path);
    w.WriteString(record, "Displayname", "Hostile");
    w.WriteString(record, "Startpath", c.startpath);
    Process u(SetupExe(), "-ui hostile.exe /S");
    // Every case is refused with 1603, with the canary, the install folder and the record all
    // kept.
    EXPECT_EQ(u.ExitCode(), 1603u);
    EXPECT_EQ(ReadFile(c.canary), "keep");
    EXPECT_TRUE(Exists(installed + "\\hostile.exe"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, record));
    // Only the canary and its own folder are removed. The shared VantrelCanary folder under
    // Program Files goes at 1056.
    DeleteFileA(c.canary.c_str());
    RemoveDirectoryA(canaryFolder.c_str());
  }
  // Install records naming anything outside the installation's places are not followed at all.
  CreateDirectoryA("C:\\victim", nullptr);
  WriteFile("C:\\victim\\keep.txt", "keep");
  CreateDirectoryA("C:\\victim\\empty", nullptr);
  // A sound Start Menu folder from here on, so only the file and folder lists decide the outcome.
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(record, "Startpath", "\\Tolvara\\Hostile");
  // Each entry writes one list before an uninstall: a file outside the install folder, a ".." path
  // climbing out of it, a created folder outside it, and a file list written as one string instead
  // of a list.
  const std::vector<std::function<void()>> records = {
      [&] {
        RegistryWriter(HKEY_LOCAL_MACHINE).WriteStrings(record, "InstalledFiles",
                                                        {installed + "\\hostile.exe", "C:\\victim\\keep.txt"});
      },
      [&] {
        RegistryWriter(HKEY_LOCAL_MACHINE).WriteStrings(record, "InstalledFiles",
                                                        {installed + "\\..\\..\\victim\\keep.txt"});
      },
      [&] { RegistryWriter(HKEY_LOCAL_MACHINE).WriteStrings(record, "CreatedFolders", {"C:\\victim\\empty"}); },
      [&] { RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(record, "InstalledFiles", installed + "\\hostile.exe"); },
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    records[i]();
    Process u(SetupExe(), "-ui hostile.exe /S");
    EXPECT_EQ(u.ExitCode(), 1603u);
    EXPECT_EQ(ReadFile("C:\\victim\\keep.txt"), "keep");
    EXPECT_TRUE(Exists("C:\\victim\\empty"));
    EXPECT_TRUE(Exists(installed + "\\hostile.exe"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, record));
    // Both lists are deleted after each run, so the cases never combine.
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, record.c_str(), "InstalledFiles");
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, record.c_str(), "CreatedFolders");
  }
  RemoveTree("C:\\victim");
  RemoveDirectoryA((programFiles + "\\VantrelCanary").c_str());
  // The same record with a sound Start Menu folder and no list (made before the list existed):
  // the folder goes whole, as then.
  {
    // With no lists left, the record is valid: the uninstall succeeds and removes the install
    // folder whole.
    Process u(SetupExe(), "-ui hostile.exe /S");
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  EXPECT_FALSE(Exists(installed));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, record));
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, record);
}

// A destination typed into a folder that already holds other things: only what the run wrote goes.
TEST_F(WizardTest, UninstallRemovesOnlyWhatItInstalled) {
  auto o = TestPackageOptions("Keeper", "keeper.exe", work + "\\setup.exe");
  AddFile(o, {"\\docs", "guide.txt", "Guide."});
  AddFile(o, {"\\docs\\en", "intro.txt", "Intro."});
  const std::string folder = work + "\\Games";
  // The destination exists already and holds a user file, which the uninstall must keep (1096).
  CreateDirectoryA(folder.c_str(), nullptr);
  WriteFile(folder + "\\save.dat", "the user's");
  {
    Process p(MakePackageFile(o), "/S /D=" + folder);
    ASSERT_EQ(p.ExitCode(), 0u);
  }
  ASSERT_TRUE(Exists(folder + "\\docs\\en\\intro.txt"));
  // A user file in a folder the run created keeps that folder, and the finish page says so.
  WriteFile(folder + "\\docs\\notes.txt", "also the user's");  // in a folder the run made
  const std::string uninstaller = AddTrailingBackslash(GetWindowsFolder()) + "vantrelui.exe";
  {
    Process u(uninstaller, "-ui keeper.exe");
    Wizard w(u, "Keeper Uninstaller - Vantrel");
    ASSERT_NE(w.hwnd, nullptr);
    w.Press(w.Next());
    ASSERT_TRUE(w.WaitPage("uninstallfinish"));
    // The finish text names the folder kept, quoted, after a blank line.
    EXPECT_NE(w.Label("Keeper was successfully removed from your computer.\n\nThe folder \"" + folder +
                      "\\docs\" holds other files and was not removed."),
              nullptr);
    Screenshot(w.hwnd, "uninstall-3-kept-folder");
    w.Press(w.Finish());
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  EXPECT_EQ(ReadFile(folder + "\\save.dat"), "the user's");
  EXPECT_EQ(ReadFile(folder + "\\docs\\notes.txt"), "also the user's");
  EXPECT_FALSE(Exists(folder + "\\keeper.exe"));
  EXPECT_FALSE(Exists(folder + "\\docs\\guide.txt"));
  EXPECT_FALSE(Exists(folder + "\\docs\\en"));  // emptied, so removed
  EXPECT_FALSE(Exists(Programs() + "\\Tolvara\\Keeper"));
  EXPECT_FALSE(Exists(Desktop() + "\\Keeper.lnk"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "keeper.exe"));
  CleanInstallation("Keeper", "keeper.exe", folder);
}

// Values of the wrong type read as empty; a file association never reaches a shared class key.
TEST_F(WizardTest, WrongTypedValuesAndSharedClassKeys) {
  auto o = TestPackageOptions("Typed", "typed.exe", work + "\\setup.exe");
  const std::string package = MakePackageFile(o);
  const std::string folder = work + "\\Typed";
  const std::string record = std::string(kAppPaths) + "typed.exe";
  RegistryWriter hkcr(HKEY_CLASSES_ROOT);
  // Canary classes, one under the shared CLSID key and one in HKLM classes (1118); each case must
  // leave both values in place.
  hkcr.WriteString("CLSID\\{0A0A0A0A-VANT-REL0-TEST-000000000000}", "", "canary");
  // An extension whose class name is the shared CLSID key itself.
  hkcr.WriteString(".vtyped", "", "CLSID");  // an extension claiming a shared class key
  // A class of the machine that a standard user's own classes name for the application's extension.
  RegistryWriter machine(HKEY_LOCAL_MACHINE), user(HKEY_CURRENT_USER);
  machine.WriteString("Software\\Classes\\VantrelVictim", "", "canary");
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  // Each case spoils the fresh install record before the uninstall. Values of the wrong type, or
  // association names that lead to shared or other classes, must be skipped while the uninstall
  // still succeeds (1148).
  const Case cases[] = {
      {"fileassociations and desktop as numbers",
       [&] {
         RegistryWriter(HKEY_LOCAL_MACHINE).WriteDword(record, "fileassociations", 7);
         RegistryWriter(HKEY_LOCAL_MACHINE).WriteDword(record, "desktop", 7);
       }},
      {"fileassociations naming CLSID", [&] { RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(record, "fileassociations", "CLSID"); }},
      {"an extension whose class is CLSID",
       [&] { RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(record, "fileassociations", ".vtyped"); }},
      {"the user's classes name another class",
       [&] {
         // The machine maps .vuser to Typed.Document, the user's own classes map it to
         // VantrelVictim. The merged HKCR view prefers the user's classes, so the uninstall must
         // go by the machine's keys (1155).
         machine.WriteString(record, "fileassociations", ".vuser");
         machine.WriteString("Software\\Classes\\.vuser", "", "Typed.Document");
         machine.WriteString("Software\\Classes\\Typed.Document\\shell\\open\\command", "", "x");
         user.WriteString("Software\\Classes\\.vuser", "", "VantrelVictim");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // A fresh install for each case, spoiled only after it is done.
      Process p(package, "/S /D=" + folder);
      ASSERT_EQ(p.ExitCode(), 0u);
    }
    c.spoil();
    Process u(SetupExe(), "-ui typed.exe /S");
    EXPECT_EQ(u.ExitCode(), 0u);
    EXPECT_FALSE(Exists(folder));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, record));
    EXPECT_EQ(ReadClassesRootString("CLSID\\{0A0A0A0A-VANT-REL0-TEST-000000000000}", "", ""), "canary");
    EXPECT_EQ(ReadLocalMachineString("Software\\Classes\\VantrelVictim", "", ""), "canary");
  }
  // The machine's own association of the extension was the one removed.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\Typed.Document"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\.vuser"));
  DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\Classes\\.vuser");
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Classes\\VantrelVictim");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ".vtyped"));  // the extension itself was the application's
  DeleteRegistryTree(HKEY_CLASSES_ROOT, "CLSID\\{0A0A0A0A-VANT-REL0-TEST-000000000000}");
  // A Displayname of another type is no name: the uninstaller finds no record and ends with 2.
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(record, "Path", folder);
  // A DWORD Displayname reads as missing. Unattended, the uninstall ends with 2 (1166); attended,
  // it shows a message first and ends the same.
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteDword(record, "Displayname", 1);
  {
    Process u(SetupExe(), "-ui typed.exe /S");
    EXPECT_EQ(u.ExitCode(), 2u);
  }
  {
    Process u(SetupExe(), "-ui typed.exe");
    HWND box = u.WaitMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), "Could not find uninstall information for this program.");
    PressMessageBoxButton(box, IDOK);
    EXPECT_EQ(u.ExitCode(), 2u);
  }
  CleanInstallation("Typed", "typed.exe", folder);
}

// A main program with a blank in its name installs and uninstalls through the registered command.
TEST_F(WizardTest, BlankInTheMainProgramName) {
  // The main program's name holds a blank, so the registered command must quote it.
  auto o = TestPackageOptions("Spaced", "My App.exe", work + "\\setup.exe");
  const std::string folder = work + "\\Spaced";
  {
    Process p(MakePackageFile(o), "/S /D=" + folder);
    ASSERT_EQ(p.ExitCode(), 0u);
  }
  ASSERT_TRUE(Exists(folder + "\\My App.exe"));
  const std::string command = ReadLocalMachineString(std::string(kUninstall) + "Spaced", "QuietUninstallString", "");
  // The command starts with a quoted program path. close is the index of the closing quote.
  ASSERT_EQ(command.substr(0, 1), "\"");
  const std::size_t close = command.find('"', 1);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(command.substr(close + 1), " -ui \"My App.exe\" /S");
  {
    // The path without quotes, and the arguments after the blank following the closing quote.
    // Example: "\"C:\...\vantrelui.exe\" -ui \"My App.exe\" /S" gives the program path and "-ui
    // \"My App.exe\" /S".
    Process u(command.substr(1, close - 1), command.substr(close + 2));
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "My App.exe"));
  CleanInstallation("Spaced", "My App.exe", folder);
}

// ---- damaged packages and where a package lies -------------------------------------------------

namespace {

// One way of damaging a package: the case name, used in the test's name; the damaging function;
// and the exit code expected.
struct DamagedCase {
  const char* name;
  // Gets the package's bytes and where its parts lie; "stored.bin" has stored blocks, "coded.txt" coded ones.
  std::function<void(std::string&, const pack::PackageInfo&)> damage;
  // The exit code the unattended run must end with.
  DWORD exitCode;
};

// WizardTest's per-test folder and marker, parameterised by DamagedCase.
class DamagedUnattended : public WizardTest, public ::testing::WithParamInterface<DamagedCase> {};

// The entry with this exact name. A missing entry throws, so the test fails with that name instead
// of reading another entry.
const pack::EntryInfo& EntryNamed(const pack::PackageInfo& info, const std::string& name) {
  for (const auto& e : info.entries)
    if (e.name == name) return e;
  throw std::runtime_error("no entry " + name);
}

// Copies the raw bytes of value to offset at, in the byte order of the machine running the test.
template <typename T>
void PutAt(std::string& bytes, std::int64_t at, T value) {
  std::memcpy(&bytes[static_cast<std::size_t>(at)], &value, sizeof value);
}

}  // namespace

TEST_P(DamagedUnattended, ExitsDamagedAndRegistersNothing) {
  auto o = TestPackageOptions("Damaged", "damaged.exe", work + "\\setup.exe");
  // The entries are damaged in place in the package file.
  o.packDirectory = false;  // entries are damaged where they lie
  // 70000 random bytes; see the "stored.bin" note on damage.
  AddFile(o, {"", "stored.bin", RandomBytes(70000, 3)});
  std::string text;
  // Repeated short lines (the counter cycles every 97 lines) until at least 70000 bytes.
  for (int i = 0; text.size() < 70000; ++i) text += "line " + std::to_string(i % 97) + " of the coded file\r\n";
  AddFile(o, {"", "coded.txt", text});
  const std::string package = MakePackageFile(o);
  const pack::PackageInfo info = pack::ReadPackage(package);
  std::string bytes = ReadFile(package);
  // The damage is applied to the bytes in memory, then written back over the package.
  GetParam().damage(bytes, info);
  WriteFile(package, bytes);
  const std::string folder = work + "\\Damaged";
  {
    // Unattended, so the exit code is the only result and no dialog can block.
    Process p(package, "/S /D=" + folder);
    EXPECT_EQ(p.ExitCode(), GetParam().exitCode);
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "damaged.exe"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstall) + "Damaged"));
  CleanInstallation("Damaged", "damaged.exe", folder);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedUnattended,
    ::testing::Values(
        DamagedCase{"FlippedByteInStoredBlock",
                    [](std::string& b, const pack::PackageInfo& i) {
                      // Flips one bit (0x20) of the byte 512 bytes past stored.bin's dataStart.
                      b[static_cast<std::size_t>(EntryNamed(i, "stored.bin").dataStart + 12 + 500)] ^= 0x20;
                    },
                    20},
        DamagedCase{"FlippedByteInCodedBlock",
                    [](std::string& b, const pack::PackageInfo& i) {
                      // Same bit flip, 312 bytes past coded.txt's dataStart.
                      b[static_cast<std::size_t>(EntryNamed(i, "coded.txt").dataStart + 12 + 300)] ^= 0x20;
                    },
                    20},
        DamagedCase{"DataOffsetPastTheEnd",
                    [](std::string& b, const pack::PackageInfo& i) {
                      // Writes a 64-bit value 808 bytes after coded.txt's record: the archive's
                      // length plus 1000, which points past the archive's end.
                      PutAt<std::int64_t>(b, EntryNamed(i, "coded.txt").recordOffset + 808,
                                          i.archiveEnd - i.archiveStart + 1000);
                    },
                    20},
        DamagedCase{"DirectoryCountMinusOne",
                    [](std::string& b, const pack::PackageInfo& i) { PutAt<std::int32_t>(b, i.archiveEnd - 4, -1); }, 20},
        DamagedCase{"DirectoryCountHuge",
                    [](std::string& b, const pack::PackageInfo& i) {
                      PutAt<std::int32_t>(b, i.archiveEnd - 4, 0x7FFFFFFF);
                    },
                    20},
        DamagedCase{"HugeLicenseOffset",
                    [](std::string& b, const pack::PackageInfo&) {
                      // INT32_MIN is written at a fixed distance from the file's end, inside the
                      // last 5236 bytes that ArchiveCutShort keeps as the trailer.
                      PutAt<std::int32_t>(b, static_cast<std::int64_t>(b.size()) - 5236 + 4452, INT32_MIN);
                    },
                    20},  // kExitDamagedPackage: the offsets must lie between stub and trailer
        // The archive cut inside the coded file's data, the trailer kept.
        DamagedCase{"ArchiveCutShort",
                    [](std::string& b, const pack::PackageInfo& i) {
                      // Keeps everything up to 100 bytes into coded.txt's data, then appends the
                      // file's last 5236 bytes.
                      b = b.substr(0, static_cast<std::size_t>(EntryNamed(i, "coded.txt").dataStart + 100)) +
                          b.substr(b.size() - 5236);
                    },
                    20},  // the trailer's license offset now lies past the trailer
        // A download cut short has no trailer at its end: no install data. The cut stays past the
        // setup program's own image, which must still start to say so.
        DamagedCase{"PackageCutShort", [](std::string& b, const pack::PackageInfo&) { b.resize(b.size() - 1000); },
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WizardTest, PackageInAFolderTheCodePageCannotSpellInstalls) {
  auto o = TestPackageOptions("Anywhere", "anywhere.exe", work + "\\setup.exe");
  AddFile(o, {"", "second.txt", "second"});
  const std::string package = MakePackageFile(o);
  const std::wstring folder = ToWide(work) + L"\\\u0436\u0434";  // Cyrillic: no ANSI spelling here
  // Created through the wide API, since the folder's name cannot be written in the ANSI code page.
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring moved = folder + L"\\setup.exe";
  ASSERT_TRUE(CopyFileW(ToWide(package).c_str(), moved.c_str(), FALSE));
  const std::string dest = work + "\\Anywhere";
  {
    // The wide overload of Process, for a path with no ANSI spelling.
    Process p(moved, L"/S /D=" + ToWide(dest));
    EXPECT_EQ(p.ExitCode(), 0u);
  }
  EXPECT_EQ(ReadFile(dest + "\\second.txt"), "second");
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "anywhere.exe"));
  CleanInstallation("Anywhere", "anywhere.exe", dest);
  DeleteFileW(moved.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(WizardTest, NonAsciiNamesInstallUnderTheirOwnNames) {
  // The expected file name is written in Windows-1252, so the test is skipped under any other ANSI
  // code page.
  if (GetACP() != 1252) GTEST_SKIP() << "the prefix's ANSI code page is " << GetACP() << ", not the package's";
  auto o = TestPackageOptions("Accents", "accents.exe", work + "\\setup.exe");
  // Written in UTF-8, as in a project file; the builder stores them in Windows-1252.
  AddFile(o, {"Notes \xC3\xA9t\xC3\xA9", "Caf\xC3\xA9 \xE2\x82\xAC.txt", "coffee"});
  const std::string package = MakePackageFile(o);
  const std::string dest = work + "\\Accents";
  {
    Process p(package, "/S /D=" + dest);
    EXPECT_EQ(p.ExitCode(), 0u);
  }
  const std::wstring file = ToWide(dest) + L"\\Notes \u00e9t\u00e9\\Caf\u00e9 \u20ac.txt";
  EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
  CleanInstallation("Accents", "accents.exe", dest);
}

// ---- enciphered packages

namespace {

// Two files: a short text, and 200000 random bytes in the "\data" subfolder.
pack::BuildOptions SecretOptions(const std::string& work, const std::string& password) {
  auto o = TestPackageOptions("Secretly", "secretly.exe", work + "\\setup.exe");
  o.password = password;
  AddFile(o, {"", "notes.txt", "Notes kept under a password."});
  AddFile(o, {"\\data", "table.bin", RandomBytes(200000, 7)});
  return o;
}

// Compares each file in the options with the installed copy, byte for byte. EXPECT reports every
// file that differs.
void ExpectSecretlyInstalled(const pack::BuildOptions& o, const std::string& folder) {
  for (const pack::FileSpec& f : o.files) {
    // relfolder is empty or starts with a backslash, so the path is folder, relfolder, "\" and
    // name.
    const std::string path = folder + (f.relfolder.empty() ? "" : f.relfolder) + "\\" + f.name;
    EXPECT_EQ(ReadFile(path), std::string(f.bytes->begin(), f.bytes->end())) << path;
  }
}

}  // namespace

TEST_F(WizardTest, PasswordPageBetweenLicenseAndDestination) {
  auto o = SecretOptions(work, "tolvara");
  o.licenseText = "License.";
  // An attended run logs too, as it goes.
  const std::string logFile = work + "\\wizard.log";
  Process p(MakePackageFile(o), "/LOG=" + logFile);
  Wizard w(p, "Secretly Installer - Vantrel");
  ASSERT_NE(w.hwnd, nullptr);
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("license"));
  w.ClickCheck(w.Check("I have read and agree to the terms of the license agreement."));
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("password"));
  // Next stays disabled until the edit holds text.
  EXPECT_EQ(w.Buttons(), "EDHE");  // next waits for a password
  EXPECT_NE(w.Label("Password"), nullptr);
  HWND edit = w.PasswordEdit();
  ASSERT_NE(edit, nullptr);
  // Placed like the destination page's edit: under the explanation, from the text's left edge.
  const RECT title = BoundsInParent(w.Label("Password"));
  const RECT text = BoundsInParent(w.Label("This installation is protected by a password."));
  const RECT box = BoundsInParent(edit);
  // Title, explanation and edit share the 166-pixel left edge. The edit sits 8 pixels below the
  // explanation and is wider than 200 pixels.
  EXPECT_EQ(title.left, 166);
  EXPECT_EQ(title.top, 16);
  EXPECT_EQ(text.left, 166);
  EXPECT_EQ(text.top, 64);
  EXPECT_EQ(box.left, 166);
  EXPECT_EQ(box.top, text.bottom + 8);
  EXPECT_GT(box.right - box.left, 200);
  EXPECT_NE(w.Label("Enter the password, then click 'Next' to continue."), nullptr);

  // WM_SETTEXT makes the edit report a change, so the wizard updates Next: enabled with text
  // (1382), disabled when empty (1385).
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("wrong"));
  EXPECT_EQ(w.Buttons(), "EEHE");
  Screenshot(w.hwnd, "install-2b-password");
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
  EXPECT_EQ(w.Buttons(), "EDHE");
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("wrong"));

  // A wrong password: the message, and the page stays.
  Click(w.Next());
  HWND message = p.WaitMessageBox();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(MessageBoxText(message), "The password is not correct.");
  EXPECT_NE(MessageBoxIcon(message), 0u);
  PressMessageBoxButton(message, IDOK);
  // Waits for the box to close before checking that the page stayed.
  ASSERT_TRUE(WaitUntil([&] { return p.TopWindows().size() == 1; }));
  EXPECT_EQ(w.Page(), "password");
  EXPECT_EQ(w.Buttons(), "EEHE");

  // Back to the license and forward again: the text is kept.
  w.Press(w.Back());
  ASSERT_TRUE(w.WaitPage("license"));
  EXPECT_EQ(w.Buttons(), "EEHE");
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("password"));
  // The edit keeps its text across Back and Next.
  EXPECT_EQ(WindowText(edit), "wrong");
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("tolvara"));
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("destination"));
  EXPECT_EQ(w.Buttons(), "EEHE");
  w.Press(w.Back());
  ASSERT_TRUE(w.WaitPage("password"));
  EXPECT_EQ(w.Buttons(), "EEHE");
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("destination"));
  const std::string folder = work + "\\Secretly";
  w.SetPath(folder);
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("finish"));
  // Every file is in the log while the wizard still shows its last page; the password never is.
  const std::string running = ReadFile(logFile);
  EXPECT_TRUE(HasLine(running, "Password: not correct")) << running;
  EXPECT_TRUE(HasLine(running, "Password: accepted")) << running;
  EXPECT_TRUE(HasLine(running, "File " + folder + "\\notes.txt: Extracted")) << running;
  EXPECT_TRUE(HasLine(running, "File " + folder + "\\data\\table.bin: Extracted")) << running;
  // The correct password must never appear in the log.
  EXPECT_EQ(running.find("tolvara"), std::string::npos);
  // Clears the default run box, so Finish starts nothing.
  w.ClickCheck(w.Check("Run Secretly."));
  w.Press(w.Finish());
  EXPECT_EQ(p.ExitCode(), 0u);
  // The result line is the last line, written once the process ends.
  EXPECT_EQ(LastLine(ReadFile(logFile)), "Result: success, exit code 0");
  ExpectSecretlyInstalled(o, folder);
  CleanInstallation("Secretly", "secretly.exe", folder);
}

TEST_F(WizardTest, PasswordWithoutLicenseFollowsTheWelcomePage) {
  Process p(MakePackageFile(SecretOptions(work, "tolvara")), "");
  Wizard w(p, "Secretly Installer - Vantrel");
  ASSERT_NE(w.hwnd, nullptr);
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("password"));
  EXPECT_EQ(w.Buttons(), "EDHE");
  w.Press(w.Back());
  ASSERT_TRUE(w.WaitPage("welcome"));
  EXPECT_EQ(w.Buttons(), "DEHE");
  w.Press(w.Next());
  ASSERT_TRUE(w.WaitPage("password"));
  // Closing on the password page asks the same question; Yes ends with 1602.
  PostMessageA(w.hwnd, WM_CLOSE, 0, 0);
  HWND box = p.WaitMessageBox();
  ASSERT_NE(box, nullptr);
  PressMessageBoxButton(box, IDYES);
  EXPECT_EQ(p.ExitCode(), 1602u);
}

TEST_F(WizardTest, UnattendedPassword) {
  const auto o = SecretOptions(work, "two words");
  const std::string package = MakePackageFile(o);
  // A package built with default options derives its key from the password.
  ASSERT_TRUE(UsesKeyDerivation(pack::ReadPackage(package).header));  // a new package derives its key
  const std::string folder = work + "\\Secretly";
  struct Case {
    const char* what;
    std::string args;
    DWORD code;
  };
  // A missing, wrong or empty password ends with 21 before anything is written. Text after /D= is
  // part of the destination, so the last case ends with 1603 for a folder that cannot be used.
  const Case refused[] = {
      {"missing", "/S /D=" + folder, 21},
      {"wrong", "/S /PASSWORD=two /D=" + folder, 21},
      {"empty", "/S /PASSWORD= /D=" + folder, 21},
      {"after /D=, so part of a folder that cannot be", "/S /D=" + folder + " /PASSWORD=two words", 1603},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    Process p(package, c.args);
    EXPECT_EQ(p.ExitCode(), c.code);
    // No top-level window in any refused unattended run.
    EXPECT_TRUE(p.TopWindows().empty());
    EXPECT_FALSE(Exists(folder));  // nothing written
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "secretly.exe"));
  }
  {
    // The password with a blank is passed quoted as one argument, before /D=.
    Process p(package, "/S \"/PASSWORD=two words\" /D=" + folder);
    EXPECT_EQ(p.ExitCode(), 0u);
  }
  ExpectSecretlyInstalled(o, folder);
  CleanInstallation("Secretly", "secretly.exe", folder);
}

// A package enciphered before keys were derived (the password itself is the key) still installs
// with its password; a wrong one still ends with the same code and writes nothing.
TEST_F(WizardTest, OlderEncipheredPackageStillInstalls) {
  auto o = SecretOptions(work, "tolvara");
  // Zero iterations gives a package without key derivation, as 1491 checks.
  o.kdfIterations = 0;
  const std::string package = MakePackageFile(o);
  ASSERT_FALSE(UsesKeyDerivation(pack::ReadPackage(package).header));
  const std::string folder = work + "\\Secretly";
  {
    Process p(package, "/S /PASSWORD=wrong /D=" + folder);
    EXPECT_EQ(p.ExitCode(), 21u);  // kExitBadPassword
  }
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "secretly.exe"));
  {
    Process p(package, "/S /PASSWORD=tolvara /D=" + folder);
    EXPECT_EQ(p.ExitCode(), 0u);
  }
  ExpectSecretlyInstalled(o, folder);
  CleanInstallation("Secretly", "secretly.exe", folder);
}

TEST_F(WizardTest, PasswordWithoutKeyCheckValueFallsBackToTheFirstFile) {
  // An older builder's package: the header's check value bytes are zero.
  const auto o = SecretOptions(work, "tolvara");
  const std::string package = MakePackageFile(o);
  const pack::PackageInfo info = pack::ReadPackage(package);
  std::string bytes = ReadFile(package);
  // Overwrites the header's keycheck field, located by offsetof from archiveStart, with zero
  // bytes.
  std::fill_n(bytes.begin() + info.archiveStart + offsetof(ArchiveHeader, keycheck), sizeof(ArchiveHeader::keycheck),
              '\0');
  WriteFile(package, bytes);
  const std::string folder = work + "\\Secretly";
  {
    Process p(package, "/S /PASSWORD=wrong /D=" + folder);
    // With the keycheck field zeroed, a wrong password still ends with 21.
    EXPECT_EQ(p.ExitCode(), 21u);
  }
  // The first file came out garbled and was removed again; nothing else was written or registered.
  for (const pack::FileSpec& f : o.files)
    EXPECT_FALSE(Exists(folder + f.relfolder + "\\" + f.name)) << f.name;
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + "secretly.exe"));
  {
    // The right password still installs every file intact (1529).
    Process p(package, "/S /PASSWORD=tolvara /D=" + folder);
    EXPECT_EQ(p.ExitCode(), 0u);
  }
  ExpectSecretlyInstalled(o, folder);
  CleanInstallation("Secretly", "secretly.exe", folder);
}

// ---- the install log


TEST_F(WizardTest, LogOfAnUnattendedInstallAndUninstall) {
  // Names in the system code page come out as UTF-8.
  auto o = TestPackageOptions("Loggy", "loggy.exe", work + "\\setup.exe");
  // The shortcut's target lies in a subfolder whose name holds ö, written in UTF-8.
  o.shortcuts = {{"docs\\n\xC3\xB6tes.txt", "Loggy Notes"}};
  AddFile(o, {"\\docs", "n\xC3\xB6tes.txt", "Notes."});
  AddFile(o, {"", "data.bin", RandomBytes(150000, 3)});
  const std::string folder = work + "\\Loggy";
  const std::string installLog = work + "\\install.log", uninstallLog = work + "\\uninstall.log";
  {
    Process p(MakePackageFile(o), "/S /LOG=" + installLog + " /D=" + folder);
    ASSERT_EQ(p.ExitCode(), 0u);
  }
  const std::string log = ReadFile(installLog);
  // The first 27 characters: the log title and the product name with its trailing blank.
  EXPECT_EQ(log.substr(0, 27), "Vantrel install log: Loggy ") << log;
  EXPECT_TRUE(HasLine(log, "Destination: " + folder)) << log;
  EXPECT_TRUE(HasLine(log, "File " + folder + "\\loggy.exe: Extracted")) << log;
  EXPECT_TRUE(HasLine(log, "File " + folder + "\\docs\\n\xC3\xB6tes.txt: Extracted")) << log;
  EXPECT_TRUE(HasLine(log, "File " + folder + "\\data.bin: Extracted")) << log;
  EXPECT_TRUE(HasLine(log, "Uninstaller " + AddTrailingBackslash(GetWindowsFolder()) + "vantrelui.exe: copied")) << log;
  // Registry lines give the root, the key path, the value name and the quoted value, then the
  // outcome.
  EXPECT_TRUE(HasLine(log, "Registry value HKLM\\" + std::string(kAppPaths) + "loggy.exe\\Path = \"" + folder +
                               "\": written"))
      << log;
  // This line names the uninstall key in lower case, "loggy".
  EXPECT_TRUE(HasLine(log, "Registry value HKLM\\" + std::string(kUninstall) + "loggy\\NoModify = 1: written")) << log;
  EXPECT_TRUE(HasLine(log, "Shortcut " + Programs() + "\\Tolvara\\Loggy\\Loggy Notes.lnk: created")) << log;
  // Only the prefix of the install record line is checked.
  EXPECT_NE(log.find("Install record HKLM\\"), std::string::npos) << log;
  EXPECT_EQ(LastLine(log), "Result: success, exit code 0") << log;
  // A file association the application recorded for itself.
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(std::string(kAppPaths) + "loggy.exe", "fileassociations", ".loggy");
  RegistryWriter(HKEY_CLASSES_ROOT).WriteString(".loggy", "", "Loggy.Document");
  RegistryWriter(HKEY_CLASSES_ROOT).WriteString("Loggy.Document\\shell\\open\\command", "", "x");

  {
    Process u(SetupExe(), "-ui loggy.exe /S /LOG=" + uninstallLog);
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  const std::string ulog = ReadFile(uninstallLog);
  // The uninstall log's title names the product and then the main program in parentheses.
  EXPECT_EQ(ulog.substr(0, 35), "Vantrel uninstall log: Loggy (loggy") << ulog;
  for (const char* f : {"\\loggy.exe", "\\docs\\n\xC3\xB6tes.txt", "\\data.bin"})
    EXPECT_TRUE(HasLine(ulog, "File " + folder + f + ": removed")) << f << "\n" << ulog;
  EXPECT_TRUE(HasLine(ulog, "File " + Programs() + "\\Tolvara\\Loggy\\Loggy Notes.lnk: removed")) << ulog;
  EXPECT_TRUE(HasLine(ulog, "Folder " + folder + "\\docs: removed")) << ulog;
  EXPECT_TRUE(HasLine(ulog, "Registry key HKLM\\" + std::string(kAppPaths) + "loggy.exe: removed")) << ulog;
  // The class keys written through HKCR are reported under HKLM\Software\Classes.
  EXPECT_TRUE(HasLine(ulog, "Registry key HKLM\\Software\\Classes\\Loggy.Document: removed")) << ulog;
  EXPECT_TRUE(HasLine(ulog, "Registry key HKLM\\Software\\Classes\\.loggy: removed")) << ulog;
  EXPECT_EQ(LastLine(ulog), "Result: success, exit code 0") << ulog;
  EXPECT_FALSE(Exists(folder));
  CleanInstallation("Loggy", "loggy.exe", folder);
}

TEST_F(WizardTest, LogOfAFailedInstallNamesTheFailingFile) {
  auto o = TestPackageOptions("Logfail", "logfail.exe", work + "\\setup.exe");
  AddFile(o, {"", "second.txt", "second file"});
  AddFile(o, {"", "third.txt", "third file"});
  const std::string path = MakePackageFile(o);
  const pack::PackageInfo info = pack::ReadPackage(path);
  std::string bytes = ReadFile(path);
  // Damages the second entry, second.txt, at the first byte of its data.
  bytes[static_cast<std::size_t>(info.entries[1].dataStart)] = 'X';
  WriteFile(path, bytes);
  const std::string folder = work + "\\Logfail", logFile = work + "\\failed.log";
  {
    Process p(path, "/S /LOG=" + logFile + " /D=" + folder);
    EXPECT_EQ(p.ExitCode(), 20u);
  }
  const std::string log = ReadFile(logFile);
  // The first file is extracted, the second reported corrupt, and the third never reached.
  EXPECT_TRUE(HasLine(log, "File " + folder + "\\logfail.exe: Extracted")) << log;
  EXPECT_TRUE(HasLine(log, "File " + folder + "\\second.txt: File corrupt")) << log;
  EXPECT_EQ(log.find("third.txt"), std::string::npos) << log;
  // A failed run writes no registry values before stopping.
  EXPECT_EQ(log.find("Registry value"), std::string::npos) << log;
  // The result line names the failure and its exit code, 20.
  EXPECT_EQ(LastLine(log), "Result: damaged package, exit code 20") << log;
  CleanInstallation("Logfail", "logfail.exe", folder);
}
