// The install engine: a worker thread that extracts every file of the package's archive into the
// destination folder, performs the post-install registration and reports back to the wizard.
//
// The wizard, on the main thread: construct suspended, SetArchiveStart(stubsize), ReadDirectory,
// SetDestFolder, SetCipherContext for an enciphered archive, Resume. Progress and the end of the
// run reach the wizard through its IInstallHost, always on the main thread while the engine waits.
// Cancel: Pause while asking, then Unpause, and Terminate to stop after the current file; a run
// stopped during extraction registers nothing and is rolled back (once the registration has begun,
// a request no longer stops it). Every run ends with InstallFinished, Failed set when a file, the
// set-up or the registration failed; a failed or stopped run has been rolled back by then.
// WaitFor on the main thread serves the engine's calls into the host meanwhile.
//
// A solid archive of several groups is extracted by several threads at once: the engine thread
// and up to one more per core, each taking the next group (the costliest first) and writing its
// files in order through an output tree of its own, within a bound on the dictionaries they hold
// together; a thread with no group left opens the next files of the others ahead of them. Only
// the engine thread reports to the wizard; a failed file, a stop request or a pause holds every
// thread at its next file or block.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/archivereader.h"
#include "engine/cipher.h"
#include "engine/installhost.h"
#include "engine/installjournal.h"
#include "engine/installlog.h"
#include "engine/registration.h"
#include "support/largefilereader.h"
#include "support/outputtree.h"
#include "support/winlock.h"
#include "toolkit/thread.h"

namespace vantrel {

// Why a run failed, for the exit code.
enum class TInstallFailure { None, Damaged, WrongPassword, DiskFull, Fatal };

class tinstallengine : public TThread {
 public:
  tinstallengine(IInstallHost& host, bool createSuspended);
  // Stops and waits for the thread first, then releases the package, buffers, codec and cipher.
  ~tinstallengine() override;

  // Main thread, before the run: reads the archive header and directory through the host's package.
  // False when any of it could not be read or is out of bounds; the run then extracts nothing and
  // ends as failed.
  bool ReadDirectory();
  // Extracts one entry; true when the file was completely written and matches its entry's size and
  // checksum. Sets Status either way.
  bool ExtractFile(int index);
  // At most this many extraction threads (default: one per core); 1 extracts on the engine thread.
  void SetThreadLimit(int threads) { threadLimit_ = threads; }
  // The threads the run uses for this archive: min(cores, solid groups, limit, dictionary bound).
  int ExtractionThreads() const;

  // Key material for an enciphered archive; the engine owns it from here on.
  void SetCipherContext(std::unique_ptr<TCipherContext> context) { archive_.SetCipherContext(std::move(context)); }

  std::int64_t ArchiveStart() const { return archiveStart_; }
  void SetArchiveStart(std::int64_t start) { archiveStart_ = start; }
  const std::string& DestFolder() const { return destFolder_; }
  void SetDestFolder(const std::string& folder) { destFolder_ = folder; }
  // Replace existing files; the run always switches it on.
  bool Overwrite() const { return overwrite_; }
  void SetOverwrite(bool on) { overwrite_ = on; }
  // The record of the product's installation that this run updates: the new record keeps its
  // folders, and its files that the package no longer carries are removed at the end (those
  // that cannot be stay recorded).
  void SetPreviousRecord(const TInstallRecord& record);
  // Every change of the run is journalled, so a failed or cancelled run is rolled back (on by
  // default; off only to measure what the journal costs).
  bool Journalling() const { return journalling_; }
  void SetJournalling(bool on) { journalling_ = on; }
  // A file that another program holds open: the run fails with FilesInUse (nothing changed after
  // the rollback), or, with this switched on, the new copy is staged beside it and put in place at
  // the next restart.
  void SetStageLockedFiles(bool on) { stageLocked_ = on; }
  // The files of the package that are there already (an upgrade or repair replaces them), for
  // asking which programs hold them before the run.
  std::vector<std::string> ExistingTargets() const;
  // Where each action of the run is reported, one line each; not owned. Default: nowhere.
  void SetLog(IInstallLog& log) { log_ = &log; }

  // Short pauses that let the user see the bar reach 90, 95 and 100; an unattended run, with no
  // one watching, goes without them.
  bool Paced() const { return paced_; }
  void SetPaced(bool on) { paced_ = on; }

  // Read these inside the host's notices or once the thread has ended.
  int Progress() const { return progress_; }         // 0..100
  bool Failed() const { return failed_; }
  TInstallFailure Failure() const { return failure_; }
  const std::string& Status() const { return status_; }  // outcome of the file last processed
  // How a run that did not succeed ended: stopped by the wizard's Cancel, or a file held by
  // another program; and what its rollback could not restore (empty: the machine is as it was).
  bool Cancelled() const { return cancelled_; }
  bool FilesInUse() const { return filesInUse_; }
  const std::vector<std::string>& NotRestored() const { return notRestored_; }
  // A successful run: targets still in use, replaced only at the next restart.
  const std::vector<std::string>& PendingAtRestart() const { return pending_; }
  const std::string& StartMenuFolder() const { return startMenuFolder_; }

  int EntryCount() const { return archive_.EntryCount(); }
  const FileEntry& Entry(int index) const { return archive_.Entry(index); }
  const ArchiveHeader& Header() const { return archive_.Header(); }

 protected:
  void Execute() override;

 private:
  bool ReadyToExtract() const;
  // ExtractFile's work with a thread's own state (null: the reader's), output tree and progress
  // call; the outcome's text goes to status. Safe to run on several threads at once.
  bool ExtractWith(int index, TExtractState* state, TOutputTree& tree, const TArchiveReader::BlockDone& onBlock,
                   std::string& status);
  void ExtractGroups(int threads);
  bool PasswordUnproven() const;
  void ReportProgress(int value);
  void Pace(unsigned milliseconds) const;
  void Register();
  void PlanRecord();
  void PlaceUninstaller(const std::string& path);
  void RetireObsolete(const RegistrationPlan& plan);
  void EndJournal(bool success);
  void SyncProgress();
  void SyncFinished();

  std::string EntryPath(int index) const;  // where entry index goes
  bool OpenDestination();
  bool EnterOutputFolder(TOutputTree& tree, const std::string& folder);
  TOutputResult OpenOutput(TOutputTree& tree, const std::string& name, const std::string& path, LargeFile& out,
                           bool& created, bool onlyNew);
  // A file opened for writing, by the thread that writes it or ahead of it by another.
  struct TOutputFile {
    LargeFile out;
    bool created = true;
    std::string path;
    std::string writeTo;  // path, or the staged copy beside a file another program holds
    bool inUse = false;     // could not be opened: another program holds the old copy
    bool diskFull = false;  // could not be opened: no room
  };
  // ExtractWith's two halves: opening the file's place (the journal first), and writing it.
  bool OpenEntry(int index, TOutputTree& tree, TOutputFile& file, std::string& status);
  bool WriteEntry(int index, TExtractState* state, TOutputFile& file, const TArchiveReader::BlockDone& onBlock,
                  std::string& status);
  void NoteOpenFailure(const TOutputFile& file);
  bool PreparePlace(TPrepared prepared, TOutputFile& file, std::string& status);
  // For each entry whether something stands at its place now (one listing per folder).
  std::vector<char> PresentEntries() const;
  static void SetOutputAttributes(LargeFile& out, std::uint8_t attributes);
  void WriteValues(const RegistrationPlan& plan, RegistryWriter& writer);

  IInstallHost& host_;
  TNoLog noLog_;
  IInstallLog* log_ = &noLog_;
  LargeFile uninstaller_;
  std::string startMenuFolder_;
  TInstallRecord record_;  // what this run creates, for the uninstaller
  TInstallRecord previous_;
  std::vector<std::uint32_t> previousKeys_;  // PathKey of each previous file, sorted
  bool updating_ = false;
  TInstallFailure failure_ = TInstallFailure::None;
  std::atomic<bool> diskFull_{false};  // a write or create failed for want of room
  std::unique_ptr<TInstallJournal> journal_;  // while the run lasts
  std::vector<char> present_;  // per entry, at the start of a journalled run: something at its place
  bool journalling_ = true;
  bool stageLocked_ = false;
  bool cancelled_ = false;
  std::atomic<bool> filesInUse_{false};  // set by the threads that write files
  std::vector<std::string> notRestored_;
  std::vector<std::string> pending_;
  std::int64_t archiveStart_ = 0;
  bool overwrite_ = true;
  bool paced_ = true;
  std::atomic<bool> passwordProven_{false};  // a file with content came out whole: the password is right
  int threadLimit_ = 64;
  TLock lock_;  // the log and the outcome, shared by the extraction threads
  std::string destFolder_;
  TOutputTree output_;  // the destination and the folders entered below it, held while extracting
                        // (the engine thread's; other extraction threads hold their own)
  // Header, entries, block buffers, codec and cipher: the portable reading of the archive.
  TArchiveReader archive_;
  std::string status_;
  std::atomic<int> progress_{0};
  int reported_ = -1;  // last value handed to the wizard
  std::atomic<bool> failed_{false};
};

}  // namespace vantrel
