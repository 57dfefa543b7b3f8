// The journal of an install run: every change the run makes to the machine, recorded just before
// it is made, so that a failed, cancelled or crashed run can be played backwards and leave the
// machine as it was. This unit holds the portable part: the change records and their one-line
// text form, the journal itself (thread-safe appends into an IJournalStore) and the player that
// undoes the changes or, on success, clears away the old copies kept aside.
//
// The undoing itself goes through IJournalActions: the setup program's version works on the file
// system and the registry (engine/installjournal.h), the tests' on a model of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/journalstore.h"

#ifdef _WIN32
#include "support/winlock.h"
#else
#include <mutex>
#endif

namespace vantrel {

enum class TChangeKind : char {
  BackupFolder = 'B',         // a folder made to hold old copies; path
  FolderCreated = 'D',        // path
  FileCreated = 'C',          // path: a new file where there was none
  FileReplaced = 'R',         // path; aside: where its old copy went
  FileRemoved = 'X',          // path moved aside and not replaced (an old version's file); aside
  ShortcutMade = 'S',         // path of the .lnk (a replaced one is a FileReplaced first)
  UninstallerReplaced = 'U',  // path; aside: the old uninstaller, when there was one
  RegistryKeyCreated = 'K',   // path: "HKLM\..." key that did not exist
  RegistryValue = 'V',        // path: key; name; existed, type, data: the old value
  PendingReplace = 'P',       // path: target still in use; aside: the new copy staged beside it
  FileFound = 'F',            // path: a creation recorded there found a file after all; nothing changed
};

struct TChange {
  TChangeKind kind = TChangeKind::FileCreated;
  std::string path;
  std::string aside;
  std::string name;
  bool existed = false;
  std::uint32_t type = 0;
  std::string data;  // the old value's bytes
};

// The stored form of a change (bytes: kind, old-value flag, type, then path, aside, name and data
// each with its length) and back. Decode refuses a record it cannot read whole.
std::string EncodeChange(const TChange& change);
bool DecodeChange(const std::string& line, TChange& change);

// What undoing and clearing up do to the machine. Each call reports whether it reached its aim.
class IJournalActions {
 public:
  virtual ~IJournalActions() = default;
  virtual bool Exists(const std::string& path) = 0;             // a file, folder or link
  virtual bool RemoveFile(const std::string& path) = 0;         // true when it is gone (or was never there)
  virtual bool MoveBack(const std::string& aside, const std::string& path) = 0;  // path absent now
  virtual bool RemoveFolderIfEmpty(const std::string& path) = 0;  // true when gone; a full one stays
  virtual bool RestoreValue(const TChange& value) = 0;           // writes the old value or removes the new one
  virtual bool RemoveKeyIfEmpty(const std::string& key) = 0;
};

struct TRollbackResult {
  std::vector<std::string> notRestored;  // files, folders and registry values left changed
  bool complete() const { return notRestored.empty(); }
};

// Undoes the changes, last first. New files and shortcuts go, replaced files come back (only when
// their old copy was really moved aside: a crash between the record and the move leaves the file
// as it was), folders the run made go when empty, registry values get their old data back.
TRollbackResult PlayBackwards(const std::vector<TChange>& changes, IJournalActions& actions);

// After a successful run: the old copies kept aside and their folders go. Returns what could not.
std::vector<std::string> ClearAside(const std::vector<TChange>& changes, IJournalActions& actions);

// The journal of one run. Record is safe to call from several threads at once (files may be
// written by worker threads); each record reaches the store before Record returns, and a record
// that cannot be kept raises JournalError, so its change is not made.
class TJournal {
 public:
  explicit TJournal(IJournalStore& store) : store_(store) {}
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // Returns the record's number, for Rewrite.
  std::size_t Record(const TChange& change);
  // Puts change in the place of record number index, in one write of the store.
  void Rewrite(std::size_t index, const TChange& change);
  std::vector<TChange> Changes() const;  // a copy, in record order
  bool Empty() const;

  // Rolls back (or, after success, clears away the old copies) and then discards the store. A
  // rollback that could not restore everything keeps the store, so the next run tries again.
  TRollbackResult Rollback(IJournalActions& actions);
  std::vector<std::string> Commit(IJournalActions& actions);

  // A journal left behind by a run that never ended (a crash, a power loss), read back from the
  // store; false when there is none. Lines that cannot be read are skipped: what they describe
  // cannot be undone anyway, and the others still can.
  static bool Load(IJournalStore& store, std::vector<TChange>& changes);

 private:
#ifdef _WIN32
  using Lock = TLock;
#else
  using Lock = std::mutex;
#endif
  IJournalStore& store_;
  mutable Lock lock_;
  std::vector<TChange> changes_;
};

}  // namespace vantrel
