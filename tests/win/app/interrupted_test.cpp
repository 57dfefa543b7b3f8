// The real setup program when a run does not go through: a damaged package, a file held by
// another program, a process killed half-way. Each leaves a first install or an upgrade exactly as
// it was, with the exit code that says why; a killed run is rolled back by the next one.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "procdriver.h"
#include "support/folders.h"
#include "support/pathstr.h"
#include "wizardpackage.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

const char kApp[] = "Ravelin";
const char kExe[] = "ravelin.exe";


class Interrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    work = TempFolder("vantrel_interrupted");
    folder = work + "\\Ravelin";
    SetEnvironmentVariableA("VANTREL_MARKER", (work + "\\marker.log").c_str());
    Clean();
  }
  void TearDown() override {
    Clean();
    RemoveTree(work);
  }
  void Clean() {
    RemoveTree(folder);
    RemoveTree(Programs() + "\\Tolvara\\" + kApp);
    RemoveDirectoryA((Programs() + "\\Tolvara").c_str());
    DeleteFileA((AddTrailingBackslash(GetDesktopFolder()) + kApp + ".lnk").c_str());
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + kExe);
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::string(kUninstall) + kApp);
  }

  // Eight data files (one in a subfolder) besides the main program; each version has its own bytes.
  std::string Package(const std::string& version, int fileSize = 70000, int files = 8) {
    auto o = TestPackageOptions(kApp, kExe, work + "\\setup-" + version + ".exe");
    o.version = version;
    o.compression = pack::Compression::Store;
    for (int i = 1; i <= files; ++i)
      AddFile(o, {i == 3 ? "\\sub" : "", "f" + std::to_string(i) + ".bin",
                  RandomBytes(static_cast<std::size_t>(fileSize + i), static_cast<std::uint32_t>(i * 31 + version[0]))});
    pack::BuildPackage(o);
    return o.output.string();
  }

  // The fifth data file's block mark spoiled (the main program is the first entry).
  static void Damage(const std::string& package) {
    const pack::PackageInfo info = pack::ReadPackage(package);
    std::string bytes = ReadFile(package);
    bytes[static_cast<std::size_t>(info.entries[5].dataStart)] = 'X';
    WriteFile(package, bytes);
  }

  std::map<std::string, std::string> Machine() const {
    auto m = vantrel_test::TreeContents(folder);
    for (const auto& i : vantrel_test::TreeContents(Programs() + "\\Tolvara\\" + kApp)) m.insert(i);
    for (const auto& v : vantrel_test::RegistryContents(std::string(kAppPaths) + kExe)) m.insert(v);
    for (const auto& v : vantrel_test::RegistryContents(std::string(kUninstall) + kApp)) m.insert(v);
    return m;
  }

  DWORD Install(const std::string& package, const std::string& extra = "") {
    Process p(package, "/S " + extra + (extra.empty() ? "" : " ") + "/D=" + folder);
    return p.ExitCode();
  }

  static void ExpectSame(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    for (const auto& a : after) {
      const auto b = before.find(a.first);
      if (b == before.end())
        ADD_FAILURE() << "left behind: " << a.first;
      else if (b->second != a.second)
        ADD_FAILURE() << "changed: " << a.first;
    }
    for (const auto& b : before)
      if (!after.count(b.first)) ADD_FAILURE() << "gone: " << b.first;
  }

  std::string work, folder;
};

TEST_F(Interrupted, DamagedBlockInTheFifthOfEightFilesLeavesTheMachineAsItWas) {
  for (const bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade ? "upgrade 1.0 -> 2.0" : "first install");
    Clean();
    if (upgrade) ASSERT_EQ(Install(Package("1.0")), 0u);
    const auto before = Machine();
    const std::string broken = Package("2.0");
    Damage(broken);
    EXPECT_NE(Install(broken), 0u);
    ExpectSame(before, Machine());
    if (!upgrade) {
      EXPECT_FALSE(Exists(folder));
      EXPECT_TRUE(before.empty());
    } else {
      EXPECT_EQ(ReadLocalMachineString(std::string(kUninstall) + kApp, "DisplayVersion", ""), "1.0");
    }
  }
}

TEST_F(Interrupted, FileHeldByAnotherProgramDuringAnUpgradeEndsWithTheFilesInUseCode) {
  ASSERT_EQ(Install(Package("1.0")), 0u);
  const auto before = Machine();
  const std::string update = Package("2.0");
  {
    // This test's own process is the other program; it keeps the file open without sharing it.
    HANDLE held = CreateFileA((folder + "\\f5.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Install(update), 23u);  // kExitFilesInUse
    CloseHandle(held);
  }
  ExpectSame(before, Machine());
  // Released, the same upgrade goes through.
  EXPECT_EQ(Install(update), 0u);
  EXPECT_EQ(ReadLocalMachineString(std::string(kUninstall) + kApp, "DisplayVersion", ""), "2.0");
  EXPECT_EQ(ReadFile(folder + "\\f5.bin"), RandomBytes(70005, 5 * 31 + '2'));
  for (const auto& item : vantrel_test::TreeContents(folder))
    EXPECT_EQ(item.first.find("~vantrel"), std::string::npos) << item.first;
}

TEST_F(Interrupted, RunKilledHalfWayIsRolledBackByTheNextRun) {
  // Large enough that the run is still writing when it is killed.
  const std::string package = Package("1.0", 4 << 20, 40);
  const std::string log = work + "\\second.log";
  for (const bool uninstallerFindsIt : {false, true}) {
    SCOPED_TRACE(uninstallerFindsIt ? "the uninstaller finds it" : "the setup program finds it");
    Clean();
    {
      Process p(package, "/S /D=" + folder);
      ASSERT_TRUE(WaitUntil([&] { return Exists(folder + "\\f4.bin") || p.Exited(); }, 60000));
      ASSERT_FALSE(p.Exited()) << "the run ended before it could be killed, exit code " << p.ExitCode();
    }  // killed here, in the middle of its files
    ASSERT_TRUE(Exists(folder));
    DeleteFileA(log.c_str());
    if (uninstallerFindsIt) {
      Process u(SetupExe(), std::string("-ui ") + kExe + " /S /LOG=" + log);
      EXPECT_EQ(u.ExitCode(), 2u);  // rolled back first: no installation is left to remove
      EXPECT_FALSE(Exists(folder));
      EXPECT_TRUE(Machine().empty());
    } else {
      Process p(package, "/S /LOG=" + log + " /D=" + folder);
      EXPECT_EQ(p.ExitCode(), 0u);
      EXPECT_EQ(ReadFile(folder + "\\f40.bin").size(), (4u << 20) + 40);
      for (const auto& item : vantrel_test::TreeContents(folder))
        EXPECT_EQ(item.first.find("~vantrel"), std::string::npos) << item.first;
    }
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("An earlier run of this product did not finish: its changes were rolled back"), std::string::npos)
        << text;
  }
}

}  // namespace
