// The real setup program and uninstaller, run unattended, against links planted by another user:
// before the install in the destination, after the install in place of a folder or a file of the
// installation, and on the way to the destination. Each attack has a canary that must survive byte
// for byte; the run fails, or removes only the link. Under Wine the links are Unix symbolic links,
// made by another process.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>

#include "app/installcontroller.h"
#include "engine/registration.h"
#include "procdriver.h"
#include "support/folders.h"
#include "support/pathstr.h"
#include "support/safefolder.h"
#include "wizardpackage.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

const char kApp[] = "Linky";
const char kExe[] = "linky.exe";



bool Registered() {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kAppPaths) + kExe).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

class LinkAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    work = CanonicalPath(TempFolder("vantrel_link_" + name));
    dest = work + "\\Linky";
    canary = work + "\\canary";
    CreateDirectoryA(canary.c_str(), nullptr);
    CreateDirectoryA((canary + "\\sub").c_str(), nullptr);
    WriteFile(canary + "\\level1.lvl", "canary level");
    WriteFile(canary + "\\sub\\deep.txt", "canary deep");
    WriteFile(work + "\\canary.txt", "canary file");
    auto o = TestPackageOptions(kApp, kExe, work + "\\setup.exe");
    AddFile(o, {"", "readme.txt", "Read me."});
    AddFile(o, {"\\data", "level1.lvl", "installed level"});
    AddFile(o, {"\\data\\sub", "more.lvl", "installed more"});
    pack::BuildPackage(o);
    package = o.output.string();
  }
  void TearDown() override {
    for (const std::string& l : links) vantrel_test::RemoveLink(l);
    SetFileAttributesA((work + "\\canary.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!windowsCanary.empty()) RemoveTree(windowsCanary);
    RemoveTree(work);
    RemoveTree(Programs() + "\\Tolvara\\" + kApp);
    RemoveDirectoryA((Programs() + "\\Tolvara").c_str());
    DeleteFileA((GetDesktopFolder() + "\\" + kApp + ".lnk").c_str());
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + kExe);
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::string(kUninstall) + kApp);
  }

  void Link(const std::string& at, const std::string& target) {
    ASSERT_TRUE(vantrel_test::MakeLink(at, target)) << at;
    links.push_back(at);
  }
  DWORD Install(const std::string& folder) {
    Process p(package, "/S /D=" + folder);
    return p.ExitCode();
  }
  DWORD Uninstall() {
    Process u(Uninstaller(), std::string("-ui ") + kExe + " /S");
    return u.ExitCode();
  }
  // A canary folder of our own below the Windows folder: a fault deletes nothing of the system's.
  std::string WindowsCanary() {
    windowsCanary = GetWindowsFolder() + "\\vantrel_canary_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(windowsCanary.c_str(), nullptr);
    CreateDirectoryA((windowsCanary + "\\sub").c_str(), nullptr);
    WriteFile(windowsCanary + "\\level1.lvl", "canary level");
    WriteFile(windowsCanary + "\\sub\\deep.txt", "canary deep");
    return windowsCanary;
  }
  void ExpectCanaryFolder(const std::string& folder) {
    EXPECT_EQ(ReadFile(folder + "\\level1.lvl"), "canary level");
    EXPECT_EQ(ReadFile(folder + "\\sub\\deep.txt"), "canary deep");
    EXPECT_FALSE(Exists(folder + "\\more.lvl"));
    EXPECT_FALSE(Exists(folder + "\\sub\\more.lvl"));
  }

  std::string work, dest, canary, package, windowsCanary;
  std::vector<std::string> links;
};

// Links planted in an existing destination before the install: the install fails, writes nothing
// through them and registers nothing.
TEST_F(LinkAttack, PlantedBeforeInstall) {
  struct Case {
    const char* name;  // below the destination
    bool file;
  };
  for (const Case c : {Case{"data", false}, Case{"readme.txt", true}}) {
    SCOPED_TRACE(c.name);
    RemoveTree(dest);
    CreateDirectoryA(dest.c_str(), nullptr);
    Link(dest + "\\" + c.name, c.file ? work + "\\canary.txt" : canary);
    EXPECT_EQ(Install(dest), static_cast<DWORD>(kExitFatal));
    ExpectCanaryFolder(canary);
    EXPECT_EQ(ReadFile(work + "\\canary.txt"), "canary file");
    EXPECT_FALSE(Registered());
    vantrel_test::RemoveLink(dest + "\\" + c.name);
  }
}

// A folder of the installation replaced by a link after the install, to a canary folder and to a
// folder below the Windows folder: the uninstall removes the rest and at most the link.
TEST_F(LinkAttack, FolderReplacedByALinkAfterInstall) {
  struct Case {
    const char* name;
    bool intoWindows;
    bool olderRecord;  // made before the record listed files and folders: the folder is removed whole
  };
  for (const Case c : {Case{"canary folder", false, false}, Case{"below the Windows folder", true, false},
                       Case{"canary folder, older record", false, true}}) {
    SCOPED_TRACE(c.name);
    const bool intoWindows = c.intoWindows;
    ASSERT_EQ(Install(dest), static_cast<DWORD>(kExitOk));
    if (c.olderRecord) {
      HKEY k = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kAppPaths) + kExe).c_str(), 0, KEY_SET_VALUE, &k),
                ERROR_SUCCESS);
      RegDeleteValueA(k, kRecordFilesValue);
      RegDeleteValueA(k, kRecordFoldersValue);
      RegCloseKey(k);
    }
    ASSERT_TRUE(Exists(dest + "\\data\\sub\\more.lvl"));
    const std::string target = intoWindows ? WindowsCanary() : canary;
    ASSERT_TRUE(MoveFileA((dest + "\\data").c_str(), (work + "\\data.moved").c_str()));
    Link(dest + "\\data", target);
    // Refused whole when the record's folder is found to lead below the Windows folder; an older
    // record's folder, removed whole, is not gone while the link (under Wine) stays in it.
    const DWORD code = Uninstall();
    ExpectCanaryFolder(target);
    if (code == static_cast<DWORD>(kExitOk)) {
      EXPECT_FALSE(Exists(dest + "\\readme.txt"));
      EXPECT_FALSE(Exists(dest + "\\" + kExe));
    } else {
      EXPECT_TRUE(intoWindows || c.olderRecord);
      EXPECT_TRUE(Registered());
    }
    vantrel_test::RemoveLink(dest + "\\data");
    RemoveTree(work + "\\data.moved");
    RemoveTree(dest);
  }
}

// The installation folder itself replaced by a link: nothing of the target goes.
TEST_F(LinkAttack, InstallationFolderReplacedByALink) {
  ASSERT_EQ(Install(dest), static_cast<DWORD>(kExitOk));
  ASSERT_TRUE(MoveFileA(dest.c_str(), (work + "\\moved").c_str()));
  CreateDirectoryA((canary + "\\data").c_str(), nullptr);
  WriteFile(canary + "\\data\\level1.lvl", "canary data level");
  WriteFile(canary + "\\readme.txt", "canary readme");
  Link(dest, canary);
  EXPECT_EQ(Uninstall(), static_cast<DWORD>(kExitFatal));
  ExpectCanaryFolder(canary);
  EXPECT_EQ(ReadFile(canary + "\\data\\level1.lvl"), "canary data level");
  EXPECT_EQ(ReadFile(canary + "\\readme.txt"), "canary readme");
  EXPECT_TRUE(Registered());
}

// An installed file replaced by a hard link to a canary file (plain and read-only): the canary
// keeps its content and its attribute; at most the name inside the installation goes.
TEST_F(LinkAttack, HardLinkInPlaceOfAnInstalledFile) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only canary" : "canary");
    ASSERT_EQ(Install(dest), static_cast<DWORD>(kExitOk));
    const std::string installed = dest + "\\data\\level1.lvl";
    ASSERT_TRUE(DeleteFileA(installed.c_str()));
    SetFileAttributesA((work + "\\canary.txt").c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(CreateHardLinkA(installed.c_str(), (work + "\\canary.txt").c_str(), nullptr));
    Uninstall();
    EXPECT_EQ(ReadFile(work + "\\canary.txt"), "canary file");
    EXPECT_EQ((GetFileAttributesA((work + "\\canary.txt").c_str()) & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
    EXPECT_FALSE(Exists(dest + "\\readme.txt"));
    SetFileAttributesA((work + "\\canary.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveTree(dest);
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + kExe);
  }
  // Installed over a hard link: the other name keeps its content.
  CreateDirectoryA(dest.c_str(), nullptr);
  ASSERT_TRUE(CreateHardLinkA((dest + "\\readme.txt").c_str(), (work + "\\canary.txt").c_str(), nullptr));
  EXPECT_EQ(Install(dest), static_cast<DWORD>(kExitOk));
  EXPECT_EQ(ReadFile(dest + "\\readme.txt"), "Read me.");
  EXPECT_EQ(ReadFile(work + "\\canary.txt"), "canary file");
}

// A link inside an ordinary folder that leads into the Windows folder: the destination below it is
// refused before anything is written.
TEST_F(LinkAttack, LinkOnTheWayIntoTheWindowsFolderIsRefused) {
  const std::string target = WindowsCanary();
  Link(work + "\\win", target);
  EXPECT_EQ(Install(work + "\\win\\Linky"), static_cast<DWORD>(kExitFatal));
  EXPECT_FALSE(Exists(target + "\\Linky"));
  EXPECT_FALSE(Registered());
  ExpectCanaryFolder(target);
}

// Read back from the folder the install made outside Program Files. Wine keeps only Unix
// permission bits: there, no one but the owner and SYSTEM may write; on Windows the descriptor is
// protected and has Program Files' entries.
TEST_F(LinkAttack, FolderMadeOutsideProgramFilesIsOurs) {
  const std::string made = work + "\\Made";
  ASSERT_EQ(Install(made + "\\Linky"), static_cast<DWORD>(kExitOk));
  for (const std::string& folder : {made, made + "\\Linky"}) {
    SCOPED_TRACE(folder);
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    LPSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    const std::string dacltext = text ? text : "";
    LocalFree(text);
    // Everyone, Users, Authenticated Users may not write, by any entry.
    for (const char* who : {";WD)", ";BU)", ";AU)"}) {
      for (std::size_t at = dacltext.find(who); at != std::string::npos; at = dacltext.find(who, at + 1)) {
        const std::size_t open = dacltext.rfind('(', at);
        const std::string ace = dacltext.substr(open, at - open + 4);
        EXPECT_TRUE(ace.find(";FA;") == std::string::npos && ace.find(";GA;") == std::string::npos &&
                    ace.find(";FW;") == std::string::npos && ace.find(";GW;") == std::string::npos &&
                    ace.find(";0x1301bf;") == std::string::npos)
            << ace;
      }
    }
    if (!vantrel_test::RunningOnWine()) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      GetSecurityDescriptorControl(sd, &control, &revision);
      EXPECT_TRUE(control & SE_DACL_PROTECTED);
      EXPECT_NE(dacltext.find("(A;OICI;0x1200a9;;;BU)"), std::string::npos) << dacltext;
    }
    LocalFree(sd);
  }
  EXPECT_EQ(Uninstall(), static_cast<DWORD>(kExitOk));
  EXPECT_FALSE(Exists(made));
}

}  // namespace
