// Folder lookups, registry routines and folder creation against Wine's registry and disk.
#include <gtest/gtest.h>
#include <windows.h>

#include "support/folders.h"
#include "support/paths.h"
#include "support/safefolder.h"
#include "support/userlaunch.h"
#include "support/foldername.h"
#include <shlobj.h>
#include <vector>

using namespace vantrel;

namespace {

// Key read under both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER by the folder lookups. The tests
// hide or overwrite single values under it.
const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// Scratch key that the registry tests fill and then remove with DeleteRegistryTree, so later tests
// start without it.
const char kTestKey[] = "Software\\VantrelTest";

// Renames a registry value away for the length of a test, and puts it back.
class HiddenValue {
 public:
  // The value is read with a default that no real path is expected to equal, so saved_ tells an
  // absent value from one that is present but empty. Only a present value is deleted. For example,
  // if "Desktop" holds a path, saved_ keeps it and the value stays gone until the destructor runs.
  HiddenValue(HKEY root, const char* key, const char* value) : root_(root), key_(key), value_(value) {
    saved_ = ReadRegistryString(root, key, value, "\x01missing");
    if (saved_ != "\x01missing") {
      HKEY k;
      if (RegOpenKeyExA(root, key, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
        RegDeleteValueA(k, value);
        RegCloseKey(k);
      }
    }
  }
  // Writes the saved text back as a string only when the constructor found a value, so a value
  // that was absent stays absent.
  ~HiddenValue() {
    if (saved_ != "\x01missing") RegistryWriter(root_).WriteString(key_, value_, saved_);
  }

 private:
  HKEY root_;
  // saved_ holds either the earlier text or the marker default passed to ReadRegistryString.
  std::string key_, value_, saved_;
};

// GetTempPathA returns the folder with a trailing backslash, so the name is appended directly.
std::string Temp(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + name;
}

}  // namespace

// Each block hides one value only for its own scope, so every later block sees the registry as it
// was.
TEST(Folders, FallbacksWhenTheRegistryHasNoValue) {
  const std::string windows = GetWindowsFolder();
  ASSERT_FALSE(windows.empty());
  {
    HiddenValue hide(HKEY_LOCAL_MACHINE, kShellFolders, "Common Start Menu");
    // With the value gone, the lookup builds the path from the Windows folder and ends it with a
    // backslash.
    EXPECT_EQ(GetCommonStartMenuFolder(), windows + "\\Start Menu\\");
  }
  {
    HiddenValue hide(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
    // This fallback is a fixed drive path and is not derived from the Windows folder.
    EXPECT_EQ(GetProgramFilesFolder(), "c:\\Program Files");
  }
  {
    HiddenValue hide(HKEY_CURRENT_USER, kShellFolders, "Desktop");
    // The desktop lookup has no fallback and answers with empty text.
    EXPECT_EQ(GetDesktopFolder(), "");
  }
  {
    // keep saves the real value, so the overwrite on the next line is undone when the block ends.
    HiddenValue keep(HKEY_LOCAL_MACHINE, kShellFolders, "Common Start Menu");  // restored afterwards
    RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(kShellFolders, "Common Start Menu", "X:\\Menu");
    EXPECT_EQ(GetCommonStartMenuFolder(), "X:\\Menu");  // as stored, no backslash added
  }
}

// Covers the reader's rules: value names match without regard to case, an empty name reads the
// key's default value, a missing key or value yields the caller's default, and a value of another
// type yields empty text.
TEST(Registry, ReadsDefaultsAndOtherTypesAsEmpty) {
  RegistryWriter w(HKEY_LOCAL_MACHINE);
  w.WriteString(kTestKey, "", "default text");
  w.WriteString(kTestKey, "Name", "value");
  w.WriteString(kTestKey, "Empty", "");
  w.WriteDword(kTestKey, "Number", 7);
  EXPECT_EQ(ReadLocalMachineString(kTestKey, "", "x"), "default text");
  EXPECT_EQ(ReadLocalMachineString(kTestKey, "name", "x"), "value");  // names ignore case
  EXPECT_EQ(ReadLocalMachineString(kTestKey, "Empty", "x"), "");      // present but empty is not the default
  EXPECT_EQ(ReadLocalMachineString(kTestKey, "Missing", "x"), "x");
  EXPECT_EQ(ReadLocalMachineString("Software\\NoSuchVantrelKey", "Name", "d"), "d");
  // A value of another type never stops the program: it reads as empty.
  EXPECT_EQ(ReadLocalMachineString(kTestKey, "Number", "x"), "");
  // WriteStrings stores a list of strings, which the single-string reader treats as a value of
  // another type.
  w.WriteStrings(kTestKey, "List", {"a", "", "b c"});
  EXPECT_EQ(ReadLocalMachineString(kTestKey, "List", "x"), "");
  // Both flags start opposite to what the next call should set. The Missing read below follows a
  // call that left both true and expects both false, so every call must set both flags itself.
  bool present = false, wrongType = true;
  EXPECT_EQ(ReadRegistryStrings(HKEY_LOCAL_MACHINE, kTestKey, "List", present, wrongType),
            (std::vector<std::string>{"a", "b c"}));  // an empty item would end the list: left out
  EXPECT_TRUE(present);
  EXPECT_FALSE(wrongType);
  // A DWORD value counts as present but of the wrong type, and yields no list.
  EXPECT_TRUE(ReadRegistryStrings(HKEY_LOCAL_MACHINE, kTestKey, "Number", present, wrongType).empty());
  EXPECT_TRUE(present);
  EXPECT_TRUE(wrongType);
  EXPECT_TRUE(ReadRegistryStrings(HKEY_LOCAL_MACHINE, kTestKey, "Missing", present, wrongType).empty());
  EXPECT_FALSE(present);
  EXPECT_FALSE(wrongType);
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, kTestKey);
}

// Builds three levels below the scratch key, plus a sibling key whose name starts with the same
// text.
TEST(Registry, DeleteTreeRemovesEveryLevelAndNothingElse) {
  RegistryWriter w(HKEY_LOCAL_MACHINE);
  w.WriteString(std::string(kTestKey) + "\\A\\B\\C", "v", "1");
  w.WriteString(std::string(kTestKey) + "\\A\\B2", "v", "2");
  w.WriteString(std::string(kTestKey) + "\\D", "v", "3");
  // Because the sibling's name begins with kTestKey's text, a deletion that matched by prefix
  // would remove it too.
  w.WriteString("Software\\VantrelTestSibling", "v", "keep");
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, kTestKey);
  HKEY k;
  // Opening must fail, which shows the key itself is gone and not only its subkeys.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(ReadLocalMachineString("Software\\VantrelTestSibling", "v", ""), "keep");
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, "Software\\NoSuchVantrelKey");  // nothing to do
  // A path with an empty last name names its parent: it must never be deleted through it.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, "Software\\VantrelTestSibling\\");
  // An empty path names the root itself. The sibling read below shows that nothing under Software
  // was removed.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, "");
  EXPECT_EQ(ReadLocalMachineString("Software\\VantrelTestSibling", "v", ""), "keep");
  // Removes the sibling so that the next run starts clean.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, "Software\\VantrelTestSibling");
}

TEST(Paths, ForceFolderCreatesTheWholeChain) {
  const std::string root = Temp("vantrel_force");
  // Removes the chain deepest first, because RemoveDirectoryA only removes empty folders.
  // ForceFolder then starts from nothing.
  RemoveDirectoryA((root + "\\X\\Y\\Z").c_str());
  RemoveDirectoryA((root + "\\X\\Y").c_str());
  RemoveDirectoryA((root + "\\X").c_str());
  RemoveDirectoryA(root.c_str());
  // A trailing backslash is accepted, and every missing level is created.
  EXPECT_TRUE(ForceFolder(root + "\\X\\Y\\Z\\"));
  EXPECT_TRUE(DirectoryExists(root + "\\X\\Y\\Z"));
  EXPECT_TRUE(ForceFolder(root + "\\X\\Y\\Z\\"));  // again: already there
  EXPECT_FALSE(ForceFolder(""));
  // A bare drive name already exists and counts as success.
  EXPECT_TRUE(ForceFolder("C:"));
  EXPECT_EQ(GetLastError(), 0u);
  // A file in the way cannot become a folder.
  const std::string file = root + "\\file";
  // CREATE_ALWAYS leaves an empty file at this path, so the path cannot be used as a folder.
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);
  // ForceFolder must fail here rather than replace the file. The FileExists check below shows the
  // file is still there.
  EXPECT_FALSE(ForceFolder(file + "\\sub"));
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(RealFileExists(file));
  // Both checks refuse a folder: only files count.
  EXPECT_FALSE(RealFileExists(root));  // a folder is not a file
  EXPECT_FALSE(FileExists(root));
  DeleteFileA(file.c_str());
}

TEST(SafeFolder, SystemAndUserFoldersAreProtected) {
  char system[MAX_PATH];
  GetSystemDirectoryA(system, MAX_PATH);
  const std::string programs = GetProgramFilesFolder();
  const std::string windows = GetWindowsFolder();
  char shortPrograms[MAX_PATH] = {};
  // The short spelling forces the guard to compare folders by what they are, not by their text.
  GetShortPathNameA(programs.c_str(), shortPrograms, MAX_PATH);
  std::string upper = windows;
  // An upper-case copy of the Windows folder shows that letter case does not get around the check.
  CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));
  char profile[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, CSIDL_PROFILE, nullptr, 0, profile);
  // Cuts the last name off the user's profile path, giving the folder that holds the profiles.
  const std::string profiles = std::string(profile).substr(0, std::string(profile).rfind('\\'));
  // Every entry must be refused: drive roots, network shares, system and program folders in
  // several spellings, the user's folders, and paths using wildcards, device prefixes, relative
  // forms, dot-dot, or a trailing dot or space.
  const std::vector<std::string> refused = {
      "C:\\", "C:", "c:\\\\", "\\\\server\\share",
      windows, windows + "\\", upper, system, windows + "\\Fonts", std::string(system) + "\\drivers",
      windows + "\\NoSuchFolder\\Below",  // everything below the Windows folder
      programs, programs + "\\", shortPrograms, programs + "\\Common Files",
      GetDesktopFolder(), profile, profiles, std::string(profile) + "\\Documents", std::string(profile) + "\\AppData",
      "C:\\ProgramData",
      // spellings that would steer around the comparison
      "C:\\Program Files\\*", "C:\\Program File?", "\\\\?\\C:\\Program Files\\Common Files", "reltest", "C:reltest",
      "C:\\a\\..\\..\\victim", programs + ".", programs + " ",
  };
  TFolderGuard guard;
  // Streaming the path names the entry that was wrongly accepted.
  for (const std::string& p : refused) EXPECT_FALSE(guard.Check(p).ok()) << p;
  EXPECT_FALSE(GetDesktopFolder().empty());
  // A program's own folder below Program Files is allowed, unlike Program Files itself and its
  // Common Files.
  EXPECT_FALSE(IsProtectedFolder(programs + "\\Pelwick"));
  EXPECT_FALSE(IsProtectedFolder("C:\\Tools\\Pelwick"));
  EXPECT_FALSE(IsProtectedFolder(std::string(profile) + "\\Documents\\My Game"));
  // The check hands back the long spelling of what exists.
  const TFolderCheck below = guard.Check(std::string(shortPrograms) + "\\Pelwick\\");
  ASSERT_TRUE(below.ok());
  // Both sides are lower-cased, so only the spelling of the names is compared and not their letter
  // case.
  EXPECT_EQ(LowerAscii(below.folder), LowerAscii(programs + "\\Pelwick"));
}

TEST(SafeFolder, BelowAndSameByIdentity) {
  TFolderGuard guard;
  const std::string programs = GetProgramFilesFolder();
  char shortPrograms[MAX_PATH] = {};
  GetShortPathNameA(programs.c_str(), shortPrograms, MAX_PATH);
  // Same compares identity: the short and long spellings name one folder.
  EXPECT_TRUE(guard.Same(programs, shortPrograms));
  EXPECT_TRUE(guard.IsBelow(std::string(shortPrograms) + "\\New\\Deeper", programs));
  // A folder is not below itself.
  EXPECT_FALSE(guard.IsBelow(programs, programs));
  // programs + " x" shares the leading text but is a different folder.
  EXPECT_FALSE(guard.IsBelow(programs + " x\\a", programs));  // a longer name is no child
  const std::string menu = guard.CommonPrograms();
  EXPECT_TRUE(guard.IsBelow(menu + "\\Tolvara\\Pelwick", menu));
  // The dot-dot parts climb out of the menu, so the path is not below it even though its text
  // starts with it.
  EXPECT_FALSE(guard.IsBelow(menu + "\\..\\..\\victim", menu));
  // The guard refuses the start menu's Startup folder.
  EXPECT_FALSE(guard.Check(menu + "\\Startup").ok());  // shared by every program
}

namespace {

// Records which start the decision chose.
class FakeLaunch final : public vantrel::ILaunchPlatform {
 public:
  // Each Start method appends "kind:path;" to calls and returns its configured result, so a test
  // sees which starts were tried and in what order.
  FakeLaunch(bool elevated, bool plainWorks, bool desktopWorks)
      : elevated_(elevated), plainWorks_(plainWorks), desktopWorks_(desktopWorks) {}
  bool Elevated() override { return elevated_; }
  bool StartPlain(const std::string& path) override {
    calls += "plain:" + path + ";";
    return plainWorks_;
  }
  bool StartThroughDesktopShell(const std::string& path) override {
    calls += "desktop:" + path + ";";
    return desktopWorks_;
  }
  std::string calls;

 private:
  bool elevated_, plainWorks_, desktopWorks_;
};

}  // namespace

// Elevated, only the desktop user's shell may start it; a missing desktop shell never turns into a
// plain (elevated) start. Not elevated, the plain start.
TEST(UserLaunch, ElevatedStartsOnlyThroughTheDesktopShell) {
  using vantrel::TLaunch;
  // One row: the platform's three answers, the expected outcome and the exact call trace.
  struct Case {
    bool elevated, plainWorks, desktopWorks;
    TLaunch result;
    const char* calls;
  };
  // For example, in row {true, true, false} a plain start would work, yet the trace holds only the
  // desktop call and the outcome is NotAsDesktopUser. In the rows that are not elevated, the
  // desktop answer is never asked for.
  const Case cases[] = {
      {false, true, true, TLaunch::Started, "plain:p.exe;"},
      {false, false, true, TLaunch::Failed, "plain:p.exe;"},
      {true, true, true, TLaunch::Started, "desktop:p.exe;"},
      {true, true, false, TLaunch::NotAsDesktopUser, "desktop:p.exe;"},
  };
  for (const Case& c : cases) {
    FakeLaunch platform(c.elevated, c.plainWorks, c.desktopWorks);
    // The streamed flags identify the failing row.
    EXPECT_EQ(vantrel::RunProgramAsUser("p.exe", platform), c.result) << c.elevated << c.desktopWorks;
    EXPECT_EQ(platform.calls, c.calls);
  }
}

// The plain start reports a file the shell cannot open.
TEST(UserLaunch, PlainStartOfAMissingFileFails) {
  // Uses the real platform with a path under a folder that does not exist.
  EXPECT_FALSE(vantrel::SystemLaunchPlatform().StartPlain("C:\\vantrel-no-such-folder\\missing.exe"));
}
