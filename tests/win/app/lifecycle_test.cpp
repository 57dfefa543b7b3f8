// An installation's whole life with the real setup program under Wine: products that share a main
// program name, a main program in a subfolder, updates and downgrades, an uninstall that cannot
// remove everything, the shared uninstaller's version, one installation at a time, and every exit
// code a package manager acts on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/pefile.h"
#include "procdriver.h"
#include "support/folders.h"
#include "support/paths.h"
#include "support/pathstr.h"
#include "wizardpackage.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// These are the two endings of an uninstall that meets a held file, as the tests below describe
// them: restart required when the removal can be scheduled, files in use when it cannot.
constexpr DWORD kRestart = 3010, kFilesInUse = 23;


// Only opening the key in HKLM for reading is tried, so a key that exists but cannot be read also
// counts as absent.
bool KeyExists(const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Reads a multi-string value from the App Paths record named key; the reader's present and wrong
// flags are discarded, so a test sees only the list.
std::vector<std::string> RecordList(const std::string& key, const char* value) {
  bool present = false, wrong = false;
  return ReadRegistryStrings(HKEY_LOCAL_MACHINE, kAppPaths + key, value, present, wrong);
}

// Uninstall entries (Apps & features) whose DisplayName is name.
int EntriesNamed(const std::string& name) {
  HKEY root;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstall, 0, KEY_READ, &root) != ERROR_SUCCESS) return 0;
  int n = 0;
  char sub[256];
  // len is reset on each pass because RegEnumKeyExA overwrites it with the name's length; the loop
  // ends at the first index that fails, normally when there are no more subkeys.
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof sub;
    if (RegEnumKeyExA(root, i, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Entries are matched by DisplayName, not by key name, so an entry keyed by product id and one
    // keyed by application name both count.
    n += ReadLocalMachineString(std::string(kUninstall) + sub, "DisplayName", "") == name;
  }
  RegCloseKey(root);
  return n;
}

std::uint64_t VersionOf(const std::string& path) {
  // A missing file is read as no bytes, so FindFileVersion gets an empty buffer instead of
  // ReadFile being called on a path that is not there.
  const std::string bytes = Exists(path) ? ReadFile(path) : std::string();
  return FindFileVersion(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The setup program with its version resource's file version raised: a "newer" build of itself.
std::string NewerSetup(const std::string& folder) {
  std::string bytes = ReadFile(SetupExe());
  const std::uint64_t v = FindFileVersion(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_NE(v, 0u) << "the setup program carries no version resource";
  std::uint32_t ms = static_cast<std::uint32_t>(v >> 32), ls = static_cast<std::uint32_t>(v);
  // Every place where ms is followed directly by ls is taken as a copy of the version and
  // rewritten; an ms match with anything else after it is skipped, which leaves unrelated bytes
  // that happen to equal it untouched.
  for (std::size_t at = bytes.find(std::string(reinterpret_cast<const char*>(&ms), 4)); at != std::string::npos;
       at = bytes.find(std::string(reinterpret_cast<const char*>(&ms), 4), at + 1)) {
    std::uint32_t next;
    std::memcpy(&next, &bytes[at + 4], 4);
    if (next != ls) continue;
    const std::uint32_t raised = ms + 0x10000;  // major version + 1
    std::memcpy(&bytes[at], &raised, 4);
  }
  const std::string path = folder + "\\newer-setup.exe";
  WriteFile(path, bytes);
  return path;
}

// The one installation lock, held by this test as another setup program would hold it.
class HeldLock {
 public:
  HeldLock() {
    // The mutex is created unowned and then waited for, so if another run already holds the lock,
    // the test blocks until it is free rather than failing.
    mutex_ = CreateMutexA(nullptr, FALSE, "Global\\VantrelInstallation");
    WaitForSingleObject(mutex_, INFINITE);
  }
  ~HeldLock() { Release(); }
  // Release may be called early; clearing mutex_ makes the destructor's later call do nothing.
  void Release() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }

 private:
  HANDLE mutex_ = nullptr;
};

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The work folder is named after the current test, so each test starts from its own folder.
    work = TempFolder("vantrel_life_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    SetEnvironmentVariableA("VANTREL_MARKER", (work + "\\marker.log").c_str());
  }
  void TearDown() override {
    // Each package built through Package left one entry here; both uninstall key names are removed
    // because a package without a product id files its entry under the application name.
    for (const auto& [app, key, id] : cleanups_) {
      RemoveTree(Programs() + "\\Tolvara\\" + app);
      DeleteFileA((GetDesktopFolder() + "\\" + app + ".lnk").c_str());
      DeleteRegistryTree(HKEY_LOCAL_MACHINE, kAppPaths + key);
      DeleteRegistryTree(HKEY_LOCAL_MACHINE, kUninstall + id);
      DeleteRegistryTree(HKEY_LOCAL_MACHINE, kUninstall + app);
    }
    RemoveDirectoryA((Programs() + "\\Tolvara").c_str());
    RemoveTree(work);
  }
  // A package of product id for application app (main program mainexe) at version.
  pack::BuildOptions Package(const std::string& app, const std::string& id, const std::string& mainexe,
                             const std::string& version, const std::string& file) {
    auto o = TestPackageOptions(app, mainexe, work + "\\" + file);
    o.productid = id;
    o.publisher = "Tolvara";
    o.version = version;
    // The App Paths record is named by the main program's file name alone, so "bin\\subby.exe" is
    // cleaned up as "subby.exe".
    const std::size_t cut = mainexe.rfind('\\');
    cleanups_.push_back({app, cut == std::string::npos ? mainexe : mainexe.substr(cut + 1), id});
    return o;
  }
  static std::string Build(pack::BuildOptions o) {
    pack::BuildPackage(o);
    return o.output.string();
  }
  // Waits for the child to end and returns its exit code; the Process object lives only for this
  // call.
  static DWORD Run(const std::string& exe, const std::string& args) { return Process(exe, args).ExitCode(); }

  std::string work;

 private:
  struct Cleanup {
    std::string app, key, id;
  };
  std::vector<Cleanup> cleanups_;
};

}  // namespace

TEST_F(Lifecycle, TwoProductsWithOneMainProgramNameDoNotShareARecord) {
  const std::string alpha = Build(Package("Alpha", "com.tolvara.alpha", "launcher.exe", "1.0", "alpha.exe"));
  const std::string beta = Build(Package("Beta", "com.tolvara.beta", "launcher.exe", "1.0", "beta.exe"));
  const std::string alphaFolder = work + "\\Alpha", betaFolder = work + "\\Beta", log = work + "\\beta.log";
  ASSERT_EQ(Run(alpha, "/S /D=" + alphaFolder), 0u);
  EXPECT_EQ(Run(beta, "/S /LOG=" + log + " /D=" + betaFolder), 22u);  // refused before anything is written
  EXPECT_NE(ReadFile(log).find("is already registered by Alpha"), std::string::npos) << ReadFile(log);
  EXPECT_FALSE(Exists(betaFolder));
  // The record of launcher.exe still belongs to Alpha: Beta's refused run changed neither its
  // ProductId nor its install folder.
  EXPECT_EQ(ReadLocalMachineString(std::string(kAppPaths) + "launcher.exe", "ProductId", ""), "com.tolvara.alpha");
  EXPECT_EQ(ReadLocalMachineString(std::string(kAppPaths) + "launcher.exe", "Path", ""), alphaFolder);
  EXPECT_FALSE(KeyExists(std::string(kUninstall) + "com.tolvara.beta"));
  ASSERT_TRUE(KeyExists(std::string(kUninstall) + "com.tolvara.alpha"));
  // The uninstall entry calls the shared uninstaller with -ui and the main program's name, the
  // same form these tests use for a silent removal.
  EXPECT_EQ(ReadLocalMachineString(std::string(kUninstall) + "com.tolvara.alpha", "UninstallString", ""),
            "\"" + Uninstaller() + "\" -ui \"launcher.exe\"");
  // Alpha is still whole and uninstalls.
  EXPECT_EQ(Run(SetupExe(), "-ui launcher.exe /S"), 0u);
  EXPECT_FALSE(Exists(alphaFolder));
  EXPECT_FALSE(KeyExists(std::string(kAppPaths) + "launcher.exe"));
  EXPECT_FALSE(KeyExists(std::string(kUninstall) + "com.tolvara.alpha"));
  // A package of an older builder (no product id) keeps to the older behaviour: its record is
  // named by the main program and its uninstall entry by the application name.
  std::string old = ReadFile(beta);
  // The offset is counted back from the end of the package, so it does not depend on the package's
  // size; the run below then installs from the changed file.
  std::memset(&old[old.size() - 5236 + 4456], 0, 4);
  WriteFile(beta, old);
  ASSERT_EQ(Run(beta, "/S /D=" + betaFolder), 0u);
  // "none" as the default tells a missing ProductId apart from an empty one.
  EXPECT_EQ(ReadLocalMachineString(std::string(kAppPaths) + "launcher.exe", "ProductId", "none"), "none");
  EXPECT_TRUE(KeyExists(std::string(kUninstall) + "Beta"));
  EXPECT_EQ(Run(SetupExe(), "-ui launcher.exe /S"), 0u);
  EXPECT_FALSE(KeyExists(std::string(kUninstall) + "Beta"));
  EXPECT_FALSE(Exists(betaFolder));
}

TEST_F(Lifecycle, MainProgramInASubfolderInstallsAndUninstalls) {
  auto o = Package("Subby", "com.tolvara.subby", "bin\\subby.exe", "1.0", "subby.exe");
  AddFile(o, {"", "readme.txt", "read me"});
  // Package put the whole relative path into the main program's name; it is split here into folder
  // and file name before building.
  ASSERT_EQ(o.files[0].name, "bin\\subby.exe");  // the main program, placed in its folder
  o.files[0].relfolder = "bin";
  o.files[0].name = "subby.exe";
  const std::string folder = work + "\\Outer\\Subby";
  ASSERT_EQ(Run(Build(o), "/S /D=" + folder), 0u);
  const std::string record = std::string(kAppPaths) + "subby.exe";
  // The record's default value (empty name) holds the main program's full path, subfolder
  // included.
  EXPECT_EQ(ReadLocalMachineString(record, "", ""), folder + "\\bin\\subby.exe");
  EXPECT_TRUE(Exists(folder + "\\bin\\subby.exe"));
  EXPECT_EQ(Run(SetupExe(), "-ui subby.exe /S"), 0u);
  // Outer was also made by this install, so its removal shows that created parent folders are
  // removed as well.
  EXPECT_FALSE(Exists(work + "\\Outer"));
  EXPECT_FALSE(Exists(Programs() + "\\Tolvara\\Subby"));
  EXPECT_FALSE(KeyExists(record));
  EXPECT_FALSE(KeyExists(std::string(kUninstall) + "com.tolvara.subby"));
}

TEST_F(Lifecycle, UpgradeDowngradeAndRepairInPlace) {
  auto v1 = Package("Upgy", "com.tolvara.upgy", "upgy.exe", "1.0", "upgy-1.0.exe");
  // 0x21 is the read-only and archive attributes together.
  AddFile(v1, {"", "dropped.txt", "only in 1.0", 0x21});  // read-only
  AddFile(v1, {"", "shared.txt", "shared 1.0", 0x21});
  AddFile(v1, {"plugins", "old.dll", "old plugin"});
  auto v2 = Package("Upgy", "com.tolvara.upgy", "upgy.exe", "2.0", "upgy-2.0.exe");
  AddFile(v2, {"", "shared.txt", "shared 2.0"});
  AddFile(v2, {"", "added.txt", "new in 2.0"});
  const std::string p1 = Build(v1), p2 = Build(v2);
  const std::string parent = work + "\\Parent", folder = parent + "\\Upgy";
  ASSERT_EQ(Run(p1, "/S /D=" + folder), 0u);
  WriteFile(folder + "\\user.txt", "made by the user");

  // 2.0 goes where 1.0 is, without being told; another folder is refused while 1.0 is installed.
  EXPECT_EQ(Run(p2, "/S /D=" + work + "\\Elsewhere"), 1603u);
  EXPECT_FALSE(Exists(work + "\\Elsewhere"));
  ASSERT_EQ(Run(p2, "/S"), 0u);
  EXPECT_EQ(ReadFile(folder + "\\shared.txt"), "shared 2.0");
  EXPECT_EQ(ReadFile(folder + "\\added.txt"), "new in 2.0");
  // Files that 1.0 installed and 2.0 does not carry are removed, read-only ones included, and so
  // is the plugins folder once old.dll is gone; user.txt, which no package installed, stays.
  EXPECT_FALSE(Exists(folder + "\\dropped.txt"));
  EXPECT_FALSE(Exists(folder + "\\plugins"));
  EXPECT_EQ(ReadFile(folder + "\\user.txt"), "made by the user");
  // There is one entry only: the upgrade reuses the product's uninstall entry.
  EXPECT_EQ(EntriesNamed("Upgy"), 1);
  const std::string entry = std::string(kUninstall) + "com.tolvara.upgy";
  EXPECT_EQ(ReadLocalMachineString(entry, "DisplayVersion", ""), "2.0");
  const std::vector<std::string> folders = RecordList("upgy.exe", "CreatedFolders");
  EXPECT_NE(std::find(folders.begin(), folders.end(), parent), folders.end());  // made by 1.0, still recorded
  EXPECT_NE(std::find(folders.begin(), folders.end(), folder), folders.end());

  // Downgrade: refused with its code and nothing changed, unless asked for.
  const std::string log = work + "\\down.log";
  EXPECT_EQ(Run(p1, "/S /LOG=" + log), 1638u);
  EXPECT_NE(ReadFile(log).find("A newer version of Upgy is already installed."), std::string::npos);
  EXPECT_EQ(ReadFile(folder + "\\shared.txt"), "shared 2.0");
  EXPECT_EQ(ReadLocalMachineString(entry, "DisplayVersion", ""), "2.0");
  ASSERT_EQ(Run(p1, "/S /ALLOWDOWNGRADE"), 0u);
  EXPECT_EQ(ReadFile(folder + "\\dropped.txt"), "only in 1.0");
  EXPECT_FALSE(Exists(folder + "\\added.txt"));
  EXPECT_EQ(ReadLocalMachineString(entry, "DisplayVersion", ""), "1.0");
  // The same version again repairs: a deleted file comes back, read-only files are replaced.
  DeleteFileA((folder + "\\plugins\\old.dll").c_str());
  ASSERT_EQ(Run(p1, "/S"), 0u);
  EXPECT_EQ(ReadFile(folder + "\\plugins\\old.dll"), "old plugin");
  EXPECT_EQ(EntriesNamed("Upgy"), 1);

  // Uninstall: every folder the first install made goes once the user's file is gone too.
  EXPECT_EQ(Run(SetupExe(), "-ui upgy.exe /S"), 0u);
  // The uninstall leaves the user's file, so folder and parent still exist here.
  EXPECT_EQ(ReadFile(folder + "\\user.txt"), "made by the user");
  DeleteFileA((folder + "\\user.txt").c_str());
  // RemoveDirectoryA removes only empty folders, so parent disappearing proves the uninstall left
  // nothing but user.txt in either folder.
  RemoveDirectoryA(folder.c_str());
  RemoveDirectoryA(parent.c_str());
  EXPECT_FALSE(Exists(parent));
  EXPECT_FALSE(Exists(Programs() + "\\Tolvara\\Upgy"));
  EXPECT_EQ(EntriesNamed("Upgy"), 0);
}

TEST_F(Lifecycle, UninstallUpgradeKeepsFirstFoldersRecorded) {
  auto v1 = Package("Foldy", "com.tolvara.foldy", "foldy.exe", "1.0", "foldy-1.0.exe");
  auto v2 = Package("Foldy", "com.tolvara.foldy", "foldy.exe", "2.0", "foldy-2.0.exe");
  AddFile(v2, {"", "more.txt", "more"});
  const std::string p1 = Build(v1), p2 = Build(v2);
  // 1.0 creates three folders (Deep, Er, Foldy); only 1.0's record lists them, and the upgrade
  // must carry them over.
  const std::string parent = work + "\\Deep\\Er", folder = parent + "\\Foldy";
  ASSERT_EQ(Run(p1, "/S /D=" + folder), 0u);
  ASSERT_EQ(Run(p2, "/S"), 0u);
  EXPECT_EQ(Run(SetupExe(), "-ui foldy.exe /S"), 0u);
  EXPECT_FALSE(Exists(work + "\\Deep"));  // made by 1.0, removed after 2.0
  EXPECT_FALSE(Exists(Programs() + "\\Tolvara\\Foldy"));
}

TEST_F(Lifecycle, UninstallWithAFileInUseKeepsTheRecordUntilItCanFinish) {
  auto o = Package("Held", "com.tolvara.held", "held.exe", "1.0", "held.exe");
  AddFile(o, {"", "held.dat", "held open"});
  AddFile(o, {"", "free.txt", "free"});
  const std::string folder = work + "\\Held";
  ASSERT_EQ(Run(Build(o), "/S /D=" + folder), 0u);
  const std::string log = work + "\\held.log";
  {
    // Another process (this one) holds the file without letting it be deleted.
    HANDLE h = CreateFileA((folder + "\\held.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The uninstall runs while the handle is open, so it meets the held file; the handle is closed
    // straight after.
    const DWORD code = Run(SetupExe(), "-ui held.exe /S /LOG=" + log);
    CloseHandle(h);
    // An administrator's run schedules it for the restart; any other run says files are in use.
    EXPECT_TRUE(code == 3010u || code == 23u) << code;
  }
  EXPECT_NE(ReadFile(log).find("held.dat"), std::string::npos);
  EXPECT_FALSE(Exists(folder + "\\free.txt"));
  EXPECT_TRUE(Exists(folder + "\\held.dat"));
  // The record is narrowed to the one file left and the uninstall entry is kept, so the next run
  // has only held.dat to remove.
  EXPECT_EQ(RecordList("held.exe", "InstalledFiles"), std::vector<std::string>{folder + "\\held.dat"});
  EXPECT_TRUE(KeyExists(std::string(kUninstall) + "com.tolvara.held"));
  // Released, the next uninstall completes.
  EXPECT_EQ(Run(SetupExe(), "-ui held.exe /S"), 0u);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(KeyExists(std::string(kAppPaths) + "held.exe"));
  EXPECT_FALSE(KeyExists(std::string(kUninstall) + "com.tolvara.held"));
}

TEST_F(Lifecycle, TheSharedUninstallerNeverGoesBackwards) {
  const std::string original = ReadFile(SetupExe());
  auto newer = Package("Newer", "com.tolvara.newer", "newer.exe", "1.0", "newer.exe");
  // The Newer package is built on the copy whose file version NewerSetup raised.
  newer.stub = NewerSetup(work);
  const std::string pNewer = Build(newer);
  const std::string pOlder = Build(Package("Older", "com.tolvara.older", "older.exe", "1.0", "older.exe"));
  ASSERT_EQ(Run(pNewer, "/S /D=" + work + "\\Newer"), 0u);
  const std::uint64_t newest = VersionOf(Uninstaller());
  // Installing Newer put its raised uninstaller in the shared place.
  EXPECT_GT(newest, VersionOf(SetupExe()));
  ASSERT_EQ(Run(pOlder, "/S /D=" + work + "\\Older"), 0u);
  // Installing the older package must not replace the newer shared uninstaller.
  EXPECT_EQ(VersionOf(Uninstaller()), newest);
  // The newer uninstaller reads the older package's record.
  EXPECT_EQ(Run(Uninstaller(), "-ui older.exe /S"), 0u);
  EXPECT_EQ(Run(Uninstaller(), "-ui newer.exe /S"), 0u);
  EXPECT_FALSE(Exists(work + "\\Older"));
  // Put this build's uninstaller back for the tests after this one.
  WriteFile(Uninstaller(), original);
}

TEST_F(Lifecycle, AnUninstallerThatCannotBeWrittenFailsTheInstall) {
  // A folder where the uninstaller goes: nothing can be moved over it.
  const std::string aside = Uninstaller() + ".aside";
  MoveFileA(Uninstaller().c_str(), aside.c_str());
  CreateDirectoryA(Uninstaller().c_str(), nullptr);
  WriteFile(Uninstaller() + "\\keep.txt", "keep");
  const std::string folder = work + "\\Blocked";
  const DWORD code = Run(Build(Package("Blocked", "com.tolvara.blocked", "blocked.exe", "1.0", "blocked.exe")),
                         "/S /D=" + folder);
  // The uninstaller is restored right after the run and before any check, so later tests find it
  // in place whatever this one reports.
  RemoveTree(Uninstaller());
  MoveFileA(aside.c_str(), Uninstaller().c_str());
  EXPECT_EQ(code, 1603u);
  // The run ended with 1603 and left no record, no uninstall entry and no Start menu folder: a
  // failed write of the uninstaller undoes the whole install.
  EXPECT_FALSE(KeyExists(std::string(kAppPaths) + "blocked.exe"));
  EXPECT_FALSE(KeyExists(std::string(kUninstall) + "com.tolvara.blocked"));
  EXPECT_FALSE(Exists(Programs() + "\\Tolvara\\Blocked"));
}

TEST_F(Lifecycle, OneInstallationAtATime) {
  const std::string package = Build(Package("Lone", "com.tolvara.lone", "lone.exe", "1.0", "lone.exe"));
  const std::string folder = work + "\\Lone";
  {
    // The test holds the installation lock for the whole block, until Release below.
    HeldLock lock;
    EXPECT_EQ(Run(package, "/S /D=" + folder), 1618u);  // unattended: at once
    EXPECT_EQ(Run(SetupExe(), "-ui lone.exe /S"), 1618u);
    EXPECT_FALSE(Exists(folder));
    // The wizard waits in view and goes on once the lock is free.
    Process p(package, "");
    HWND waiting = p.WaitWindow([](HWND h) { return WindowText(h) == "Vantrel"; });
    ASSERT_NE(waiting, nullptr);
    EXPECT_NE(FindChild(waiting, "Static", "Another installation is in progress."), nullptr);
    // It is still running after a short wait once the waiting window has appeared: the wizard
    // waits instead of exiting with 1618.
    EXPECT_FALSE(p.Exited(300));
    lock.Release();
    HWND wizard = p.WaitWindow([](HWND h) { return WindowText(h) == "Lone Installer - Vantrel"; });
    ASSERT_NE(wizard, nullptr);
    // Closing the wizard asks for confirmation; answering Yes cancels, which ends the run with
    // 1602.
    PostMessageA(wizard, WM_CLOSE, 0, 0);
    HWND box = p.WaitMessageBox();
    ASSERT_NE(box, nullptr);
    PressMessageBoxButton(box, IDYES);
    EXPECT_EQ(p.ExitCode(), 1602u);
  }
  // Two started together: neither interleaves with the other.
  Process a(package, "/S /D=" + folder), b(package, "/S /D=" + folder);
  const DWORD ca = a.ExitCode(), cb = b.ExitCode();
  // Either one run went through and the other was refused at once with 1618, or both got 0 because
  // the second took the lock after the first had finished and ran as a repair of the same version.
  EXPECT_TRUE((ca == 0 && (cb == 0 || cb == 1618)) || (cb == 0 && ca == 1618)) << ca << " " << cb;
  EXPECT_EQ(Run(SetupExe(), "-ui lone.exe /S"), 0u);
  EXPECT_FALSE(Exists(folder));
}

TEST_F(Lifecycle, AnotherProfilesDesktopLinkIsRecognised) {
  const std::string package = Build(Package("Roamer", "com.tolvara.roamer", "roamer.exe", "1.0", "roamer.exe"));
  const std::string folder = work + "\\Roamer";
  ASSERT_EQ(Run(package, "/S /D=" + folder), 0u);
  // As if another administrator had installed it: the link lies on that profile's desktop.
  const std::string desktop = RemoveTrailingBackslash(GetDesktopFolder());
  const std::string mine = desktop + "\\Roamer.lnk";
  // This goes two levels up from the desktop: for C:\\Users\\me\\Desktop, profile is C:\\Users\\me
  // and profiles is C:\\Users.
  const std::string profile = desktop.substr(0, desktop.rfind('\\'));
  const std::string profiles = profile.substr(0, profile.rfind('\\'));
  const std::string other = profiles + "\\vantrel-other-admin\\Desktop";
  ASSERT_TRUE(ForceFolder(other));
  ASSERT_TRUE(MoveFileA(mine.c_str(), (other + "\\Roamer.lnk").c_str()));
  // The record still lists the link on this desktop; it is rewritten to point at the other
  // profile, as if the product had been installed from there.
  std::vector<std::string> files = RecordList("roamer.exe", "InstalledFiles");
  for (std::string& f : files)
    if (f == mine) f = other + "\\Roamer.lnk";
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteStrings(std::string(kAppPaths) + "roamer.exe", "InstalledFiles", files);
  EXPECT_EQ(Run(SetupExe(), "-ui roamer.exe /S"), 0u);
  EXPECT_FALSE(Exists(other + "\\Roamer.lnk"));
  EXPECT_FALSE(Exists(folder));
  RemoveTree(profiles + "\\vantrel-other-admin");
}

// Every exit code a run can end with, each from the situation that gives it.
TEST_F(Lifecycle, ExitCodes) {
  auto base = Package("Codes", "com.tolvara.codes", "codes.exe", "2.0", "codes.exe");
  AddFile(base, {"", "second.txt", "second"});
  const std::string package = Build(base);
  auto olderOptions = Package("Codes", "com.tolvara.codes", "codes.exe", "1.0", "codes-1.0.exe");
  const std::string older = Build(olderOptions);
  auto other = Package("Other Codes", "com.tolvara.other-codes", "codes.exe", "1.0", "other.exe");
  const std::string otherPackage = Build(other);
  auto secret = Package("Secret", "com.tolvara.secret", "secret.exe", "1.0", "secret.exe");
  secret.password = "tolvara";
  const std::string secretPackage = Build(secret);
  auto broken = Package("Broken Codes", "com.tolvara.broken-codes", "broken.exe", "1.0", "broken.exe");
  AddFile(broken, {"", "second.txt", "second"});
  const std::string brokenPackage = Build(broken);
  std::string damaged = ReadFile(brokenPackage);
  // Entry 1 is the first data file after the main program; one byte at its data start is
  // overwritten in a copy, which leaves brokenPackage itself unchanged.
  damaged[static_cast<std::size_t>(pack::ReadPackage(brokenPackage).entries[1].dataStart)] = 'X';
  WriteFile(work + "\\damaged.exe", damaged);
  // The main program is named "full" with no extension; this one package serves both the disk-full
  // case and the case of a folder that cannot hold it.
  auto full = Package("Full", "com.tolvara.full", "full", "1.0", "full.exe");
  const std::string fullPackage = Build(full);
  const std::string folder = work + "\\Codes";

  struct Case {
    const char* what;
    std::function<DWORD()> run;
    DWORD code;
  };
  // The cases run in order and build on each other: success installs 2.0 into folder, which later
  // cases need (the clash with the other product on codes.exe, the refused 1.0, the held
  // second.txt), and the last case finishes the uninstall that the restart case began.
  const Case cases[] = {
      {"success", [&] { return Run(package, "/S /D=" + folder); }, 0},
      {"no install data", [&] { return Run(SetupExe(), "/S"); }, 2},
      {"no uninstall record", [&] { return Run(SetupExe(), "-ui codes-none.exe /S"); }, 2},
      {"damaged package", [&] { return Run(work + "\\damaged.exe", "/S /D=" + work + "\\Damaged"); }, 20},
      {"missing password", [&] { return Run(secretPackage, "/S /D=" + work + "\\Secret"); }, 21},
      {"record of another product", [&] { return Run(otherPackage, "/S /D=" + work + "\\Other"); }, 22},
      {"disk full", [&] { return Run(fullPackage, "/S /D=Z:\\dev"); }, 112},
      {"fatal: a folder that cannot hold it", [&] { return Run(fullPackage, "/S /D=reltest"); }, 1603},
      {"another installation",
       [&] {
         // The lock lives inside the lambda, so it is held during the run and released when the
         // lambda returns.
         HeldLock lock;
         return Run(package, "/S /D=" + folder);
       },
       1618},
      {"a newer version is installed", [&] { return Run(older, "/S"); }, 1638},
      {"restart required (or files in use without the right to schedule)",
       [&] {
         HANDLE h = CreateFileA((folder + "\\second.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
         const DWORD code = Run(SetupExe(), "-ui codes.exe /S");
         CloseHandle(h);
         // Mapping kFilesInUse to kRestart lets the one expected code accept either outcome.
         return code == kFilesInUse ? kRestart : code;
       },
       kRestart},
      {"the rest after the restart", [&] { return Run(SetupExe(), "-ui codes.exe /S"); }, 0},
  };
  // EXPECT is used rather than ASSERT, so a wrong code is reported with the case's label and the
  // later cases still run.
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.code) << c.what;
  // Cancelled by the user (1602) is checked with the wizard in OneInstallationAtATime.
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(KeyExists(std::string(kAppPaths) + "codes.exe"));
  // The full package must have left no uninstall entry from either of its failing runs.
  EXPECT_FALSE(KeyExists(std::string(kUninstall) + "com.tolvara.full"));
  RemoveTree(work + "\\Damaged");
}

// The uninstall wizard says what it could not remove instead of reporting success.
TEST_F(Lifecycle, TheUninstallWizardNamesWhatIsLeft) {
  auto o = Package("Heldw", "com.tolvara.heldw", "heldw.exe", "1.0", "heldw.exe");
  AddFile(o, {"", "held.dat", "held open"});
  const std::string folder = work + "\\Heldw";
  ASSERT_EQ(Run(Build(o), "/S /D=" + folder), 0u);
  HANDLE h = CreateFileA((folder + "\\held.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Started without /S, so the uninstall wizard is shown and driven through its window.
  Process p(SetupExe(), "-ui heldw.exe");
  HWND wizard = p.WaitWindow([](HWND w) { return WindowText(w) == "Heldw Uninstaller - Vantrel"; });
  ASSERT_NE(wizard, nullptr);
  Click(FindChild(wizard, "Button", "&Next  >"));
  std::string shown;
  const bool named = WaitUntil([&] {
    for (HWND c : Descendants(wizard))
      if (WindowText(c).rfind("Heldw was not removed completely.", 0) == 0 && IsWindowVisible(c)) shown = WindowText(c);
    return !shown.empty();
  });
  // The handle is closed only after the message has been read, so the file stayed held for the
  // whole removal.
  CloseHandle(h);
  ASSERT_TRUE(named);
  EXPECT_NE(shown.find(folder + "\\held.dat"), std::string::npos) << shown;
  Click(FindChild(wizard, "Button", "&Finish"));
  const DWORD code = p.ExitCode();
  // As in the silent case, the held file ends the run with either the restart code or the
  // files-in-use code.
  EXPECT_TRUE(code == kRestart || code == kFilesInUse) << code;
  EXPECT_EQ(Run(SetupExe(), "-ui heldw.exe /S"), 0u);
  EXPECT_FALSE(Exists(folder));
}
