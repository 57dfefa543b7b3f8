// The post-install registration after a complete run, read back from Wine's registry and file
// system: the record's values, the uninstaller copy, the shortcuts and the Start Menu fallback.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "enginefixture.h"
#include "engine/installengine.h"
#include "engine/registration.h"
#include "linkread.h"
#include "support/folders.h"
#include "support/packagehandle.h"
#include "support/widetext.h"
#include "support/pathstr.h"

using namespace vantrel;
using namespace enginetest;

namespace {

// The fields a type does not use stay "" or 0, so a REG_SZ compares on its text alone and a
// REG_DWORD on its number alone.
struct Value {
  DWORD type;
  std::string text;
  DWORD number;
  bool operator==(const Value& o) const { return type == o.type && text == o.text && number == o.number; }
};
// Lets gtest print both sides of a failed map comparison.
std::ostream& operator<<(std::ostream& os, const Value& v) {
  return os << "{type " << v.type << ", \"" << v.text << "\", " << v.number << "}";
}
Value Sz(const std::string& s) { return {REG_SZ, s, 0}; }
Value Dword(DWORD n) { return {REG_DWORD, "", n}; }
Value MultiSz(const std::string& joined) { return {REG_MULTI_SZ, joined, 0}; }

// Every value of a key under its name exactly as stored.
std::map<std::string, Value> ValuesOf(const std::string& key) {
  std::map<std::string, Value> values;
  HKEY k = nullptr;
  // A key that cannot be opened yields an empty map, so the comparison then shows every expected
  // value as missing.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    char name[512];
    BYTE data[8192];
    // RegEnumValueA overwrites both lengths, so they are set afresh for each index.
    DWORD nameLen = sizeof name, dataLen = sizeof data, type = 0;
    // The walk stops at the first index that does not return success, normally the one past the
    // last value.
    if (RegEnumValueA(k, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS) break;
    Value v{type, "", 0};
    // The text is taken up to its first zero byte.
    if (type == REG_SZ) v.text = std::string(reinterpret_cast<char*>(data));
    // The number is read from the first four data bytes.
    if (type == REG_DWORD) v.number = *reinterpret_cast<DWORD*>(data);
    if (type == REG_MULTI_SZ) {  // the items joined by '|', which no path holds
      // Each item ends with a zero and an empty item closes the list: "a\0b\0\0" gives "a|b", and
      // an empty list gives "".
      for (const char* at = reinterpret_cast<char*>(data); *at; at += std::strlen(at) + 1)
        v.text += (v.text.empty() ? "" : "|") + std::string(at);
    }
    // After the call nameLen holds the name's length without its terminator; the default value has
    // no name and is stored under "".
    values[std::string(name, nameLen)] = v;
  }
  RegCloseKey(k);
  return values;
}

// The result has no trailing backslash, which is why callers append "\\vantrelui.exe" and "\\Start
// Menu".
std::string WindowsFolder() {
  char buf[MAX_PATH] = {};
  GetWindowsDirectoryA(buf, MAX_PATH);
  return buf;
}

// "" when Explorer's Shell Folders key has no Desktop value; the tests then expect neither a
// desktop link nor a Desktop record value.
std::string DesktopFolder() {
  return ReadRegistryString(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            "Desktop", "");
}

// folder must end with a backslash; only bare file names are returned, and a missing folder gives
// an empty list.
std::vector<std::string> LinksIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((folder + "*.lnk").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(d.cFileName);
  while (FindNextFileA(h, &d));
  FindClose(h);
  return names;
}

// TearDown removes the registration by the names read from the last built package; while names_ is
// still the empty trailer, RemoveRegistration does nothing.
class Registration : public ::testing::Test {
 protected:
  // Called once for the suite, before any engine is made.
  static void SetUpTestSuite() { TThread::InitMainThread(); }
  void TearDown() override { RemoveRegistration(names_); }

  // The application name holds ':', '?' and a trailing space, which the link names drop and the
  // descriptions trim: "Vantrel Reg: Test? " gives "Vantrel Reg Test .lnk" and "Vantrel Reg:
  // Test?". The two files add up to 3000 + 5000 = 8000 bytes.
  pack::BuildOptions Options(std::int64_t stubSize = 40000) {
    pack::BuildOptions o = BaseOptions(MakeStub(work_.path(), stubSize), work_.path() + "package.exe");
    o.appname = "Vantrel Reg: Test? ";
    o.publisher = "Tolvara Tests";
    o.startmenufolder = "\\Vantrel Tests\\Reg Test";
    o.files = {MemoryFile("", "tool.exe", TextBytes(3000, 1)), MemoryFile("", "readme.txt", TextBytes(5000, 2))};
    return o;
  }
  // Builds, changes the package when asked, remembers the names for the clean-up, and runs to the end.
  void Install(const pack::BuildOptions& o, const std::string& dest,
               const std::function<void(const std::string&)>& change = {}) {
    pack::BuildPackage(o);
    package_ = o.output.string();
    // change runs before the trailer is read, so names_ reflects the altered package.
    if (change) change(package_);
    names_ = ReadTrailer(package_);
    RemoveRegistration(names_);  // nothing left from an earlier run
    host_ = std::make_unique<FakeHost>(package_);
    engine_ = std::make_unique<tinstallengine>(*host_, true);
    const RunResult run = RunEngine(*engine_, *host_, dest);
    // A failed assertion here ends only Install; the calling test goes on to its own checks.
    ASSERT_TRUE(run.setup);
    ASSERT_TRUE(run.ended);
  }

  TempFolder work_;
  TempFolder dest_folder_;
  std::string package_;
  TInstallTrailer names_{};
  std::unique_ptr<FakeHost> host_;
  std::unique_ptr<tinstallengine> engine_;
};

// The parameter tells whether the destination is given with a trailing backslash.
class RecordValues : public Registration, public ::testing::WithParamInterface<bool> {};

TEST_P(RecordValues, ValuesWithExactNames) {
  const bool trailing = GetParam();
  const std::string dest = dest_folder_.path() + "Apps\\Tool" + (trailing ? "\\" : "");
  pack::BuildOptions o = Options();
  Install(o, dest);
  ASSERT_FALSE(engine_->Failed());
  ASSERT_EQ(host_->finished, 1);

  const std::string w = WindowsFolder();
  // Built without the trailing backslash, so the expected program path is the same for both
  // destination forms.
  const std::string p = dest_folder_.path() + "Apps\\Tool\\tool.exe";
  const std::string desktop = DesktopFolder();
  // Empty when no desktop folder is known, and then the Desktop value is expected to be "".
  const std::string k = desktop.empty() ? "" : AddTrailingBackslash(desktop) + "Vantrel Reg Test .lnk";
  const std::string uninstall = "\"" + w + "\\vantrelui.exe\" -ui \"tool.exe\"";
  // The record: the files written and the folders made, parents first (the destination's own
  // parent existed before); the Start Menu group and its folder were made as well.
  const std::string apps = dest_folder_.path() + "Apps";
  const std::string menu = StartMenuFolderFor(names_);
  // Cuts the menu folder at its last backslash: "...\\Vantrel Tests\\Reg Test\\" gives the group
  // "...\\Vantrel Tests".
  const std::string group = RemoveTrailingBackslash(menu).substr(0, RemoveTrailingBackslash(menu).rfind('\\'));
  // The files in package order, then the two Start Menu links, then the desktop link when there is
  // one.
  const std::string files = apps + "\\Tool\\tool.exe|" + apps + "\\Tool\\readme.txt|" + menu +
                            "Vantrel Reg Test .lnk|" + menu + "Uninstall Vantrel Reg Test.lnk" + (k.empty() ? "" : "|" + k);
  const std::string folders = apps + "|" + apps + "\\Tool|" + group + "|" + RemoveTrailingBackslash(menu);

  // The whole map is compared, so an extra value fails the test as surely as a missing or altered
  // one.
  EXPECT_EQ(ValuesOf("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tool.exe"),
            (std::map<std::string, Value>{{"", Sz(p)},
                                          {"Path", Sz(dest)},  // exactly as given
                                          {"Displayname", Sz("Vantrel Reg: Test? ")},
                                          {"Startpath", Sz("\\Vantrel Tests\\Reg Test")},
                                          {"Desktop", Sz(k)},
                                          {"ProductId", Sz("tolvara-tests.vantrel-reg-test")},
                                          {"Version", Sz("2.3")},
                                          {"InstalledFiles", MultiSz(files)},
                                          {"CreatedFolders", MultiSz(folders)},
                                          {"RecordFormat", Dword(2)}}));
  SYSTEMTIME now;
  GetLocalTime(&now);
  char today[16];
  // The local date as eight digits, year then month then day, as InstallDate is expected to be
  // written.
  std::snprintf(today, sizeof today, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  // Named by the product id, which the builder made from publisher and application name.
  EXPECT_EQ(ValuesOf("software\\microsoft\\windows\\currentversion\\uninstall\\tolvara-tests.vantrel-reg-test"),
            (std::map<std::string, Value>{{"DisplayName", Sz("Vantrel Reg: Test? ")},
                                          {"UninstallString", Sz(uninstall)},
                                          {"DisplayVersion", Sz("2.3")},
                                          {"DisplayIcon", Sz(p)},
                                          {"InstallLocation", Sz(dest)},
                                          {"EstimatedSize", Dword(8)},  // 8000 bytes
                                          {"NoModify", Dword(1)},
                                          {"NoRepair", Dword(1)},
                                          {"QuietUninstallString", Sz(uninstall + " /S")},
                                          {"Publisher", Sz("Tolvara Tests")},
                                          {"InstallDate", Sz(today)}}));
  // The last progress value reported is 100.
  EXPECT_EQ(host_->progress.back(), 100);
}

// The names make the two runs tell apart in the test output.
INSTANTIATE_TEST_SUITE_P(Destination, RecordValues, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithBackslash" : "WithoutBackslash"; });

class UninstallerCopy : public Registration, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(UninstallerCopy, IsExactlyTheStub) {
  const std::int64_t size = GetParam();
  // MakeStub pads the stub to exactly size bytes; the sizes are a multiple of 65536, not a
  // multiple, and one byte past 65536.
  pack::BuildOptions o = Options(size);
  // The stand-in stub has no version resource: it would not replace a versioned copy left by
  // another test's install.
  DeleteFileA(UninstallerPath().c_str());
  Install(o, dest_folder_.path() + "App");
  ASSERT_FALSE(engine_->Failed());
  const Bytes package = ReadAll(package_);
  const Bytes copy = ReadAll(UninstallerPath());
  // The copy is exactly as long as the stub, and equal to the package's first size bytes and to
  // the stub file.
  ASSERT_EQ(static_cast<std::int64_t>(copy.size()), size);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), package.begin()));
  EXPECT_EQ(copy, ReadAll(o.stub.string()));
}

INSTANTIATE_TEST_SUITE_P(StubSizes, UninstallerCopy, ::testing::Values(131072, 200000, 65536 + 1));

class Shortcuts : public Registration, public ::testing::WithParamInterface<int> {};

// The parameter is how many of the six docs files get a shortcut: 0, 2 or 6.
TEST_P(Shortcuts, StartMenuAndDesktopLinksReadBack) {
  const int extras = GetParam();
  pack::BuildOptions o = Options();
  // Captions lose ':' and '?' in the link file name but keep their spaces, as in " Help Topics
  // .lnk", while descriptions are trimmed, as in "Help: Topics?".
  const char* captions[] = {" Help: Topics? ", " Readme ", "C", "D", "E", "F"};
  for (int j = 0; j < 6; ++j) o.files.push_back(MemoryFile("docs", "f" + std::to_string(j) + ".txt", TextBytes(10, j)));
  for (int j = 0; j < extras; ++j) o.shortcuts.push_back({"docs\\f" + std::to_string(j) + ".txt", captions[j]});
  // The destination ends with a backslash, so targets are dest plus the relative name.
  const std::string dest = dest_folder_.path() + "Shortcut App\\";
  Install(o, dest);
  ASSERT_FALSE(engine_->Failed());

  const std::string menu = StartMenuFolderFor(names_);
  EXPECT_EQ(engine_->StartMenuFolder(), menu);
  // Besides the extra shortcuts, the menu holds the main program's link and the uninstaller's.
  EXPECT_EQ(LinksIn(menu).size(), static_cast<std::size_t>(extras + 2));
  // Every link's working folder is the destination without its trailing backslash.
  const std::string work = dest_folder_.path() + "Shortcut App";

  auto main = ReadShortcut(menu + "Vantrel Reg Test .lnk");
  ASSERT_TRUE(main.loaded);
  EXPECT_EQ(main.target, dest + "tool.exe");
  EXPECT_EQ(main.arguments, "");
  EXPECT_EQ(main.description, "Vantrel Reg: Test?");
  EXPECT_EQ(main.workingFolder, work);

  const char* files[] = {" Help Topics .lnk", " Readme .lnk", "C.lnk", "D.lnk", "E.lnk", "F.lnk"};
  const char* descriptions[] = {"Help: Topics?", "Readme", "C", "D", "E", "F"};
  for (int j = 0; j < extras; ++j) {
    auto link = ReadShortcut(menu + files[j]);
    ASSERT_TRUE(link.loaded) << files[j];
    EXPECT_EQ(link.target, dest + "docs\\f" + std::to_string(j) + ".txt");
    EXPECT_EQ(link.description, descriptions[j]);
    EXPECT_EQ(link.workingFolder, work);
  }

  auto un = ReadShortcut(menu + "Uninstall Vantrel Reg Test.lnk");
  ASSERT_TRUE(un.loaded);
  // The uninstall link runs the copied uninstaller with the main program's name, from the Windows
  // folder.
  EXPECT_EQ(un.target, UninstallerPath());
  EXPECT_EQ(un.arguments, "-ui \"tool.exe\"");
  EXPECT_EQ(un.description, "Uninstall Vantrel Reg: Test?");
  EXPECT_EQ(un.workingFolder, WindowsFolder());

  // The desktop link is checked only when a desktop folder is known.
  if (!DesktopFolder().empty()) {
    auto desk = ReadShortcut(AddTrailingBackslash(DesktopFolder()) + "Vantrel Reg Test .lnk");
    ASSERT_TRUE(desk.loaded);
    EXPECT_EQ(desk.target, dest + "tool.exe");
    EXPECT_EQ(desk.description, "Vantrel Reg: Test?");
    EXPECT_EQ(desk.workingFolder, work);
  }
}

INSTANTIATE_TEST_SUITE_P(Extras, Shortcuts, ::testing::Values(0, 2, 6));

// Removes a value of HKEY_LOCAL_MACHINE for the length of a test and puts it back.
class HiddenValue {
 public:
  HiddenValue(std::string key, std::string name) : key_(std::move(key)), name_(std::move(name)) {
    // A string of one control character marks an absent value, so the destructor writes back only
    // a value that existed.
    old_ = ReadLocalMachineString(key_, name_, "\x01");
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS) {
      RegDeleteValueA(k, name_.c_str());
      RegCloseKey(k);
    }
  }
  ~HiddenValue() {
    // The value is restored as a plain string.
    if (old_ != "\x01") RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(key_, name_, old_);
  }

 private:
  std::string key_, name_, old_;
};

// With Common Start Menu hidden, the engine places the menu under the Windows folder's Start
// Menu\Programs plus the package's Start Menu folder.
TEST_F(Registration, StartMenuFallsBackBelowTheWindowsFolder) {
  HiddenValue hidden("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common Start Menu");
  Install(Options(), dest_folder_.path() + "App");
  ASSERT_FALSE(engine_->Failed());
  const std::string menu = WindowsFolder() + "\\Start Menu\\Programs\\Vantrel Tests\\Reg Test\\";
  EXPECT_EQ(engine_->StartMenuFolder(), menu);
  EXPECT_TRUE(ReadShortcut(menu + "Vantrel Reg Test .lnk").loaded);
  // Runs before HiddenValue's destructor restores the value, so StartMenuFolderFor still resolves
  // to the fallback folder; TearDown would look in the restored one.
  RemoveRegistration(names_);  // while the fallback is still in force
  // RemoveDirectoryA removes only empty folders, so these go only when nothing else was put there.
  RemoveDirectoryA((WindowsFolder() + "\\Start Menu\\Programs").c_str());
  RemoveDirectoryA((WindowsFolder() + "\\Start Menu").c_str());
}

// Registry keys cannot be created below a volatile key unless they are volatile too, so the run
// fails at the uninstall key.
TEST_F(Registration, RegistryFailureEndsTheRunFailedWithTheNotice) {
  // Below a volatile key no lasting key can be made: the uninstall key cannot be created.
  const std::string parent = "software\\microsoft\\windows\\currentversion\\uninstall\\Vantrel Volatile";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  pack::BuildOptions o = Options();
  // The backslash in the application name puts its uninstall key below the volatile parent.
  o.appname = "Vantrel Volatile\\child";
  // A package without a product id (an older builder's) names its uninstall key by appname.
  Install(o, dest_folder_.path() + "App", [](const std::string& package) {
    const char none[4] = {};
    // Four zero bytes at a position counted back from the end of the package.
    WriteAt(package, static_cast<std::int64_t>(ReadAll(package).size()) - 5236 + 4456, none, sizeof none);
  });
  EXPECT_TRUE(engine_->Failed());
  // The completion notice still comes exactly once, and reports the failure.
  EXPECT_EQ(host_->finished, 1);
  EXPECT_TRUE(host_->failedAtFinish);
  // The values written before the failure were taken back with everything else of the run.
  EXPECT_FALSE(KeyExists(AppPathsKey(names_)));
  EXPECT_FALSE(KeyExists(UninstallKey(names_)));
  // Nothing the run changed was left unrestored.
  EXPECT_TRUE(engine_->NotRestored().empty());
  EXPECT_TRUE(LinksIn(StartMenuFolderFor(names_)).empty());
  // The volatile parent is removed only here, at the end of the test.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, parent);
}

}  // namespace

namespace {

// The source holds 1000 bytes while the stub is said to be 5000: CopyUninstaller returns false,
// and the target keeps the bytes that were read.
TEST(CopyUninstaller, EndsWhenAReadDeliversNothing) {
  TempFolder work;
  const std::string source = work.path() + "short.exe", target = work.path() + "copy.exe";
  const Bytes bytes = RandomBytes(1000, 4);
  WriteAt(source, 0, bytes.data(), bytes.size());
  std::vector<std::uint8_t> buffer(65537);
  TPackageHandle package;
  LargeFile out;
  ASSERT_TRUE(package.Open(ToWide(source)));
  // The stub would reach beyond the file's end: the copy stops instead of waiting for more bytes.
  EXPECT_FALSE(CopyUninstaller(package, buffer.data(), 5000, target, out));
  EXPECT_EQ(ReadAll(target), bytes);
  // out is left closed after the failed copy.
  EXPECT_TRUE(package.IsOpen());  // the run's handle stays for whatever reads come after
  EXPECT_FALSE(out.isOpen());
}

TEST(CopyUninstaller, NeverRunsWithoutTheReadBuffer) {
  TempFolder work;
  const std::string source = work.path() + "stub.exe", target = work.path() + "copy.exe";
  const Bytes bytes = RandomBytes(1000, 5);
  WriteAt(source, 0, bytes.data(), bytes.size());
  TPackageHandle package;
  LargeFile out;
  ASSERT_TRUE(package.Open(ToWide(source)));
  // Without a read buffer the copy returns false before any target file is made.
  EXPECT_FALSE(CopyUninstaller(package, nullptr, 1000, target, out));
  EXPECT_FALSE(Exists(target));
}

}  // namespace
