// The 32-bit setup program on 64-bit Windows (a 64-bit Wine prefix, no display): it sees only
// "Program Files (x86)" by its usual names, and must still protect the native Program Files.
#include <gtest/gtest.h>

#include <windows.h>

#include "procdriver.h"
#include "support/folders.h"
#include "support/foldername.h"
#include "support/pathstr.h"
#include "support/safefolder.h"
#include "wizardpackage.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The App Paths record of the test application; its Path value is read after the install and
// rewritten to steer the uninstaller.
const char kRecord[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\wowapp.exe";

// True only for a 32-bit process on 64-bit Windows; a failing IsWow64Process also counts as false,
// so such a system skips the tests.
bool UnderWow64() {
  BOOL wow = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

std::string NativeProgramFiles() {
  char buf[MAX_PATH] = {};
  // For a WOW64 process this variable names the native Program Files; an unset variable gives an
  // empty string, which the tests assert against.
  return GetEnvironmentVariableA("ProgramW6432", buf, MAX_PATH) ? std::string(buf) : std::string();
}

}  // namespace

TEST(Wow64, NativeProgramFilesIsProtected) {
  if (!UnderWow64()) GTEST_SKIP() << "not a 64-bit system";
  const std::string native = NativeProgramFiles();
  ASSERT_FALSE(native.empty());
  // Unless the usual lookup returns a different folder, the test would not exercise the redirected
  // case at all.
  ASSERT_NE(LowerAscii(native), LowerAscii(GetProgramFilesFolder()));  // the usual lookup sees the x86 one
  char shortName[MAX_PATH] = {};
  // The 8.3 form of the native folder must be refused as well as its long name.
  GetShortPathNameA(native.c_str(), shortName, MAX_PATH);
  TFolderGuard guard;
  for (const std::string& p : {native, native + "\\", std::string(shortName), native + "\\Common Files",
                               GetProgramFilesFolder(), GetWindowsFolder() + "\\SysWOW64",
                               GetWindowsFolder() + "\\Sysnative"})
    EXPECT_FALSE(guard.Check(p).ok()) << p;
  // A subfolder of the native Program Files is an ordinary, allowed destination.
  EXPECT_TRUE(guard.Check(native + "\\Wow App").ok());
}

TEST(Wow64, UnattendedRunsKeepTheNativeProgramFiles) {
  if (!UnderWow64()) GTEST_SKIP() << "not a 64-bit system";
  const std::string native = NativeProgramFiles();
  const std::string work = TempFolder("vantrel_wow64");
  const std::string canary = native + "\\Vantrel Canary";
  CreateDirectoryA(canary.c_str(), nullptr);
  WriteFile(canary + "\\keep.txt", "keep");
  auto o = TestPackageOptions("Wow App", "wowapp.exe", work + "\\setup.exe");
  pack::BuildPackage(o);
  const std::string package = o.output.string();
  {
    // The folder name holds spaces, so the whole /D= switch is quoted; installing straight into
    // the native folder is expected to end with exit code 1603.
    Process p(package, "/S \"/D=" + native + "\"");
    EXPECT_EQ(p.ExitCode(), 1603u);
  }
  const std::string folder = native + "\\Wow App";
  {
    Process p(package, "/S /D=" + folder);
    ASSERT_EQ(p.ExitCode(), 0u);
  }
  EXPECT_TRUE(Exists(folder + "\\wowapp.exe"));
  EXPECT_EQ(ReadLocalMachineString(kRecord, "Path", ""), folder);
  // A record pointing at the native folder itself removes nothing.
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(kRecord, "Path", native);
  {
    // This uninstall finds the application through the App Paths record, which now names the
    // native Program Files itself, so it must exit 1603 and leave the canary alone.
    Process u(SetupExe(), "-ui wowapp.exe /S");
    EXPECT_EQ(u.ExitCode(), 1603u);
  }
  EXPECT_EQ(ReadFile(canary + "\\keep.txt"), "keep");
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(kRecord, "Path", folder);
  {
    Process u(SetupExe(), "-ui wowapp.exe /S");
    EXPECT_EQ(u.ExitCode(), 0u);
  }
  EXPECT_FALSE(Exists(folder));
  EXPECT_EQ(ReadFile(canary + "\\keep.txt"), "keep");
  // The canary lives in the real native Program Files and has to be removed by hand.
  RemoveTree(canary);
  RemoveTree(work);
}
