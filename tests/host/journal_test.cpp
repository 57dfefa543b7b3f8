// The journal of an install run on a model machine: its records read back whole, a run played
// backwards leaves the machine as it was (fresh install, upgrade, a crash between a record and its
// change, an undo that fails and a later one that finishes), success clears the old copies away,
// and records from several threads at once all reach the store.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal.h"

using namespace vantrel;

namespace {

class MemoryStore : public IJournalStore {
 public:
  void Append(std::size_t index, const std::string& line) override {
    if (failing) throw JournalError("store is full");
    if (index != lines.size()) throw JournalError("out of order");
    lines.push_back(line);
  }
  void Replace(std::size_t index, const std::string& line) override {
    if (failing) throw JournalError("store is full");
    if (index >= lines.size()) throw JournalError("no such line");
    lines[index] = line;
  }
  std::vector<std::string> Load() override { return lines; }
  void Discard() override {
    lines.clear();
    ++discarded;
  }
  std::vector<std::string> lines;
  bool failing = false;
  int discarded = 0;
};

TChange Ch(TChangeKind kind, const std::string& path, const std::string& aside = {}) {
  TChange c;
  c.kind = kind;
  c.path = path;
  c.aside = aside;
  return c;
}

TChange Val(const std::string& key, const std::string& name, bool existed, std::uint32_t type, const std::string& data) {
  TChange c = Ch(TChangeKind::RegistryValue, key);
  c.name = name;
  c.existed = existed;
  c.type = type;
  c.data = data;
  return c;
}

// Files with their contents, folders, registry values and keys; what the journal acts upon.
struct Machine : IJournalActions {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  std::map<std::string, std::string> values;  // "key|name" -> data
  std::set<std::string> keys;
  std::set<std::string> locked;  // files that cannot be removed

  bool operator==(const Machine& o) const {
    return files == o.files && folders == o.folders && values == o.values && keys == o.keys;
  }
  bool operator!=(const Machine& o) const { return !(*this == o); }
  bool Exists(const std::string& p) override { return files.count(p) || folders.count(p); }
  bool RemoveFile(const std::string& p) override {
    if (locked.count(p)) return false;
    files.erase(p);
    return true;
  }
  bool MoveBack(const std::string& aside, const std::string& p) override {
    if (!files.count(aside) || files.count(p)) return false;
    files[p] = files[aside];
    files.erase(aside);
    return true;
  }
  bool RemoveFolderIfEmpty(const std::string& p) override {
    for (const auto& f : files)
      if (f.first.compare(0, p.size() + 1, p + "\\") == 0) return false;
    for (const auto& d : folders)
      if (d.compare(0, p.size() + 1, p + "\\") == 0) return false;
    folders.erase(p);
    return true;
  }
  bool RestoreValue(const TChange& c) override {
    if (c.existed)
      values[c.path + "|" + c.name] = c.data;
    else
      values.erase(c.path + "|" + c.name);
    return true;
  }
  bool RemoveKeyIfEmpty(const std::string& k) override {
    for (const auto& v : values)
      if (v.first.compare(0, k.size() + 1, k + "|") == 0) return false;
    keys.erase(k);
    return true;
  }
};

// An install run as the engine makes it: each change recorded, then made.
struct InstallRun {
  Machine& m;
  TJournal& j;
  void Folder(const std::string& p) {
    j.Record(Ch(TChangeKind::FolderCreated, p));
    m.folders.insert(p);
  }
  void File(const std::string& p, const std::string& content) {
    if (m.files.count(p)) {
      if (!m.folders.count("C:\\App\\~backup")) {
        j.Record(Ch(TChangeKind::BackupFolder, "C:\\App\\~backup"));
        m.folders.insert("C:\\App\\~backup");
      }
      const std::string aside = "C:\\App\\~backup\\" + std::to_string(j.Changes().size());
      j.Record(Ch(TChangeKind::FileReplaced, p, aside));
      m.files[aside] = m.files[p];
      m.files.erase(p);
    } else {
      j.Record(Ch(TChangeKind::FileCreated, p));
    }
    m.files[p] = content;
  }
  void Value(const std::string& key, const std::string& name, const std::string& data) {
    if (!m.keys.count(key)) {
      j.Record(Ch(TChangeKind::RegistryKeyCreated, key));
      m.keys.insert(key);
    }
    TChange c = Val(key, name, false, 1, "");
    const auto at = m.values.find(key + "|" + name);
    c.existed = at != m.values.end();
    if (c.existed) c.data = at->second;
    c.type = 1;
    j.Record(c);
    m.values[key + "|" + name] = data;
  }
};

Machine Version1() {
  Machine m;
  m.folders = {"C:\\App", "C:\\App\\bin"};
  m.files = {{"C:\\App\\bin\\a.exe", "a1"}, {"C:\\App\\b.dll", "b1"}, {"C:\\App\\user.txt", "mine"}};
  m.keys = {"HKLM\\AppPaths\\a.exe"};
  m.values = {{"HKLM\\AppPaths\\a.exe|", "C:\\App\\bin\\a.exe"}, {"HKLM\\AppPaths\\a.exe|Version", "1.0"}};
  return m;
}

}  // namespace

TEST(JournalRecord, EveryKindReadsBackWholeAndDamagedRecordsAreRefused) {
  const std::vector<TChange> cases = {
      Ch(TChangeKind::FileCreated, "C:\\App\\a.exe"),
      Ch(TChangeKind::FileReplaced, "C:\\My App\\50% off.txt", "C:\\My App\\~b\\1"),
      Val("HKLM\\SOFTWARE\\x", "tab\there\r\nand%", true, 7, std::string("a\0b\xff\x01", 5)),
      Val("HKLM\\SOFTWARE\\x", "", false, 0, ""),
      Ch(TChangeKind::PendingReplace, "C:\\App\\a.dll", "C:\\App\\a.dll.new"),
      Ch(TChangeKind::UninstallerReplaced, "C:\\Windows\\vantrelui.exe", ""),
      Ch(TChangeKind::FileFound, "C:\\App\\a.exe"),
  };
  for (const TChange& c : cases) {
    const std::string record = EncodeChange(c);
    TChange back;
    ASSERT_TRUE(DecodeChange(record, back));
    EXPECT_EQ(back.kind, c.kind);
    EXPECT_EQ(back.path, c.path);
    EXPECT_EQ(back.aside, c.aside);
    EXPECT_EQ(back.name, c.name);
    EXPECT_EQ(back.existed, c.existed);
    EXPECT_EQ(back.type, c.type);
    EXPECT_EQ(back.data, c.data);
    // Cut anywhere, or with a byte more, a record is refused rather than read wrongly.
    for (std::size_t cut = 0; cut < record.size(); ++cut) EXPECT_FALSE(DecodeChange(record.substr(0, cut), back)) << cut;
    EXPECT_FALSE(DecodeChange(record + "x", back));
  }
  TChange c;
  std::string unknown = EncodeChange(cases[0]);
  unknown[0] = 'Z';
  EXPECT_FALSE(DecodeChange(unknown, c));
  EXPECT_FALSE(DecodeChange(EncodeChange(Ch(TChangeKind::FileCreated, "")), c));   // no path
  EXPECT_FALSE(DecodeChange(EncodeChange(Ch(TChangeKind::FileReplaced, "C:\\a")), c));  // nowhere aside
  std::string huge = EncodeChange(cases[0]);
  huge[6] = '\xff';  // the path's length far beyond the record
  EXPECT_FALSE(DecodeChange(huge, c));
}

TEST(JournalRollback, FreshInstallAndUpgradeLeaveTheMachineAsItWas) {
  for (const bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade ? "upgrade" : "fresh install");
    Machine m = upgrade ? Version1() : Machine{};
    const Machine before = m;
    MemoryStore store;
    TJournal j(store);
    InstallRun run{m, j};
    if (!upgrade) {
      run.Folder("C:\\App");
      run.Folder("C:\\App\\bin");
    }
    run.File("C:\\App\\bin\\a.exe", "a2");
    run.File("C:\\App\\b.dll", "b2");
    run.File("C:\\App\\c.dat", "c2");
    run.Value("HKLM\\AppPaths\\a.exe", "", "C:\\App\\bin\\a.exe");
    run.Value("HKLM\\AppPaths\\a.exe", "Version", "2.0");
    EXPECT_EQ(store.lines.size(), j.Changes().size());
    EXPECT_NE(m, before);

    const TRollbackResult r = j.Rollback(m);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(m, before);
    EXPECT_TRUE(store.lines.empty());
    EXPECT_EQ(store.discarded, 1);
  }
}

// A creation recorded without a look at the place (its folder's listing showed nothing there), and
// then another program's file found there: the record is turned in place into one that changes
// nothing, the file goes aside as an old copy would, and a rollback (also one read back from the
// store after a crash) brings it back and removes only what the run made.
TEST(JournalRollback, ACreationThatFoundAFileThereBringsThatFileBack) {
  for (const bool reloaded : {false, true}) {
    SCOPED_TRACE(reloaded ? "played from the store" : "played by the run");
    Machine m;
    m.folders = {"C:\\App"};
    MemoryStore store;
    TJournal j(store);
    InstallRun run{m, j};
    run.File("C:\\App\\first.txt", "ours");
    const std::size_t planned = j.Record(Ch(TChangeKind::FileCreated, "C:\\App\\a.txt"));
    m.files["C:\\App\\a.txt"] = "theirs";  // made meanwhile by another program
    const Machine before = [&] {
      Machine b = m;
      b.files.erase("C:\\App\\first.txt");
      return b;
    }();
    j.Rewrite(planned, Ch(TChangeKind::FileFound, "C:\\App\\a.txt"));
    run.File("C:\\App\\a.txt", "ours");
    run.File("C:\\App\\last.txt", "ours");
    TChange found;
    ASSERT_TRUE(DecodeChange(store.lines[planned], found));
    EXPECT_EQ(found.kind, TChangeKind::FileFound);
    EXPECT_EQ(store.lines.size(), j.Changes().size());

    TRollbackResult r;
    if (reloaded) {
      std::vector<TChange> changes;
      ASSERT_TRUE(TJournal::Load(store, changes));
      r = PlayBackwards(changes, m);
    } else {
      r = j.Rollback(m);
    }
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(m, before);
    EXPECT_EQ(m.files["C:\\App\\a.txt"], "theirs");
  }
}

TEST(JournalRecord, ARewriteThatCannotBeKeptLeavesTheRecordAsItWas) {
  MemoryStore store;
  TJournal j(store);
  const std::size_t i = j.Record(Ch(TChangeKind::FileCreated, "C:\\App\\a.txt"));
  EXPECT_THROW(j.Rewrite(i + 1, Ch(TChangeKind::FileFound, "C:\\App\\a.txt")), JournalError);
  store.failing = true;
  EXPECT_THROW(j.Rewrite(i, Ch(TChangeKind::FileFound, "C:\\App\\a.txt")), JournalError);
  ASSERT_EQ(j.Changes().size(), 1u);
  EXPECT_EQ(j.Changes()[0].kind, TChangeKind::FileCreated);
  TChange stored;
  ASSERT_TRUE(DecodeChange(store.lines[0], stored));
  EXPECT_EQ(stored.kind, TChangeKind::FileCreated);
}

TEST(JournalRollback, AFileWhoseMoveNeverHappenedStaysAsItIs) {
  // The run ended between the record of the replacement and the move itself.
  Machine m = Version1();
  const Machine before = m;
  MemoryStore store;
  TJournal j(store);
  j.Record(Ch(TChangeKind::FileReplaced, "C:\\App\\b.dll", "C:\\App\\~backup\\1"));
  j.Record(Ch(TChangeKind::FileCreated, "C:\\App\\new.txt"));
  EXPECT_TRUE(j.Rollback(m).complete());
  EXPECT_EQ(m, before);
}

TEST(JournalRollback, WhatCannotBeRestoredIsNamedAndTheJournalKeptUntilALaterRunFinishes) {
  Machine m = Version1();
  const Machine before = m;
  MemoryStore store;
  {
    TJournal j(store);
    InstallRun run{m, j};
    run.File("C:\\App\\b.dll", "b2");
    run.File("C:\\App\\c.dat", "c2");
    m.locked = {"C:\\App\\b.dll"};  // the new copy is held open now
    const TRollbackResult r = j.Rollback(m);
    EXPECT_EQ(r.notRestored, std::vector<std::string>{"C:\\App\\b.dll"});
    EXPECT_FALSE(store.lines.empty());
    EXPECT_FALSE(m.files.count("C:\\App\\c.dat"));
  }
  // The next run finds the journal left behind and finishes the rollback.
  m.locked.clear();
  std::vector<TChange> left;
  ASSERT_TRUE(TJournal::Load(store, left));
  EXPECT_EQ(left.size(), 3u);  // the backup folder, the replacement, the new file
  EXPECT_TRUE(PlayBackwards(left, m).complete());
  EXPECT_EQ(m, before);
}

TEST(JournalCommit, SuccessRemovesTheOldCopiesAndTheBackupFolderOnly) {
  Machine m = Version1();
  MemoryStore store;
  TJournal j(store);
  InstallRun run{m, j};
  run.File("C:\\App\\bin\\a.exe", "a2");
  run.File("C:\\App\\c.dat", "c2");
  EXPECT_TRUE(j.Commit(m).empty());
  EXPECT_EQ(m.files, (std::map<std::string, std::string>{{"C:\\App\\bin\\a.exe", "a2"},
                                                         {"C:\\App\\b.dll", "b1"},
                                                         {"C:\\App\\c.dat", "c2"},
                                                         {"C:\\App\\user.txt", "mine"}}));
  EXPECT_FALSE(m.folders.count("C:\\App\\~backup"));
  EXPECT_TRUE(store.lines.empty());
  EXPECT_TRUE(j.Empty());
}

TEST(JournalRecord, ARecordThatCannotBeKeptRaisesAndIsNotListed) {
  MemoryStore store;
  TJournal j(store);
  j.Record(Ch(TChangeKind::FileCreated, "C:\\App\\a"));
  store.failing = true;
  EXPECT_THROW(j.Record(Ch(TChangeKind::FileCreated, "C:\\App\\b")), JournalError);
  EXPECT_EQ(j.Changes().size(), 1u);
}

TEST(JournalRecord, RecordsFromSeveralThreadsAllReachTheStoreInOrder) {
  MemoryStore store;  // refuses an index out of turn
  TJournal j(store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&j, t] {
      for (int i = 0; i < 500; ++i)
        j.Record(Ch(TChangeKind::FileCreated, "C:\\App\\" + std::to_string(t) + "\\" + std::to_string(i)));
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(store.lines.size(), 2000u);
  std::set<std::string> seen(store.lines.begin(), store.lines.end());
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(j.Changes().size(), 2000u);
}
