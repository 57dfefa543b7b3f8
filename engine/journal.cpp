/*
 * Encodes each change of a run as a byte record, keeps it through an IJournalStore and, when the
 * run ends, either plays the changes backwards or clears away the old copies moved aside. TJournal
 * keeps the list of changes in memory beside its store, both under one lock. A change's place in
 * the list is its record number in the store. Load and PlayBackwards let a later run undo a
 * journal that was never ended.
 */
#include "engine/journal.h"

#include <cstring>

namespace vantrel {

namespace {

template <typename L>
class Hold {
 public:
  explicit Hold(L& lock) : lock_(lock) { lock_.lock(); }
  ~Hold() { lock_.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  L& lock_;
};

// Low byte first: 0x01020304 appends the bytes 04 03 02 01.
void PutNumber(std::string& out, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

bool GetNumber(const std::string& in, std::size_t& at, std::uint32_t& n) {
  // Testing at first keeps the subtraction from wrapping when at lies past the end.
  if (at > in.size() || in.size() - at < 4) return false;
  n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  at += 4;
  return true;
}

bool GetText(const std::string& in, std::size_t& at, std::string& text) {
  std::uint32_t n;
  // n is checked against the bytes left, so a damaged length fails instead of reading past the
  // record.
  if (!GetNumber(in, at, n) || n > in.size() - at) return false;
  text.assign(in, at, n);
  at += n;
  return true;
}

// strchr also matches the terminating null, hence the separate test for zero.
bool KnownKind(char c) { return std::strchr("BDCRXSUKVPF", c) != nullptr && c != 0; }

bool MovedAside(TChangeKind kind) {
  return kind == TChangeKind::FileReplaced || kind == TChangeKind::FileRemoved ||
         kind == TChangeKind::UninstallerReplaced;
}

}  // namespace

// Layout: the kind byte, the existed byte, the four-byte type, then path, aside, name and data,
// each as a four-byte length and its bytes; a change with path "C:\a" and the other texts empty
// takes 2+4+4+4+4+4+4 = 26 bytes.
std::string EncodeChange(const TChange& c) {
  std::string out;
  out += static_cast<char>(c.kind);
  out += c.existed ? '\1' : '\0';
  PutNumber(out, c.type);
  for (const std::string* text : {&c.path, &c.aside, &c.name, &c.data}) {
    PutNumber(out, static_cast<std::uint32_t>(text->size()));
    out += *text;
  }
  return out;
}

// Decodes into a local, so c is left unchanged on any failure. The record must be used up exactly
// and have a path, and a FileReplaced or FileRemoved record must name its old copy.
bool DecodeChange(const std::string& record, TChange& c) {
  TChange out;
  if (record.size() < 2 || !KnownKind(record[0]) || static_cast<unsigned char>(record[1]) > 1) return false;
  out.kind = static_cast<TChangeKind>(record[0]);
  out.existed = record[1] == 1;
  std::size_t at = 2;
  if (!GetNumber(record, at, out.type)) return false;
  for (std::string* text : {&out.path, &out.aside, &out.name, &out.data})
    if (!GetText(record, at, *text)) return false;
  if (at != record.size() || out.path.empty()) return false;
  if (MovedAside(out.kind) && out.kind != TChangeKind::UninstallerReplaced && out.aside.empty()) return false;
  c = std::move(out);
  return true;
}

TRollbackResult PlayBackwards(const std::vector<TChange>& changes, IJournalActions& actions) {
  TRollbackResult result;
  // Only file removals, moves back and registry restores that fail are reported; folders and keys
  // that stay are not.
  auto fail = [&result](const std::string& what) { result.notRestored.push_back(what); };
  // Newest first, so each change is undone in the state that followed it: a file inside a created
  // folder goes before the folder does.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    const TChange& c = *it;
    switch (c.kind) {
      case TChangeKind::FileCreated:
      case TChangeKind::ShortcutMade:
        if (!actions.RemoveFile(c.path)) fail(c.path);
        break;
      case TChangeKind::FileReplaced:
      case TChangeKind::FileRemoved:
      case TChangeKind::UninstallerReplaced:
        // Without its old copy aside the move never happened (or was undone already): the file
        // there is the old one and stays. An uninstaller that had no predecessor is simply removed.
        if (c.aside.empty()) {
          if (!actions.RemoveFile(c.path)) fail(c.path);
        } else if (actions.Exists(c.aside)) {
          if (!actions.RemoveFile(c.path) || !actions.MoveBack(c.aside, c.path)) fail(c.path);
        }
        break;
      case TChangeKind::PendingReplace:
        // The staged copy goes; the rename waiting for the restart then finds nothing to move.
        actions.RemoveFile(c.aside);
        break;
      case TChangeKind::FolderCreated:
      case TChangeKind::BackupFolder:
        // A folder that still holds something keeps it: anything inside that was ours is named
        // already, and anything else is not ours to remove.
        actions.RemoveFolderIfEmpty(c.path);
        break;
      case TChangeKind::RegistryValue:
        if (!actions.RestoreValue(c)) fail(c.path + "\\" + (c.name.empty() ? "(default)" : c.name));
        break;
      case TChangeKind::RegistryKeyCreated:
        actions.RemoveKeyIfEmpty(c.path);
        break;
      case TChangeKind::FileFound:
        break;  // what is there was there before the change that never came
    }
  }
  return result;
}

std::vector<std::string> ClearAside(const std::vector<TChange>& changes, IJournalActions& actions) {
  std::vector<std::string> left;
  // Old copies go in record order; backup folders go afterwards, newest first, once they are
  // empty.
  for (const TChange& c : changes)
    if (MovedAside(c.kind) && !c.aside.empty() && !actions.RemoveFile(c.aside)) left.push_back(c.aside);
  for (auto it = changes.rbegin(); it != changes.rend(); ++it)
    if (it->kind == TChangeKind::BackupFolder && !actions.RemoveFolderIfEmpty(it->path)) left.push_back(it->path);
  return left;
}

// Encodes outside the lock, then appends to the store under the next index before the list grows,
// so the returned index names the same record in both and Rewrite can use it.
std::size_t TJournal::Record(const TChange& change) {
  const std::string line = EncodeChange(change);
  Hold<Lock> hold(lock_);
  store_.Append(changes_.size(), line);  // raises before the change joins the list
  changes_.push_back(change);
  return changes_.size() - 1;
}

void TJournal::Rewrite(std::size_t index, const TChange& change) {
  const std::string line = EncodeChange(change);
  Hold<Lock> hold(lock_);
  if (index >= changes_.size()) throw JournalError("The journal of the installation has no such record.");
  store_.Replace(index, line);  // raises with the record as it was
  changes_[index] = change;
}

std::vector<TChange> TJournal::Changes() const {
  Hold<Lock> hold(lock_);
  return changes_;
}

bool TJournal::Empty() const {
  Hold<Lock> hold(lock_);
  return changes_.empty();
}

TRollbackResult TJournal::Rollback(IJournalActions& actions) {
  Hold<Lock> hold(lock_);
  TRollbackResult result = PlayBackwards(changes_, actions);
  // A partial rollback keeps the store, so Recover in a later run can try again.
  if (result.complete()) {
    store_.Discard();
    changes_.clear();
  }
  return result;
}

std::vector<std::string> TJournal::Commit(IJournalActions& actions) {
  Hold<Lock> hold(lock_);
  std::vector<std::string> left = ClearAside(changes_, actions);
  // The store is discarded even when old copies are left; those are returned to the caller.
  store_.Discard();
  changes_.clear();
  return left;
}

bool TJournal::Load(IJournalStore& store, std::vector<TChange>& changes) {
  changes.clear();
  const std::vector<std::string> lines = store.Load();
  for (const std::string& line : lines) {
    TChange c;
    if (DecodeChange(line, c)) changes.push_back(std::move(c));
  }
  // True when the store held any lines, even if none of them decoded; lines that do not decode are
  // dropped.
  return !lines.empty();
}

}  // namespace vantrel
