// The journal of an install run on the real machine: the engine asks it before each change (a
// file created or replaced, folders made, a registry value written, a file of an old version
// removed), it records the change in the registry below the product's key and, where a file is
// replaced, moves the old copy aside into a backup folder on the same volume. At the end it either
// plays the run backwards (a failure or a cancel) or removes the old copies (success). A run that
// never ended is found by the next setup or uninstall run of the product and rolled back first.
//
// Failure: a change that cannot be recorded raises JournalError (the change is then not made);
// the other calls report results. Threads: every call may come from any thread (worker threads
// write files); the end of the run (Rollback, Commit) comes once, after the writers are done.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "engine/journal.h"
#include "support/registryjournal.h"
#include "support/winlock.h"

namespace vantrel {

// The registry key the journal of a product lives below (HKEY_LOCAL_MACHINE): the product's own
// record key. Every setup and uninstall run finds it there by the same name.
std::string JournalKeyFor(const std::string& recordKeyName);

// Undoing and clearing up on the file system and the registry.
class TMachineActions : public IJournalActions {
 public:
  bool Exists(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  bool MoveBack(const std::string& aside, const std::string& path) override;
  bool RemoveFolderIfEmpty(const std::string& path) override;
  bool RestoreValue(const TChange& value) override;
  bool RemoveKeyIfEmpty(const std::string& key) override;
};

enum class TPrepared {
  Ready,   // the path is free for the new file: nothing was there, or the old copy is aside
  InUse,   // another program holds the old file: nothing was changed
  Failed,  // the old file could not be moved aside for another reason: nothing was changed
};

class TInstallJournal {
 public:
  // productKey: below HKEY_LOCAL_MACHINE; destFolder: where the run installs (its backup folder
  // goes there, on the volume of the files it holds).
  TInstallJournal(const std::string& productKey, const std::string& destFolder);
  TInstallJournal(const TInstallJournal&) = delete;
  TInstallJournal& operator=(const TInstallJournal&) = delete;

  // Before a file is written at path: records its creation, or moves the old file aside and
  // records its replacement. kind is FileCreated, ShortcutMade or UninstallerReplaced.
  TPrepared PrepareFile(const std::string& path, TChangeKind kind = TChangeKind::FileCreated);
  // Before a file is created at path where the caller found nothing (a listing of its folder made
  // during this run): records the creation without looking again, since on a file system that
  // tells names apart by case every look for a missing name searches the whole folder. Returns
  // the record's number. The caller must create the file as new only (never open what is there);
  // if something is there after all, PrepareTakenFile.
  std::size_t PrepareNewFile(const std::string& path);
  // The new file recorded by PrepareNewFile could not be created, as something stands at path
  // (made there meanwhile): the record is turned, in one write, into one that changes nothing,
  // and the path is prepared as by PrepareFile, so that what stands there comes back on a rollback.
  TPrepared PrepareTakenFile(const std::string& path, std::size_t record);
  // Before folders are made (parents first).
  void FoldersCreating(const std::vector<std::string>& folders);
  // Before a registry value is written: its old state.
  void BeforeValue(HKEY root, const std::string& key, const std::string& name);
  // A file of an old version that this one no longer carries: moved aside, so a rollback can bring
  // it back. True when nothing is left at path.
  bool RemoveFile(const std::string& path);
  // A file still held open after all: the new copy goes to a staged file beside it (returned; the
  // caller writes it), and StageDone has the system put it in place at the next restart.
  std::string StagePath(const std::string& target);
  bool StageDone(const std::string& staged, const std::string& target);
  // Targets waiting for the restart (kept in the value "PendingAtRestart" of the product's key
  // once the run has succeeded).
  std::vector<std::string> Pending() const;

  TRollbackResult Rollback();
  // The old copies go; what waits for a restart is kept below the product's key. Returns the
  // old copies that could not be removed.
  std::vector<std::string> Commit();
  bool Empty() const { return journal_.Empty(); }

  // A journal left by a run of this product that never ended: played backwards. False when there
  // was none; result tells what could not be restored.
  static bool Recover(const std::string& productKey, TRollbackResult& result);

 private:
  std::string AsideName(const std::string& path);

  std::string productKey_;
  std::string destFolder_;
  TRegistryJournalStore store_;
  TJournal journal_;
  TMachineActions actions_;
  mutable TLock lock_;  // the backup folder, the counter and the pending list
  std::string backup_;  // the install folder's backup folder, once made
  std::vector<std::string> pending_;
  unsigned counter_ = 0;
};

}  // namespace vantrel
