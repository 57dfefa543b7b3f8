#include "engine/installjournal.h"

#include "engine/registration.h"
#include "support/fileaside.h"
#include "support/paths.h"
#include "support/foldername.h"
#include "support/pathstr.h"

namespace vantrel {

namespace {

bool Below(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  return LowerAscii(path.substr(0, folder.size() + 1)) == LowerAscii(folder + "\\");
}

TChange Change(TChangeKind kind, const std::string& path, const std::string& aside = {}) {
  TChange c;
  c.kind = kind;
  c.path = path;
  c.aside = aside;
  return c;
}

}  // namespace

const char kPendingValue[] = "PendingAtRestart";

std::string JournalKeyFor(const std::string& recordKeyName) { return kAppPathsKey + recordKeyName; }

bool TMachineActions::Exists(const std::string& path) { return PathExists(path); }
bool TMachineActions::RemoveFile(const std::string& path) { return RemoveOwnFile(path); }
bool TMachineActions::MoveBack(const std::string& aside, const std::string& path) { return MoveFileBackInto(aside, path); }
bool TMachineActions::RemoveFolderIfEmpty(const std::string& path) { return RemoveEmptyFolder(path); }

bool TMachineActions::RestoreValue(const TChange& c) {
  HKEY root;
  std::string key;
  return SplitRegistryPath(c.path, root, key) && vantrel::RestoreValue(root, key, c.name, c.existed, c.type, c.data);
}

bool TMachineActions::RemoveKeyIfEmpty(const std::string& path) {
  HKEY root;
  std::string key;
  return SplitRegistryPath(path, root, key) && DeleteKeyIfEmpty(root, key);
}

TInstallJournal::TInstallJournal(const std::string& productKey, const std::string& destFolder)
    : productKey_(productKey),
      destFolder_(RemoveTrailingBackslash(destFolder)),
      store_(HKEY_LOCAL_MACHINE, productKey),
      journal_(store_) {}

// Files below the install folder keep their old copies in one backup folder at its top, made at
// the first need; others (shortcuts, the uninstaller) beside themselves. Either way on the file's
// own volume, so the old copy is moved, never copied.
std::string TInstallJournal::AsideName(const std::string& path) {
  TLockGuard hold(lock_);
  const std::string number = std::to_string(++counter_);
  if (!Below(path, destFolder_)) return path + ".~vantrel-old" + number;
  if (backup_.empty()) {
    // A name no one else uses: made here, or the next one is tried.
    for (unsigned attempt = 0; attempt < 100 && backup_.empty(); ++attempt) {
      const std::string folder = destFolder_ + "\\~vantrel-backup-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(attempt);
      if (PathExists(folder)) continue;
      journal_.Record(Change(TChangeKind::BackupFolder, folder));
      if (CreateDirectoryA(folder.c_str(), nullptr)) backup_ = folder;
    }
    if (backup_.empty()) return {};
    SetFileAttributesA(backup_.c_str(), FILE_ATTRIBUTE_HIDDEN);
  }
  return backup_ + "\\" + number;
}

TPrepared TInstallJournal::PrepareFile(const std::string& path, TChangeKind kind) {
  if (!PathExists(path)) {
    journal_.Record(Change(kind, path));
    return TPrepared::Ready;
  }
  // A device standing there is written to, never moved and never removed: nothing to record.
  if (IsDevice(path)) return TPrepared::Ready;
  const std::string aside = AsideName(path);
  if (aside.empty()) return TPrepared::Failed;
  journal_.Record(Change(kind == TChangeKind::UninstallerReplaced ? kind : TChangeKind::FileReplaced, path, aside));
  DWORD error = 0;
  if (MoveFileAside(path, aside, error)) return TPrepared::Ready;
  // Recorded but not moved: the rollback sees no old copy aside and leaves the file alone.
  return InUseError(error) ? TPrepared::InUse : TPrepared::Failed;
}

std::size_t TInstallJournal::PrepareNewFile(const std::string& path) {
  return journal_.Record(Change(TChangeKind::FileCreated, path));
}

TPrepared TInstallJournal::PrepareTakenFile(const std::string& path, std::size_t record) {
  journal_.Rewrite(record, Change(TChangeKind::FileFound, path));
  return PrepareFile(path);
}

void TInstallJournal::FoldersCreating(const std::vector<std::string>& folders) {
  for (const std::string& f : folders) journal_.Record(Change(TChangeKind::FolderCreated, RemoveTrailingBackslash(f)));
}

void TInstallJournal::BeforeValue(HKEY root, const std::string& key, const std::string& name) {
  const TRegistrySnapshot s = SnapshotValue(root, key, name);
  if (!s.keyExisted) journal_.Record(Change(TChangeKind::RegistryKeyCreated, RegistryPath(root, key)));
  TChange c = Change(TChangeKind::RegistryValue, RegistryPath(root, key));
  c.name = name;
  c.existed = s.valueExisted;
  c.type = s.type;
  c.data = s.data;
  journal_.Record(c);
}

bool TInstallJournal::RemoveFile(const std::string& path) {
  if (!PathExists(path)) return true;
  const std::string aside = AsideName(path);
  if (aside.empty()) return false;
  journal_.Record(Change(TChangeKind::FileRemoved, path, aside));
  DWORD error = 0;
  return MoveFileAside(path, aside, error);
}

std::string TInstallJournal::StagePath(const std::string& target) {
  std::string staged;
  {
    TLockGuard hold(lock_);
    staged = target + ".~vantrel-" + std::to_string(++counter_);
  }
  journal_.Record(Change(TChangeKind::PendingReplace, target, staged));
  return staged;
}

bool TInstallJournal::StageDone(const std::string& staged, const std::string& target) {
  if (!ReplaceAtRestart(staged, target)) return false;
  TLockGuard hold(lock_);
  pending_.push_back(target);
  return true;
}

std::vector<std::string> TInstallJournal::Pending() const {
  TLockGuard hold(lock_);
  return pending_;
}

TRollbackResult TInstallJournal::Rollback() { return journal_.Rollback(actions_); }

std::vector<std::string> TInstallJournal::Commit() {
  std::vector<std::string> left = journal_.Commit(actions_);
  // An old copy still held (a program that had it open) goes at the next restart instead.
  for (const std::string& f : left) MoveFileExA(f.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  // What waits for the restart stays written below the product's key.
  const std::vector<std::string> pending = Pending();
  if (!pending.empty()) RegistryWriter(HKEY_LOCAL_MACHINE).WriteStrings(productKey_, kPendingValue, pending);
  return left;
}

bool TInstallJournal::Recover(const std::string& productKey, TRollbackResult& result) {
  TRegistryJournalStore store(HKEY_LOCAL_MACHINE, productKey);
  std::vector<TChange> changes;
  if (!TJournal::Load(store, changes)) return false;
  TMachineActions actions;
  result = PlayBackwards(changes, actions);
  if (result.complete()) store.Discard();
  return true;
}

}  // namespace vantrel
