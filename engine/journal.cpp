#include "engine/journal.h"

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

const char kHex[] = "0123456789ABCDEF";

// Fields are separated by tabs; a field's own tabs, line breaks, zeros and percent signs are
// written as %XX, so a line always reads back whole.
std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '%') {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(const std::string& s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool KnownKind(char c) {
  switch (static_cast<TChangeKind>(c)) {
    case TChangeKind::BackupFolder:
    case TChangeKind::FolderCreated:
    case TChangeKind::FileCreated:
    case TChangeKind::FileReplaced:
    case TChangeKind::FileRemoved:
    case TChangeKind::ShortcutMade:
    case TChangeKind::UninstallerReplaced:
    case TChangeKind::RegistryKeyCreated:
    case TChangeKind::RegistryValue:
    case TChangeKind::PendingReplace:
      return true;
  }
  return false;
}

bool MovedAside(TChangeKind kind) {
  return kind == TChangeKind::FileReplaced || kind == TChangeKind::FileRemoved ||
         kind == TChangeKind::UninstallerReplaced;
}

}  // namespace

std::string EncodeChange(const TChange& c) {
  std::string line(1, static_cast<char>(c.kind));
  for (const std::string* field : {&c.path, &c.aside, &c.name}) {
    line += '\t';
    line += Escape(*field);
  }
  line += '\t';
  line += c.existed ? '1' : '0';
  line += '\t';
  line += std::to_string(c.type);
  line += '\t';
  for (const char ch : c.data) {
    const unsigned char u = static_cast<unsigned char>(ch);
    line += kHex[u >> 4];
    line += kHex[u & 15];
  }
  return line;
}

bool DecodeChange(const std::string& line, TChange& c) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 7 || fields[0].size() != 1 || !KnownKind(fields[0][0])) return false;
  TChange out;
  out.kind = static_cast<TChangeKind>(fields[0][0]);
  if (!Unescape(fields[1], out.path) || !Unescape(fields[2], out.aside) || !Unescape(fields[3], out.name)) return false;
  if (fields[4] != "0" && fields[4] != "1") return false;
  out.existed = fields[4] == "1";
  if (fields[5].empty() || fields[5].size() > 10) return false;
  std::uint64_t type = 0;
  for (const char ch : fields[5]) {
    if (ch < '0' || ch > '9') return false;
    type = type * 10 + static_cast<unsigned>(ch - '0');
  }
  if (type > 0xFFFFFFFFu) return false;
  out.type = static_cast<std::uint32_t>(type);
  const std::string& hex = fields[6];
  if (hex.size() % 2) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.data += static_cast<char>(hi * 16 + lo);
  }
  if (out.path.empty()) return false;
  if (MovedAside(out.kind) && out.kind != TChangeKind::UninstallerReplaced && out.aside.empty()) return false;
  c = std::move(out);
  return true;
}

TRollbackResult PlayBackwards(const std::vector<TChange>& changes, IJournalActions& actions) {
  TRollbackResult result;
  auto fail = [&result](const std::string& what) { result.notRestored.push_back(what); };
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
    }
  }
  return result;
}

std::vector<std::string> ClearAside(const std::vector<TChange>& changes, IJournalActions& actions) {
  std::vector<std::string> left;
  for (const TChange& c : changes)
    if (MovedAside(c.kind) && !c.aside.empty() && !actions.RemoveFile(c.aside)) left.push_back(c.aside);
  for (auto it = changes.rbegin(); it != changes.rend(); ++it)
    if (it->kind == TChangeKind::BackupFolder && !actions.RemoveFolderIfEmpty(it->path)) left.push_back(it->path);
  return left;
}

void TJournal::Record(const TChange& change) {
  const std::string line = EncodeChange(change);
  Hold<Lock> hold(lock_);
  store_.Append(changes_.size(), line);  // raises before the change joins the list
  changes_.push_back(change);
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
  if (result.complete()) {
    store_.Discard();
    changes_.clear();
  }
  return result;
}

std::vector<std::string> TJournal::Commit(IJournalActions& actions) {
  Hold<Lock> hold(lock_);
  std::vector<std::string> left = ClearAside(changes_, actions);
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
  return !lines.empty();
}

}  // namespace vantrel
