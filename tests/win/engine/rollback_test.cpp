// The journal of an install run, in-process: a run that fails part-way (a damaged block, a step
// that throws, a file held by another program) or is cancelled leaves the machine exactly as it
// was, for a first install and for an upgrade over an earlier version; a successful upgrade
// leaves no old copies; a file that stays held is staged for the restart; a journal left by a run
// that never ended is played backwards by the next one.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "enginefixture.h"
#include "engine/installengine.h"
#include "engine/installjournal.h"
#include "support/folders.h"
#include "support/pathstr.h"

using namespace vantrel;
using namespace enginetest;

namespace {

const char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Everything an installation touches: its files and folders (with their contents), its Start
// Menu folder, desktop shortcut, uninstaller and registry keys.
struct Snapshot {
  std::map<std::string, std::string> items;
  std::map<std::string, std::string> values;
  bool operator==(const Snapshot& o) const { return items == o.items && values == o.values; }
};

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string DesktopLink() { return AddTrailingBackslash(GetDesktopFolder()) + "Vantrel Engine Test.lnk"; }

// A line sink that also tells how many files the run has finished.
struct CountingLog : IInstallLog {
  void Line(const std::string& text) override {
    if (text.rfind("File ", 0) == 0 && text.find(": Extracted") != std::string::npos) ++extracted;
    lines.push_back(text);
  }
  int extracted = 0;
  std::vector<std::string> lines;
};

class Rollback : public PackageTest {
 protected:
  // Eight files of two blocks each (one in a subfolder); version 2 changes every one and adds one.
  void BuildVersion(int version) {
    pack::BuildOptions o = BaseOptions(stub_, package_);
    o.compression = pack::Compression::Store;
    o.version = version == 1 ? "1.0" : "2.0";
    for (int i = 1; i <= 8; ++i)
      o.files.push_back(MemoryFile(i == 3 ? "\\sub" : "", "f" + std::to_string(i) + ".bin",
                                   RandomBytes(65536 + 100 * i, static_cast<std::uint32_t>(version * 100 + i))));
    if (version == 2) o.files.push_back(MemoryFile("\\new", "added.txt", TextBytes(500, 7)));
    DeleteFileA(package_.c_str());
    pack::BuildPackage(o);
  }
  std::string File(int i) const { return dest_ + (i == 3 ? "sub\\" : "") + "f" + std::to_string(i) + ".bin"; }

  Snapshot Take() const {
    Snapshot s;
    s.items = vantrel_test::TreeContents(dest_);
    for (const auto& item : vantrel_test::TreeContents(StartMenuFolderFor(BaseTrailer()))) s.items.insert(item);
    for (const std::string& f : {DesktopLink(), UninstallerPath()})
      if (Exists(f)) s.items[f] = AsText(ReadAll(f));
    s.values = vantrel_test::RegistryContents(AppPathsKey(BaseTrailer()));
    for (const auto& v : vantrel_test::RegistryContents(UninstallKey(BaseTrailer()))) s.values.insert(v);
    return s;
  }

  // One run of the package; prepare may set up the host and engine before it starts.
  bool Run(const std::function<void(tinstallengine&, FakeHost&, CountingLog&)>& prepare = nullptr) {
    FakeHost host(package_);
    tinstallengine engine(host, true);
    engine.SetPaced(false);
    CountingLog log;
    engine.SetLog(log);
    if (prepare) prepare(engine, host, log);
    const RunResult run = RunEngine(engine, host, dest_);
    EXPECT_TRUE(run.setup && run.ended);
    EXPECT_EQ(host.finished, 1);
    failed_ = engine.Failed();
    cancelled_ = engine.Cancelled();
    inUse_ = engine.FilesInUse();
    notRestored_ = engine.NotRestored();
    pending_ = engine.PendingAtRestart();
    return run.ended && !engine.Failed() && !engine.Cancelled();
  }

  void TearDown() override {
    PackageTest::TearDown();
    DeleteFileA(DesktopLink().c_str());
  }

  bool failed_ = false, cancelled_ = false, inUse_ = false;
  std::vector<std::string> notRestored_, pending_;
};

struct Breakage {
  const char* name;
  // Sets the run up to break while the fifth file is written; returns a cleanup, if any.
  std::function<std::function<void()>(Rollback&, tinstallengine&, FakeHost&, CountingLog&)> arrange;
  bool cancelled;
  bool inUse;
  bool upgradeOnly;
};

class BrokenRun : public Rollback, public ::testing::WithParamInterface<Breakage> {
 public:
  using Rollback::File;
  std::string package() const { return package_; }
};

TEST_P(BrokenRun, LeavesTheMachineAsItWas) {
  const Breakage& b = GetParam();
  for (const bool upgrade : {false, true}) {
    if (b.upgradeOnly && !upgrade) continue;
    SCOPED_TRACE(upgrade ? "upgrade 1.0 -> 2.0" : "first install");
    RemoveRegistration(BaseTrailer());
    RemoveTree(dest_);
    if (upgrade) {
      BuildVersion(1);
      ASSERT_TRUE(Run());
    }
    const Snapshot before = Take();
    BuildVersion(2);
    std::function<void()> cleanup;
    Run([&](tinstallengine& e, FakeHost& h, CountingLog& l) { cleanup = b.arrange(*this, e, h, l); });
    if (cleanup) cleanup();
    EXPECT_TRUE(failed_ || cancelled_);
    EXPECT_EQ(cancelled_, b.cancelled);
    EXPECT_EQ(inUse_, b.inUse);
    EXPECT_TRUE(notRestored_.empty()) << notRestored_.front();
    const Snapshot after = Take();
    EXPECT_TRUE(after == before);
    for (const auto& item : after.items)
      if (!before.items.count(item.first)) ADD_FAILURE() << "left behind: " << item.first;
    for (const auto& item : before.items)
      if (!after.items.count(item.first)) ADD_FAILURE() << "gone: " << item.first;
    for (const auto& v : after.values)
      if (!before.values.count(v.first) || before.values.at(v.first) != v.second) ADD_FAILURE() << "changed: " << v.first;
    EXPECT_FALSE(KeyExists(AppPathsKey(BaseTrailer()) + "\\Journal"));
    if (!upgrade) {
      EXPECT_FALSE(Exists(dest_));
      EXPECT_FALSE(KeyExists(AppPathsKey(BaseTrailer())));
      EXPECT_FALSE(KeyExists(UninstallKey(BaseTrailer())));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Breakages, BrokenRun,
    ::testing::Values(
        Breakage{"DamagedBlockInTheFifthOfEightFiles",
                 [](Rollback& t, tinstallengine&, FakeHost&, CountingLog&) -> std::function<void()> {
                   // The mark of the fifth file's second block: its first block is written, then it fails.
                   BrokenRun& r = static_cast<BrokenRun&>(t);
                   const pack::PackageInfo info = pack::ReadPackage(r.package());
                   const auto blocks = WalkBlocks(ReadAll(r.package()), info.entries[4].dataStart);
                   const std::uint8_t bad = 'D';
                   WriteAt(r.package(), blocks[1].headerPos, &bad, 1);
                   return nullptr;
                 },
                 false, false, false},
        Breakage{"StepThatThrows",
                 [](Rollback&, tinstallengine&, FakeHost& h, CountingLog& l) -> std::function<void()> {
                   h.onProgress = [&l](int) {
                     if (l.extracted >= 4) throw std::runtime_error("the wizard's progress handler failed");
                   };
                   return nullptr;
                 },
                 false, false, false},
        Breakage{"CancelConfirmed",
                 [](Rollback&, tinstallengine& e, FakeHost& h, CountingLog& l) -> std::function<void()> {
                   h.onProgress = [&e, &l](int) {
                     if (l.extracted >= 4) e.Terminate();
                   };
                   return nullptr;
                 },
                 true, false, false},
        Breakage{"FileHeldOpenByAnotherProgram",
                 [](Rollback& t, tinstallengine&, FakeHost&, CountingLog&) -> std::function<void()> {
                   HANDLE h = CreateFileA(static_cast<BrokenRun&>(t).File(5).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
                   EXPECT_NE(h, INVALID_HANDLE_VALUE);
                   return [h] { CloseHandle(h); };
                 },
                 false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rollback, DamagedSolidGroupOnSeveralThreadsLeavesTheMachineAsItWas) {
  // Three solid groups written by several threads at once, the journal filled from all of them.
  for (const bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade ? "upgrade 1.0 -> 2.0" : "first install");
    RemoveRegistration(BaseTrailer());
    RemoveTree(dest_);
    auto build = [this](int version) {
      pack::BuildOptions o = BaseOptions(stub_, package_);
      o.compression = pack::Compression::Best;
      o.solidGroups = 3;
      o.version = version == 1 ? "1.0" : "2.0";
      for (int i = 1; i <= 12; ++i)
        o.files.push_back(MemoryFile(i % 2 ? "\\odd" : "", "s" + std::to_string(i) + ".txt",
                                     TextBytes(90000, static_cast<std::uint32_t>(version * 100 + i))));
      DeleteFileA(package_.c_str());
      return pack::BuildPackage(o).solidGroups;
    };
    if (upgrade) {
      build(1);
      ASSERT_TRUE(Run());
    }
    const Snapshot before = Take();
    ASSERT_GE(build(2), 2u);
    const pack::PackageInfo info = pack::ReadPackage(package_);
    // A byte inside the eleventh file's stream, in the last group.
    const std::int64_t at = info.entries[10].dataStart + 12 + 50;
    const std::uint8_t changed = static_cast<std::uint8_t>(ReadAll(package_)[static_cast<std::size_t>(at)] ^ 0x5A);
    WriteAt(package_, at, &changed, 1);
    EXPECT_FALSE(Run([](tinstallengine& e, FakeHost&, CountingLog&) { e.SetThreadLimit(64); }));
    EXPECT_TRUE(failed_);
    EXPECT_TRUE(notRestored_.empty());
    EXPECT_TRUE(Take() == before);
    EXPECT_FALSE(KeyExists(AppPathsKey(BaseTrailer()) + "\\Journal"));
    if (!upgrade) {
      EXPECT_FALSE(Exists(dest_));
    }
  }
}

// A first install counts on making every file new, as the listing of its folders showed nothing.
// Another program makes two of its files while it runs: a plain file, kept aside and back in place
// after the rollback, and a link to a canary, never written through nor moved; the run fails at
// the link and leaves nothing of its own.
TEST_F(Rollback, FilesMadeByAnotherProgramDuringAFirstInstallAreNeitherLostNorFollowed) {
  RemoveRegistration(BaseTrailer());
  RemoveTree(dest_);
  BuildVersion(1);
  const std::string canary = work_.path() + "canary.txt";
  WriteAt(canary, 0, "canary", 6);
  bool planted = false;
  EXPECT_FALSE(Run([&](tinstallengine&, FakeHost& h, CountingLog&) {
    h.onProgress = [&](int) {
      if (planted) return;  // during the first file, with the destination made and listed
      planted = true;
      WriteAt(File(6), 0, "theirs", 6);
      EXPECT_TRUE(vantrel_test::MakeLink(File(7), canary));
    };
  }));
  EXPECT_TRUE(planted);
  EXPECT_TRUE(failed_);
  EXPECT_FALSE(cancelled_);
  EXPECT_TRUE(notRestored_.empty()) << notRestored_.front();
  EXPECT_EQ(AsText(ReadAll(File(6))), "theirs");
  EXPECT_EQ(AsText(ReadAll(canary)), "canary");
  const auto items = vantrel_test::TreeContents(dest_);
  vantrel_test::RemoveLink(File(7));
  for (const auto& item : items) {
    const std::string name = item.first.substr(item.first.rfind('\\') + 1);
    EXPECT_TRUE(name == "f6.bin" || name == "f7.bin") << "left behind: " << item.first;
  }
  EXPECT_FALSE(KeyExists(AppPathsKey(BaseTrailer()) + "\\Journal"));
}

TEST_F(Rollback, SuccessfulUpgradeKeepsNoOldCopiesAndNoJournal) {
  BuildVersion(1);
  ASSERT_TRUE(Run());
  BuildVersion(2);
  ASSERT_TRUE(Run());
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(ReadAll(File(i)), RandomBytes(65536 + 100 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(200 + i)));
  EXPECT_EQ(ReadAll(dest_ + "new\\added.txt"), TextBytes(500, 7));
  const auto items = vantrel_test::TreeContents(dest_);
  for (const auto& item : items) EXPECT_EQ(item.first.find("~vantrel"), std::string::npos) << item.first;
  EXPECT_EQ(items.size(), 11u);  // eight files, sub, new and added.txt
  EXPECT_FALSE(KeyExists(AppPathsKey(BaseTrailer()) + "\\Journal"));
  EXPECT_EQ(ReadLocalMachineString(UninstallKey(BaseTrailer()), "DisplayVersion", ""), "2.0");
}

TEST_F(Rollback, FileThatStaysHeldIsStagedForTheRestart) {
  BuildVersion(1);
  ASSERT_TRUE(Run());
  BuildVersion(2);
  HKEY sm;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_ALL_ACCESS, &sm), ERROR_SUCCESS);
  RegDeleteValueA(sm, "PendingFileRenameOperations");
  HANDLE held = CreateFileA(File(5).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const bool ok = Run([](tinstallengine& e, FakeHost&, CountingLog&) { e.SetStageLockedFiles(true); });
  CloseHandle(held);
  EXPECT_TRUE(ok);
  ASSERT_EQ(pending_, std::vector<std::string>{File(5)});
  // The old copy is still in place; the new one waits beside it, named in the rename list.
  EXPECT_EQ(ReadAll(File(5)), RandomBytes(65536 + 500, 105));
  char list[4096] = {};
  DWORD size = sizeof list - 2;
  ASSERT_EQ(RegQueryValueExA(sm, "PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(list), &size),
            ERROR_SUCCESS);
  const std::string source = list + 4;  // "\??\" first
  EXPECT_EQ(source.rfind(File(5) + ".~vantrel-", 0), 0u) << source;
  EXPECT_EQ(ReadAll(source), RandomBytes(65536 + 500, 205));
  bool present = false, wrong = false;
  EXPECT_EQ(ReadRegistryStrings(HKEY_LOCAL_MACHINE, AppPathsKey(BaseTrailer()), "PendingAtRestart", present, wrong).size(), 1u);
  RegDeleteValueA(sm, "PendingFileRenameOperations");
  RegCloseKey(sm);
  DeleteFileA(source.c_str());
}

TEST_F(Rollback, JournalOfARunThatNeverEndedIsPlayedBackwardsByTheNext) {
  const std::string key = AppPathsKey(BaseTrailer());
  const std::string other = UninstallKey(BaseTrailer());
  {
    // A run that made a folder, a file, a value, and replaced a file, and then ended without its
    // rollback: the process was killed.
    CreateDirectoryA(dest_.c_str(), nullptr);
    WriteAt(dest_ + "old.txt", 0, "old", 3);
    TInstallJournal j(key, dest_);
    j.FoldersCreating({dest_ + "sub"});
    CreateDirectoryA((dest_ + "sub").c_str(), nullptr);
    ASSERT_EQ(j.PrepareFile(dest_ + "sub\\new.txt"), TPrepared::Ready);
    WriteAt(dest_ + "sub\\new.txt", 0, "new", 3);
    ASSERT_EQ(j.PrepareFile(dest_ + "old.txt"), TPrepared::Ready);
    WriteAt(dest_ + "old.txt", 0, "replaced", 8);
    j.BeforeValue(HKEY_LOCAL_MACHINE, other, "DisplayName");
    RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(other, "DisplayName", "half");
  }
  ASSERT_TRUE(KeyExists(key + "\\Journal"));
  TRollbackResult result;
  ASSERT_TRUE(TInstallJournal::Recover(key, result));
  EXPECT_TRUE(result.complete());
  EXPECT_EQ(ReadAll(dest_ + "old.txt"), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(Exists(dest_ + "sub"));
  EXPECT_FALSE(KeyExists(other));
  EXPECT_FALSE(KeyExists(key));  // the journal made the product key, and it went with it
  EXPECT_EQ(vantrel_test::TreeContents(dest_).size(), 1u);
  EXPECT_FALSE(TInstallJournal::Recover(key, result));  // nothing left to do
}

}  // namespace
