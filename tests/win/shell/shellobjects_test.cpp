// The item ID list routines against the real shell: paths, special folders, display names, the
// split into parent and item, shortcuts, icons, system probes, and the program's imports.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "shell/UPTShellUtils.h"
#include "support/shortcuts.h"
#include "tests/win/shell/testenv.h"

using namespace vantrel;
using vantrel_test::Lower;
using vantrel_test::PidlOf;
using vantrel_test::TempFolder;

namespace {

// A failed lookup is recorded as a non-fatal expectation and returns an empty PidlPtr, which the
// callers check.
PidlPtr Special(int code) {
  PidlPtr pidl;
  EXPECT_HRESULT_SUCCEEDED(GetSpecialFolderPidl(nullptr, code, pidl)) << code;
  return pidl;
}

// Relative list of name inside folder.
PidlPtr ParseIn(IShellFolder* folder, const wchar_t* name) {
  PidlPtr pidl;
  // ParseDisplayName takes a writable string, so the name is copied into a local wstring first.
  // The result is relative to folder.
  std::wstring w = name;
  ULONG eaten = 0;
  EXPECT_HRESULT_SUCCEEDED(folder->ParseDisplayName(nullptr, nullptr, &w[0], &eaten, pidl.put(), nullptr));
  return pidl;
}

// Walks the running program's PE image from the DOS header's e_lfanew to the NT headers, then to
// the import directory. It reads descriptors until one has Name 0 and lower-cases each DLL name,
// so only statically imported libraries appear.
std::set<std::string> StaticImports() {
  const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::set<std::string> names;
  for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d)
    names.insert(Lower(reinterpret_cast<const char*>(base + d->Name)));
  return names;
}

}  // namespace

TEST(ShellPaths, RoundTripOfFoldersMadeHere) {
  TempFolder temp("vantrel_shell_paths");
  const std::string sub = temp.Make("sub one");
  for (const std::string& path : {temp.path(), sub}) {
    PidlPtr pidl = PidlOf(path);
    ASSERT_TRUE(pidl);
    // A folder under the temp folder lies several levels below the desktop, so its list has more
    // than one item.
    EXPECT_GT(PidlItemCount(pidl.get()), 1);
    EXPECT_EQ(Lower(PidlToPath(pidl.get())), Lower(path));
  }
  PidlPtr missing;
  // A path that does not exist fails and leaves the output list empty.
  EXPECT_HRESULT_FAILED(PathToPidl(temp.path() + "\\not there", missing));
  EXPECT_FALSE(missing);

  // The same folder parsed twice is one object; its parent is another.
  PidlPtr again = PidlOf(sub);
  EXPECT_EQ(ComparePidls(PidlOf(sub).get(), again.get()), 0);
  EXPECT_NE(ComparePidls(PidlOf(temp.path()).get(), again.get()), 0);
}

TEST(ShellPaths, SpecialFolders) {
  // The desktop is the empty list with special folder number 0, and a null list gives the same
  // path as the desktop's list.
  PidlPtr desktop = Special(CSIDL_DESKTOP);
  ASSERT_TRUE(desktop);
  EXPECT_TRUE(PidlIsEmpty(desktop.get()));
  EXPECT_EQ(SpecialFolderOfPidl(desktop.get()), 0);
  EXPECT_EQ(PidlToPath(nullptr), PidlToPath(desktop.get()));
  EXPECT_EQ(SpecialFolderPath(nullptr, CSIDL_DESKTOP), PidlToPath(desktop.get()));

  PidlPtr computer = Special(CSIDL_DRIVES);
  ASSERT_TRUE(computer);
  // My Computer is one item directly below the desktop and has no file-system path.
  EXPECT_EQ(PidlItemCount(computer.get()), 1);
  EXPECT_EQ(SpecialFolderOfPidl(computer.get()), CSIDL_DRIVES);
  EXPECT_EQ(PidlToPath(computer.get()), "");  // not a file-system folder
  // The code is masked to its low 7 bits (the flag bits of CSIDL values are dropped).
  PidlPtr masked = Special(CSIDL_DRIVES | CSIDL_FLAG_CREATE);
  EXPECT_EQ(ComparePidls(masked.get(), computer.get()), 0);

  TempFolder temp("vantrel_shell_special");
  // An ordinary folder maps to kNoSpecialFolder. ValidateMyComputer must not throw with drive
  // validation off or on, and validation is turned back on for later tests.
  EXPECT_EQ(SpecialFolderOfPidl(PidlOf(temp.path()).get()), kNoSpecialFolder);
  EXPECT_NO_THROW(ValidateMyComputer());
  DisableDriveValidation();
  EXPECT_NO_THROW(ValidateMyComputer());
  EnableDriveValidation();
}

TEST(ShellNames, DisplayNames) {
  TempFolder temp("vantrel_shell_names");
  const std::string sub = temp.Make("Sub Folder");
  PidlPtr pidl = PidlOf(sub);
  EXPECT_EQ(PidlDisplayName(pidl.get()), "Sub Folder");
  EXPECT_EQ(Lower(FolderDisplayName(nullptr, pidl.get(), dnForParsing)), Lower(sub));
  // Kind 9 gives an empty string.
  EXPECT_EQ(FolderDisplayName(nullptr, pidl.get(), 9), "");

  // In the folder that holds it, by each kind.
  ComPtr<IShellFolder> parent;
  PidlPtr parentPidl, item;
  // SplitPidl yields the folder that holds the item, that folder's absolute list and the item as a
  // one-item relative list.
  ASSERT_HRESULT_SUCCEEDED(SplitPidl(pidl.get(), parent, parentPidl, item));
  EXPECT_EQ(FolderDisplayName(parent.get(), item.get(), dnInFolder), "Sub Folder");
  EXPECT_EQ(FolderDisplayName(parent.get(), item.get(), dnForEditing), "Sub Folder");
  EXPECT_EQ(Lower(FolderDisplayName(parent.get(), item.get(), dnForParsing)), Lower(sub));

  // One-item and empty lists are named by the desktop.
  const std::string computer = PidlDisplayName(Special(CSIDL_DRIVES).get());
  EXPECT_FALSE(computer.empty());
  EXPECT_EQ(computer, FolderDisplayName(nullptr, Special(CSIDL_DRIVES).get(), dnInFolder));
  EXPECT_FALSE(PidlDisplayName(Special(CSIDL_DESKTOP).get()).empty());
  // A null list is named the same as the desktop's empty list.
  EXPECT_EQ(PidlDisplayName(nullptr), PidlDisplayName(Special(CSIDL_DESKTOP).get()));
}

TEST(ShellSplit, ParentAndItem) {
  TempFolder temp("vantrel_shell_split");
  const std::string sub = temp.Make("leaf");
  ComPtr<IShellFolder> folder;
  PidlPtr parent, item;

  ASSERT_HRESULT_SUCCEEDED(SplitPidl(PidlOf(sub).get(), folder, parent, item));
  ASSERT_TRUE(folder);
  EXPECT_EQ(Lower(PidlToPath(parent.get())), Lower(temp.path()));
  EXPECT_EQ(PidlItemCount(item.get()), 1);
  EXPECT_EQ(FolderDisplayName(folder.get(), item.get(), dnNormal), "leaf");

  // One item: the desktop holds it and there is no parent list.
  PidlPtr computer = Special(CSIDL_DRIVES);
  ASSERT_HRESULT_SUCCEEDED(SplitPidl(computer.get(), folder, parent, item));
  EXPECT_FALSE(parent);
  EXPECT_EQ(ComparePidls(item.get(), computer.get()), 0);

  // The desktop splits as its folder on disk.
  ASSERT_HRESULT_SUCCEEDED(SplitPidl(Special(CSIDL_DESKTOP).get(), folder, parent, item));
  PidlPtr onDisk = ConcatPidls(parent.get(), item.get());
  EXPECT_EQ(Lower(PidlToPath(onDisk.get())), Lower(SpecialFolderPath(nullptr, CSIDL_DESKTOP)));

  // Failure leaves nothing behind: a file is no folder to bind.
  const std::string file = temp.path() + "\\file.txt";
  std::ofstream(file) << "x";
  PidlPtr inFile = ConcatPidls(PidlOf(file).get(), item.get());
  // folder, parent and item were filled by the calls above, so seeing them empty shows that the
  // failed split cleared all three.
  EXPECT_HRESULT_FAILED(SplitPidl(inFile.get(), folder, parent, item));
  EXPECT_FALSE(folder);
  EXPECT_FALSE(parent);
  EXPECT_FALSE(item);
  // PidlDisplayName raises ShellError for a list it cannot bind, instead of returning an empty
  // name.
  EXPECT_THROW(PidlDisplayName(inFile.get()), ShellError);

  ComPtr<IContextMenu> menu;
  EXPECT_HRESULT_SUCCEEDED(GetUIObjectOfPidl(PidlOf(sub).get(), IID_IContextMenu, menu.putVoid()));
  EXPECT_TRUE(menu);
  ComPtr<IDropTarget> drop;
  EXPECT_HRESULT_SUCCEEDED(DesktopDropTarget(drop));
  EXPECT_TRUE(drop);
}

TEST(ShellPidlList, ComparesThroughTheFolder) {
  TempFolder temp("vantrel_shell_list");
  for (const char* n : {"beta", "alpha", "gamma"}) temp.Make(n);
  ComPtr<IShellFolder> folder;
  ASSERT_HRESULT_SUCCEEDED(BindToFolder(PidlOf(temp.path()).get(), folder));
  TPTPidlList list;
  // With a shell folder set, the list orders and compares items through that folder. The adds in
  // order beta, alpha, gamma come out alphabetical, and a separately parsed "beta" is found at
  // index 1.
  list.SetShellFolder(folder.get());
  list.SetMalloc(GetShellMalloc());
  list.SetSorted(true);
  // release hands each parsed list to the container, which frees it through the shell allocator
  // given by SetMalloc.
  for (const wchar_t* n : {L"beta", L"alpha", L"gamma"}) list.Add(ParseIn(folder.get(), n).release());
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(FolderDisplayName(folder.get(), list.Pidls(i), dnNormal));
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  PidlPtr beta = ParseIn(folder.get(), L"beta");
  EXPECT_EQ(list.IndexOf(beta.get()), 1);
  PidlPtr other = ParseIn(folder.get(), L"beta");
  EXPECT_THROW(list.Add(other.get()), PidlListError);  // the default mode refuses equals
}

TEST(ShellShortcut, ReadsWhatWasWritten) {
  TempFolder temp("vantrel_shell_link");
  const std::string target = temp.path() + "\\target.txt";
  std::ofstream(target) << "x";
  const std::string work = temp.Make("work");
  const std::string link = temp.path() + "\\target.lnk";
  CreateShortcut(target, "-a -b", "The description", work, link);

  TLinkData data;
  data.noUI = true;
  // Passing true also asks for the item ID list, and with false idList stays empty. Every field
  // the writer set must read back, and validFields must equal kLinkAllFields.
  ASSERT_HRESULT_SUCCEEDED(ReadShortcut(link, data, true));
  EXPECT_EQ(Lower(data.path), Lower(target));
  EXPECT_EQ(data.arguments, "-a -b");
  EXPECT_EQ(data.description, "The description");
  EXPECT_EQ(Lower(data.workingFolder), Lower(work));
  EXPECT_EQ(data.validFields, kLinkAllFields);
  ASSERT_TRUE(data.idList);
  EXPECT_EQ(Lower(PidlToPath(data.idList.get())), Lower(target));
  EXPECT_EQ(Lower(data.findData.cFileName), "target.txt");

  TLinkData noList;
  noList.noUI = true;
  ASSERT_HRESULT_SUCCEEDED(ReadShortcut(link, noList, false));
  EXPECT_FALSE(noList.idList);

  TLinkData missing;
  missing.noUI = true;
  // A missing shortcut fails, leaving validFields 0 and path empty.
  EXPECT_HRESULT_FAILED(ReadShortcut(temp.path() + "\\none.lnk", missing, true));
  EXPECT_EQ(missing.validFields, 0);
  EXPECT_TRUE(missing.path.empty());
}

TEST(ShellIcons, SystemImageListAndOverlays) {
  using CountFn = int(WINAPI*)(HIMAGELIST);
  using SizeFn = BOOL(WINAPI*)(HIMAGELIST, int*, int*);
  // The two image list functions are fetched at run time from comctl32, which the program must not
  // import statically, as ShellLibraries checks.
  const SystemLibrary comctl = LoadSystemLibrary("comctl32.dll");
  const auto count = comctl.Proc<CountFn>("ImageList_GetImageCount");
  const auto size = comctl.Proc<SizeFn>("ImageList_GetIconSize");
  ASSERT_TRUE(count && size);

  const HIMAGELIST small = SystemImageList(ilSmall);
  const HIMAGELIST large = SystemImageList(ilLarge);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  int cx = 0, cy = 0;
  // Each system list's icon width must equal the matching system metric.
  size(small, &cx, &cy);
  EXPECT_EQ(cx, GetSystemMetrics(SM_CXSMICON));
  size(large, &cx, &cy);
  EXPECT_EQ(cx, GetSystemMetrics(SM_CXICON));

  // Overlays are expected exactly when running on NT with a ComCtlVersionMS value of at least
  // 0x40047.
  const bool wanted = IsWindowsNT() && ComCtlVersionMS() >= 0x40047;
  EXPECT_EQ(ShellOverlaysInstalled(), wanted);
  // The marks go in once, not with every request.
  const int before = count(small);
  SystemImageList(ilSmall);
  EXPECT_EQ(count(small), before);

  TempFolder temp("vantrel_shell_icons");
  // The folder's icon index must lie inside the small list, above 0 and below its count. A null
  // list gets the desktop's icon.
  const int folderIcon = PidlIconIndex(PidlOf(temp.path()).get(), SHGFI_SMALLICON);
  EXPECT_GT(folderIcon, 0);
  EXPECT_LT(folderIcon, count(small));
  EXPECT_EQ(PidlIconIndex(nullptr, SHGFI_SMALLICON), PidlIconIndex(Special(CSIDL_DESKTOP).get(), SHGFI_SMALLICON));
}

TEST(ShellProbes, VersionsTextAndDrives) {
  TFileVersion v;
  // kernel32 has a version resource with a nonzero major part. A text file and a missing file both
  // return false.
  EXPECT_TRUE(GetFileVersion(SystemFolderFile("kernel32.dll"), v));
  EXPECT_NE(v.ms, 0u);
  TempFolder temp("vantrel_shell_probe");
  const std::string plain = temp.path() + "\\plain.txt";
  std::ofstream(plain) << "no version here";
  TFileVersion none;
  EXPECT_FALSE(GetFileVersion(plain, none));
  EXPECT_FALSE(GetFileVersion(temp.path() + "\\missing.dll", none));
  EXPECT_NE(ComCtlVersionMS(), 0u);
  EXPECT_TRUE(IsWindowsNT());

  struct Case {
    const char* text;
    char c;
    const char* expected;
  } cases[] = {{"", '\\', ""}, {"C:\\", '\\', "C:\\"}, {"C:", '\\', "C:\\"}, {"a/b", '/', "a/b/"}, {"x", 'x', "x"}};
  for (const Case& c : cases) EXPECT_EQ(AppendCharIfMissing(c.text, c.c), c.expected) << c.text;
  // Shift-JIS: 0x95 0x5C is one character whose second byte looks like a backslash.
  const std::string kanji = "C:\\\x95\x5C";
  // With code page 932 the trailing byte of a double-byte character does not count as the
  // character, so a backslash is added. A lone 0x5C is a single-byte character and counts.
  EXPECT_EQ(AppendCharIfMissing(kanji, '\\', 932), kanji + "\\");
  EXPECT_EQ(AppendCharIfMissing("C:\\\x95\x5C\\", '\\', 932), "C:\\\x95\x5C\\");
  EXPECT_EQ(AppendCharIfMissing("\x5C", '\\', 932), "\x5C");

  // A local drive is no network connection, unless the network library is absent.
  const SystemLibrary net = LoadSystemLibrary("netapi32.dll");
  const bool present = net.Proc<FARPROC>("NetUseGetInfo") && net.Proc<FARPROC>("NetApiBufferFree");
  // For drive C the result is false when both netapi32 functions load and true when they do not.
  // After ShutdownShellUtils the library is loaded again on the next call, so the answer is the
  // same.
  EXPECT_EQ(IsNetDriveConnected('C'), !present);
  ShutdownShellUtils();
  EXPECT_EQ(IsNetDriveConnected('C'), !present);  // loaded again after shutdown
}

TEST(ShellLibraries, LoadedFromTheSystemFolderOnly) {
  // Whatever lies beside the program, the module comes from the system folder.
  const std::string sys = Lower(SystemFolderFile("version.dll"));
  // The module's file path must equal the system-folder path of the same name, and an unknown name
  // gives an empty handle.
  const SystemLibrary lib = LoadSystemLibrary("version.dll");
  ASSERT_TRUE(lib);
  char path[MAX_PATH];
  GetModuleFileNameA(lib.get(), path, MAX_PATH);
  EXPECT_EQ(Lower(path), sys);
  EXPECT_FALSE(LoadSystemLibrary("vantrel_no_such_library.dll"));

  const std::set<std::string> imports = StaticImports();
  // None of these four DLLs may appear in the static imports, and shell32 must appear once.
  for (const char* forbidden : {"comctl32.dll", "version.dll", "netapi32.dll", "mpr.dll"})
    EXPECT_EQ(imports.count(forbidden), 0u) << forbidden;
  EXPECT_EQ(imports.count("shell32.dll"), 1u);
}
