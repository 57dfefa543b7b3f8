// Shortcut files written through the shell link object and read back the same way.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>

#include "linkread.h"
#include "support/shortcuts.h"

using namespace vantrel;
using enginetest::ReadShortcut;

namespace {

// Makes a folder under the temp directory, named with the process id so that separate test
// processes do not share it. A CreateDirectoryA failure, such as the folder already existing, is
// ignored. The returned path ends with a backslash, which every caller relies on when it appends a
// file name.
std::string TempFolderPath() {
  char dir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, dir);
  std::string path = std::string(dir) + "vantrel-links-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(path.c_str(), nullptr);
  return path;
}

class Shortcuts : public ::testing::Test {
 protected:
  // tool.exe only has to exist so the shortcuts have a real target, so the handle is closed at
  // once and nothing is written.
  void SetUp() override {
    folder_ = TempFolderPath();
    target_ = folder_ + "tool.exe";
    HANDLE h = CreateFileA(target_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
  }
  // Only the two link names the tests write are deleted. RemoveDirectoryA succeeds only when the
  // folder is then empty.
  void TearDown() override {
    DeleteFileA(target_.c_str());
    DeleteFileA((folder_ + "Pelwick Help.lnk").c_str());
    DeleteFileA((folder_ + "Uninstall.lnk").c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  std::string folder_, target_;
};

TEST_F(Shortcuts, TargetArgumentsDescriptionAndWorkingFolderAreStoredUnchanged) {
  // The file name is cleaned by the caller; the description keeps what the file name cannot.
  const std::string link = folder_ + "Pelwick Help.lnk";
  // The working folder drops the trailing backslash that TempFolderPath adds, and it is compared
  // in that same form when read back.
  CreateShortcut(target_, "", "Pelwick: Help?", folder_.substr(0, folder_.size() - 1), link);
  const auto d = ReadShortcut(link);
  ASSERT_TRUE(d.loaded);
  EXPECT_EQ(d.target, target_);
  EXPECT_EQ(d.arguments, "");
  EXPECT_EQ(d.description, "Pelwick: Help?");
  EXPECT_EQ(d.workingFolder, folder_.substr(0, folder_.size() - 1));

  const std::string uninstall = folder_ + "Uninstall.lnk";
  // Arguments containing a space, and a working folder outside the test folder, must also come
  // back exactly as given.
  CreateShortcut(target_, "-ui tool.exe", "Uninstall Pelwick", "C:\\windows", uninstall);
  const auto u = ReadShortcut(uninstall);
  ASSERT_TRUE(u.loaded);
  EXPECT_EQ(u.arguments, "-ui tool.exe");
  EXPECT_EQ(u.workingFolder, "C:\\windows");
}

TEST_F(Shortcuts, AShortcutIntoAMissingFolderIsSilentlyNotMade) {
  // The "missing" subfolder is never created, so the link has no parent folder. The outcome is
  // judged by the file's absence, because CreateShortcut gives no result to check.
  const std::string link = folder_ + "missing\\x.lnk";
  EXPECT_NO_THROW(CreateShortcut(target_, "", "x", folder_, link));
  EXPECT_EQ(GetFileAttributesA(link.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Shortcuts, LeavesTheCallersComApartmentAsItWas) {
  // A caller that already runs COM in another apartment model keeps its COM afterwards.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CreateShortcut(target_, "", "x", folder_, folder_ + "Pelwick Help.lnk");
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);  // still initialised
  // Two CoUninitialize calls balance the two CoInitializeEx calls, since the one returning S_FALSE
  // also counts.
  CoUninitialize();
  CoUninitialize();
  EXPECT_TRUE(ReadShortcut(folder_ + "Pelwick Help.lnk").loaded);
}

}  // namespace
