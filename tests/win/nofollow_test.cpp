// Writing and removing without following links, the folder check by final paths, and the
// permissions of a folder the install makes. Links are made by another process (under Wine a Unix
// symbolic link, which Wine shows as a reparse point), and every canary must survive byte for byte.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/folders.h"
#include "support/nofollow.h"
#include "support/outputtree.h"
#include "support/safefolder.h"
#include "support/widetext.h"
#include "tests/support/winsupport.h"

using namespace vantrel;

namespace {

std::string TempPath() {
  char buf[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, buf);
  return CanonicalPath(buf);
}

void Write(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

std::string Read(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes(1 << 16, '\0');
  DWORD n = 0;
  ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
  bytes.resize(n);
  return bytes;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteThrough(HANDLE h, const std::string& bytes) {
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
}

// A work folder with a destination "dest" and, beside it, a canary folder holding level1.lvl, a
// subfolder with a file, and a canary file; links made into it are removed first at the end.
class NoFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';  // parameterised tests: "Test/Case"
    work = TempPath() + "\\vantrel_nofollow_" + name + "_" + std::to_string(GetCurrentProcessId());
    vantrel_test::RemoveTree(work);
    dest = work + "\\dest";
    canary = work + "\\canary";
    ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(dest.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(canary.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((canary + "\\sub").c_str(), nullptr));
    Write(canary + "\\level1.lvl", "canary level");
    Write(canary + "\\sub\\deep.txt", "canary deep");
    Write(work + "\\canary.txt", "canary file");
  }
  void TearDown() override {
    for (const std::string& l : links) vantrel_test::RemoveLink(l);
    SetFileAttributesA((work + "\\canary.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    vantrel_test::RemoveTree(work);
  }
  void Link(const std::string& at, const std::string& target) {
    ASSERT_TRUE(vantrel_test::MakeLink(at, target)) << at;
    links.push_back(at);
  }
  void ExpectCanariesIntact() {
    EXPECT_EQ(Read(canary + "\\level1.lvl"), "canary level");
    EXPECT_EQ(Read(canary + "\\sub\\deep.txt"), "canary deep");
    EXPECT_EQ(Read(work + "\\canary.txt"), "canary file");
  }

  std::string work, dest, canary;
  std::vector<std::string> links;
};

// ---- install ---------------------------------------------------------------------------------

TEST_F(NoFollow, OutputGoesIntoRealFoldersAndReplacesItsOwnFiles) {
  TOutputTree tree;
  ASSERT_EQ(tree.Open(dest + "\\new\\app"), TOutputResult::Ok);
  EXPECT_TRUE(SamePath(tree.DestinationFinal(), ToWide(dest + "\\new\\app")));
  ASSERT_EQ(tree.EnterFolder(dest + "\\new\\app\\data\\more\\"), TOutputResult::Ok);
  for (const char* content : {"first, longer content", "second"}) {
    THandle file;
    ASSERT_EQ(tree.CreateOutput("x.txt", file), TOutputResult::Ok);
    WriteThrough(file.get(), content);
  }
  EXPECT_EQ(Read(dest + "\\new\\app\\data\\more\\x.txt"), "second");
  // Up again, then down another way: the folders held are the ones on the way.
  ASSERT_EQ(tree.EnterFolder(dest + "\\new\\app"), TOutputResult::Ok);
  ASSERT_EQ(tree.EnterFolder(dest + "\\new\\app\\data\\other"), TOutputResult::Ok);
  THandle file;
  EXPECT_EQ(tree.CreateOutput("y.txt", file), TOutputResult::Ok);
  // Nothing outside the destination is entered.
  EXPECT_EQ(tree.EnterFolder(dest + "\\new\\elsewhere"), TOutputResult::Failed);
  EXPECT_EQ(tree.EnterFolder(dest + "\\new\\appendix"), TOutputResult::Failed);
}

TEST_F(NoFollow, HeldFoldersCannotBeRenamedAway) {
  TOutputTree tree;
  ASSERT_EQ(tree.Open(dest), TOutputResult::Ok);
  ASSERT_EQ(tree.EnterFolder(dest + "\\data"), TOutputResult::Ok);
  EXPECT_FALSE(MoveFileA((dest + "\\data").c_str(), (dest + "\\data.away").c_str()));
  EXPECT_FALSE(MoveFileA(dest.c_str(), (dest + ".away").c_str()));
  tree.Close();
  EXPECT_TRUE(MoveFileA((dest + "\\data").c_str(), (dest + "\\data.away").c_str()));
}

// Links planted in an existing destination before the install: none is written through.
TEST_F(NoFollow, PlantedLinksAreNeverWrittenThrough) {
  Link(dest + "\\data", canary);
  Link(dest + "\\level1.lvl", canary + "\\level1.lvl");
  Link(dest + "\\inwin", GetWindowsFolder());
  const std::string fonts = GetWindowsFolder() + "\\fonts";
  const bool fontsBefore = Exists(fonts);
  TOutputTree tree;
  ASSERT_EQ(tree.Open(dest), TOutputResult::Ok);
  EXPECT_EQ(tree.EnterFolder(dest + "\\data"), TOutputResult::Link);
  EXPECT_EQ(tree.EnterFolder(dest + "\\data\\sub"), TOutputResult::Link);
  EXPECT_EQ(tree.EnterFolder(dest + "\\inwin\\fonts"), TOutputResult::Link);
  ASSERT_EQ(tree.EnterFolder(dest), TOutputResult::Ok);
  THandle file;
  EXPECT_EQ(tree.CreateOutput("level1.lvl", file), TOutputResult::Link);
  EXPECT_FALSE(file);
  ExpectCanariesIntact();
  EXPECT_FALSE(Exists(canary + "\\data"));
  EXPECT_FALSE(Exists(canary + "\\sub\\sub"));
  EXPECT_EQ(Exists(fonts), fontsBefore);
}

// The new-only form, for a place the install counted on finding empty: whatever stands there (a
// file, a link, a link to nothing) is left exactly as it is, and nothing is made through a link.
TEST_F(NoFollow, NewOnlyOutputLeavesWhatStandsThereAlone) {
  Link(dest + "\\level1.lvl", canary + "\\level1.lvl");
  // A link to nothing: its target is removed once the link stands.
  Write(work + "\\made-through-link.dll", "");
  Link(dest + "\\dangling.dll", work + "\\made-through-link.dll");
  ASSERT_TRUE(DeleteFileA((work + "\\made-through-link.dll").c_str()));
  Write(dest + "\\theirs.txt", "theirs");
  TOutputTree tree;
  ASSERT_EQ(tree.Open(dest), TOutputResult::Ok);
  ASSERT_EQ(tree.EnterFolder(dest), TOutputResult::Ok);
  for (const char* name : {"level1.lvl", "dangling.dll", "theirs.txt"}) {
    THandle file;
    EXPECT_EQ(tree.CreateOutput(name, file, nullptr, true), TOutputResult::Taken) << name;
    EXPECT_FALSE(file);
  }
  EXPECT_EQ(Read(dest + "\\theirs.txt"), "theirs");
  EXPECT_FALSE(Exists(work + "\\made-through-link.dll"));
  ExpectCanariesIntact();
  THandle file;
  bool created = false;
  ASSERT_EQ(tree.CreateOutput("mine.txt", file, &created, true), TOutputResult::Ok);
  EXPECT_TRUE(created);
  WriteThrough(file.get(), "mine");
  file.reset();
  EXPECT_EQ(Read(dest + "\\mine.txt"), "mine");
}

TEST_F(NoFollow, DestinationThatIsALinkIsRefused) {
  Link(work + "\\linked", canary);
  TOutputTree tree;
  EXPECT_EQ(tree.Open(work + "\\linked"), TOutputResult::Link);
  EXPECT_FALSE(tree.IsOpen());
  ExpectCanariesIntact();
  // A link above the destination is the way the user chose; the final path says where it leads,
  // for the folder check to judge.
  ASSERT_EQ(tree.Open(work + "\\linked\\app"), TOutputResult::Ok);
  EXPECT_TRUE(SamePath(tree.DestinationFinal(), ToWide(canary + "\\app")));
}

// An installed file's name made a hard link to someone else's file: the output gets a new file.
TEST_F(NoFollow, HardLinkIsReplacedNotWrittenThrough) {
  ASSERT_TRUE(CreateHardLinkA((dest + "\\shared.dll").c_str(), (work + "\\canary.txt").c_str(), nullptr));
  TOutputTree tree;
  ASSERT_EQ(tree.Open(dest), TOutputResult::Ok);
  ASSERT_EQ(tree.EnterFolder(dest), TOutputResult::Ok);
  {
    THandle file;
    ASSERT_EQ(tree.CreateOutput("shared.dll", file), TOutputResult::Ok);
    WriteThrough(file.get(), "installed");
  }
  EXPECT_EQ(Read(dest + "\\shared.dll"), "installed");
  ExpectCanariesIntact();
}

TEST_F(NoFollow, ReadOnlyFileIsNotOpened) {
  Write(dest + "\\ro.txt", "kept");
  SetFileAttributesA((dest + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  TOutputTree tree;
  ASSERT_EQ(tree.Open(dest), TOutputResult::Ok);
  ASSERT_EQ(tree.EnterFolder(dest), TOutputResult::Ok);
  THandle file;
  EXPECT_EQ(tree.CreateOutput("ro.txt", file), TOutputResult::Failed);
  EXPECT_EQ(Read(dest + "\\ro.txt"), "kept");
  SetFileAttributesA((dest + "\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ---- uninstall -------------------------------------------------------------------------------

// An installation in dest: a.txt, data\level1.lvl, data\sub\b.txt, and the folders.
class Removal : public NoFollow {
 protected:
  void SetUp() override {
    NoFollow::SetUp();
    ASSERT_TRUE(CreateDirectoryA((dest + "\\data").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((dest + "\\data\\sub").c_str(), nullptr));
    Write(dest + "\\a.txt", "a");
    Write(dest + "\\data\\level1.lvl", "installed level");
    Write(dest + "\\data\\sub\\b.txt", "b");
  }
  // Removes the whole record as the uninstaller does: files, then folders deepest first.
  std::vector<TRemoveResult> RemoveAll() {
    const TRemovalRoot root = OpenRemovalRoot(dest);
    std::vector<TRemoveResult> results;
    for (const char* f : {"\\a.txt", "\\data\\level1.lvl", "\\data\\sub\\b.txt", "\\data\\sub\\deep.txt"})
      results.push_back(RemoveFileNoFollow(dest + f, root));
    for (const char* d : {"\\data\\sub", "\\data", ""}) results.push_back(RemoveFolderNoFollow(dest + d, root));
    return results;
  }
};

TEST_F(Removal, RemovesWhatIsThere) {
  Write(dest + "\\data\\sub\\deep.txt", "installed deep");
  SetFileAttributesA((dest + "\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  for (TRemoveResult r : RemoveAll()) EXPECT_EQ(r, TRemoveResult::Removed);
  EXPECT_FALSE(Exists(dest));
  // A second run finds everything gone.
  const TRemovalRoot root = OpenRemovalRoot(work);
  EXPECT_EQ(RemoveFileNoFollow(dest + "\\a.txt", root), TRemoveResult::Gone);
  EXPECT_EQ(RemoveFolderNoFollow(dest, root), TRemoveResult::Gone);
  ExpectCanariesIntact();
}

TEST_F(Removal, FolderThatStillHoldsOtherFilesStays) {
  Write(dest + "\\data\\user.sav", "user data");
  const std::vector<TRemoveResult> r = RemoveAll();
  EXPECT_EQ(r[4], TRemoveResult::Removed);  // data\sub
  EXPECT_EQ(r[5], TRemoveResult::Failed);   // data
  EXPECT_EQ(r[6], TRemoveResult::Failed);   // dest
  EXPECT_EQ(Read(dest + "\\data\\user.sav"), "user data");
}

// A folder of the installation replaced by a link after the install, to a canary folder and to a
// folder below the Windows folder: nothing below the link's target is removed, the link itself at
// most.
struct LinkedFolderCase {
  const char* name;
  bool intoWindows;
};

class LinkedFolder : public Removal, public ::testing::WithParamInterface<LinkedFolderCase> {};

TEST_P(LinkedFolder, OnlyTheLinkGoes) {
  std::string target = canary;
  if (GetParam().intoWindows) {
    // A canary folder of our own below the Windows folder, so that a fault deletes nothing of the system's.
    target = GetWindowsFolder() + "\\vantrel_canary_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((target + "\\sub").c_str(), nullptr));
    Write(target + "\\level1.lvl", "canary level");
    Write(target + "\\sub\\deep.txt", "canary deep");
  }
  vantrel_test::RemoveTree(dest + "\\data");
  Link(dest + "\\data", target);
  const std::vector<TRemoveResult> r = RemoveAll();
  EXPECT_EQ(r[0], TRemoveResult::Removed);
  EXPECT_EQ(r[1], TRemoveResult::RefusedLink);  // data\level1.lvl: the canary's
  EXPECT_EQ(r[2], TRemoveResult::Gone);         // data\sub\b.txt: nothing there
  EXPECT_EQ(r[3], TRemoveResult::RefusedLink);  // data\sub\deep.txt: the canary's
  EXPECT_EQ(r[4], TRemoveResult::RefusedLink);
  // Where links open as themselves the link goes; elsewhere it stays. Never its target.
  EXPECT_TRUE(r[5] == TRemoveResult::LinkRemoved || r[5] == TRemoveResult::RefusedLink);
  EXPECT_EQ(Read(target + "\\level1.lvl"), "canary level");
  EXPECT_EQ(Read(target + "\\sub\\deep.txt"), "canary deep");
  ExpectCanariesIntact();
  if (GetParam().intoWindows) {
    vantrel_test::RemoveLink(dest + "\\data");
    vantrel_test::RemoveTree(target);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, LinkedFolder,
                         ::testing::Values(LinkedFolderCase{"CanaryFolder", false},
                                           LinkedFolderCase{"BelowWindows", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Removal, InstallationFolderThatBecameALinkIsNoRoot) {
  const std::string moved = work + "\\moved";
  ASSERT_TRUE(MoveFileA(dest.c_str(), moved.c_str()));
  Link(dest, canary);
  const TRemovalRoot root = OpenRemovalRoot(dest);
  EXPECT_TRUE(root.final.empty());
  EXPECT_EQ(RemoveFileNoFollow(dest + "\\level1.lvl", root), TRemoveResult::Failed);
  EXPECT_EQ(RemoveFolderNoFollow(dest + "\\sub", root), TRemoveResult::Failed);
  ExpectCanariesIntact();
}

// A root learnt before the swap: the checks are made again at each removal.
TEST_F(Removal, SwapAfterTheRootWasOpenedIsCaught) {
  const TRemovalRoot root = OpenRemovalRoot(dest);
  ASSERT_FALSE(root.final.empty());
  ASSERT_TRUE(MoveFileA(dest.c_str(), (work + "\\moved").c_str()));
  Link(dest, canary);
  EXPECT_EQ(RemoveFileNoFollow(dest + "\\level1.lvl", root), TRemoveResult::RefusedLink);
  EXPECT_EQ(RemoveFolderNoFollow(dest + "\\sub", root), TRemoveResult::RefusedLink);
  const TRemoveResult self = RemoveFolderNoFollow(dest, root);
  EXPECT_TRUE(self == TRemoveResult::LinkRemoved || self == TRemoveResult::RefusedLink);
  ExpectCanariesIntact();
}

// An installed file replaced by a hard link to a canary (also a read-only one): only the name
// inside the installation may go; the canary keeps its content and its read-only attribute.
TEST_F(Removal, HardLinkLosesOnlyItsNameInside) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only canary" : "canary");
    const std::string installed = dest + "\\a.txt";
    DeleteFileA(installed.c_str());
    SetFileAttributesA((work + "\\canary.txt").c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(CreateHardLinkA(installed.c_str(), (work + "\\canary.txt").c_str(), nullptr));
    const TRemoveResult r = RemoveFileNoFollow(installed, OpenRemovalRoot(dest));
    if (readOnly)
      EXPECT_TRUE(r == TRemoveResult::Removed || r == TRemoveResult::Failed);
    else
      EXPECT_EQ(r, TRemoveResult::Removed);
    EXPECT_EQ(Exists(installed), r != TRemoveResult::Removed);
    const DWORD attributes = GetFileAttributesA((work + "\\canary.txt").c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
    SetFileAttributesA((work + "\\canary.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    ExpectCanariesIntact();
    DeleteFileA(installed.c_str());
  }
}

TEST_F(Removal, FileLinkPlantedAtAnInstalledName) {
  DeleteFileA((dest + "\\data\\level1.lvl").c_str());
  Link(dest + "\\data\\level1.lvl", canary + "\\level1.lvl");
  const TRemoveResult r = RemoveFileNoFollow(dest + "\\data\\level1.lvl", OpenRemovalRoot(dest));
  EXPECT_TRUE(r == TRemoveResult::LinkRemoved || r == TRemoveResult::RefusedLink);
  ExpectCanariesIntact();
}

// A folder removed whole (an older record) with a link inside: the link is never entered.
TEST_F(Removal, TreeRemovalNeverEntersALink) {
  Link(dest + "\\data\\linked", canary);
  Link(dest + "\\file.lnk", work + "\\canary.txt");
  const TRemoveResult r = RemoveTreeNoFollow(dest, OpenRemovalRoot(dest));
  ExpectCanariesIntact();
  EXPECT_FALSE(Exists(dest + "\\a.txt"));
  EXPECT_FALSE(Exists(dest + "\\data\\sub"));
  // Gone with its links where links open as themselves; kept with them where they cannot be.
  EXPECT_EQ(r == TRemoveResult::Removed, !Exists(dest));
  vantrel_test::RemoveLink(dest + "\\data\\linked");
  vantrel_test::RemoveLink(dest + "\\file.lnk");
  EXPECT_EQ(RemoveTreeNoFollow(dest, OpenRemovalRoot(dest)), TRemoveResult::Removed);
  EXPECT_FALSE(Exists(dest));
}

// ---- folder check ----------------------------------------------------------------------------

// A link inside an ordinary folder that leads into the Windows folder is no place to install to.
TEST_F(NoFollow, FolderCheckFollowsLinksToWhereTheyLead) {
  Link(work + "\\sys", GetWindowsFolder() + "\\system32");
  Link(work + "\\win", GetWindowsFolder());
  Link(work + "\\plain", canary);
  const TFolderGuard guard;
  EXPECT_EQ(guard.Check(work + "\\sys").verdict, TFolderVerdict::Protected);
  EXPECT_EQ(guard.Check(work + "\\sys\\drivers\\App").verdict, TFolderVerdict::Protected);
  EXPECT_EQ(guard.Check(work + "\\win\\App").verdict, TFolderVerdict::Protected);
  EXPECT_EQ(guard.Check(work + "\\win\\App\\Deeper").verdict, TFolderVerdict::Protected);
  EXPECT_EQ(guard.Check(work + "\\plain\\App").verdict, TFolderVerdict::Ok);
  EXPECT_EQ(guard.Check(work + "\\App").verdict, TFolderVerdict::Ok);
  EXPECT_TRUE(SamePath(ToWide(ResolvedPath(work + "\\win\\App")), ToWide(CanonicalPath(GetWindowsFolder()) + "\\App")));
}

// ---- permissions -----------------------------------------------------------------------------

bool GrantsWriteToOthers(PACL dacl) {
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    const PSID sid = &ace->SidStart;
    LPSTR text = nullptr;
    ConvertSidToStringSidA(sid, &text);
    const std::string s = text ? text : "";
    LocalFree(text);
    // Everyone, Users, Authenticated Users, Interactive.
    const bool others = s == "S-1-1-0" || s == "S-1-5-32-545" || s == "S-1-5-11" || s == "S-1-5-4";
    const ACCESS_MASK write = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                              FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    if (others && (ace->Mask & write)) return true;
  }
  return false;
}

std::string DaclText(PSECURITY_DESCRIPTOR sd) {
  LPSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                            nullptr))
    return {};
  const std::string s = text;
  LocalFree(text);
  return s;
}

TEST(OwnFolderSecurity, DescriptorIsProgramFilesLike) {
  const TOwnFolderSecurity own;
  ASSERT_NE(own.Attributes(), nullptr);
  const std::string text = DaclText(own.Attributes()->lpSecurityDescriptor);
  EXPECT_EQ(text, FromWide(kOwnFolderSddl));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(own.Attributes()->lpSecurityDescriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(own.Attributes()->lpSecurityDescriptor, &present, &dacl, &defaulted));
  EXPECT_FALSE(GrantsWriteToOthers(dacl));
}

// Read back from the folder made: what the system keeps of it. Wine keeps only Unix permission
// bits, so there the check is that no one but the owner and SYSTEM may write.
TEST_F(NoFollow, FolderMadeOutsideProgramFilesGetsOwnPermissions) {
  const TOwnFolderSecurity own;
  TOutputTree tree;
  ASSERT_EQ(tree.Open(work + "\\made\\app", own.Attributes()), TOutputResult::Ok);
  tree.Close();
  for (const char* folder : {"\\made", "\\made\\app"}) {
    SCOPED_TRACE(folder);
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA((work + folder).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(GrantsWriteToOthers(dacl)) << DaclText(sd);
    if (!vantrel_test::RunningOnWine()) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      GetSecurityDescriptorControl(sd, &control, &revision);
      EXPECT_TRUE(control & SE_DACL_PROTECTED);
      const std::string text = DaclText(sd);
      for (const char* ace : {"(A;OICI;FA;;;BA)", "(A;OICI;FA;;;SY)", "(A;OICI;0x1200a9;;;BU)"})
        EXPECT_NE(text.find(ace), std::string::npos) << text;
    }
    LocalFree(sd);
  }
  // A folder that existed keeps its own permissions.
  PSECURITY_DESCRIPTOR before = nullptr, after = nullptr;
  PACL dacl = nullptr;
  GetNamedSecurityInfoA(dest.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &before);
  ASSERT_EQ(tree.Open(dest, own.Attributes()), TOutputResult::Ok);
  GetNamedSecurityInfoA(dest.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &after);
  EXPECT_EQ(DaclText(before), DaclText(after));
  LocalFree(before);
  LocalFree(after);
}

TEST(ProgramFiles, FoldersBelowItInherit) {
  const std::string pf = GetProgramFilesFolder();
  EXPECT_TRUE(InProgramFiles(pf));
  EXPECT_TRUE(InProgramFiles(pf + "\\Maker\\Tool"));
  EXPECT_FALSE(InProgramFiles(pf + " Extra\\Tool"));
  EXPECT_FALSE(InProgramFiles("C:\\Games\\Tool"));
}

}  // namespace
