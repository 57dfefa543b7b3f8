// Where an install writes: the destination folder and the folders below it, walked down from the
// destination without following links and held open (no delete sharing) while files are written
// in them, so that none of them can be swapped for a link meanwhile. Every folder entered and every
// output file is checked at its opening: no link, and its final path is the destination's final
// path followed by the names asked for.
//
// Used by one thread at a time; threads that write at once share the destination through trees of
// their own (Share). Failures are results.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "support/nofollow.h"

namespace vantrel {

// The permissions the system gives its Program Files folder, for a folder the install makes
// elsewhere: Administrators and SYSTEM full control, Users read and execute, the creator of a
// subitem full control of it; protected, so nothing is inherited from the parent; inherited by
// everything below.
class TOwnFolderSecurity {
 public:
  TOwnFolderSecurity();
  ~TOwnFolderSecurity();
  TOwnFolderSecurity(const TOwnFolderSecurity&) = delete;
  TOwnFolderSecurity& operator=(const TOwnFolderSecurity&) = delete;
  // Null when the descriptor could not be made.
  const SECURITY_ATTRIBUTES* Attributes() const { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};
// The descriptor above in the system's text form.
extern const wchar_t kOwnFolderSddl[];

// True when the folder is a Program Files folder (native, x86) or lies below one.
bool InProgramFiles(const std::string& folder);

// Taken: only CreateOutput's new-only form, something stands at the name (left as it is).
enum class TOutputResult { Ok, Link, Failed, Taken };

class TOutputTree {
 public:
  // Makes the destination and its missing parents (with `created` as their security when given),
  // then opens and holds it. Link: the destination is a link; Failed: it cannot be made or opened.
  TOutputResult Open(const std::string& destination, const SECURITY_ATTRIBUTES* created = nullptr);
  // Holds the destination other holds (opened and checked there), for another thread: each
  // thread enters folders and opens files through a tree of its own. Failed when other holds none.
  TOutputResult Share(const TOutputTree& other);
  // Lets go of every folder held.
  void Close();
  bool IsOpen() const { return static_cast<bool>(root_); }
  const std::string& Destination() const { return destination_; }  // as given, no final backslash
  const std::wstring& DestinationFinal() const { return rootFinal_; }

  // Makes the folder (the destination or below it, spelled from the destination; a final backslash
  // is allowed) and the folders between, and holds each. The folders they already hold are kept.
  TOutputResult EnterFolder(const std::string& folder);

  // Opens the file `name` of the folder entered last for writing from its start: a new file is
  // created; an existing one is truncated through its handle, or, when it has other names (a hard
  // link), removed and made anew so that the other names keep their content. Ok with the handle;
  // Link when a link stands at the name; Failed when it cannot be opened (read-only, in use).
  // created tells whether the file is new (and so carries the archive attribute alone).
  // With onlyNew nothing that stands at the name is opened, truncated or removed: Taken.
  TOutputResult CreateOutput(const std::string& name, THandle& file, bool* created = nullptr, bool onlyNew = false);

 private:
  struct Held {
    std::wstring final;  // where it is: its parent's final path and the name asked for
    THandle handle;
  };
  const std::wstring& CurrentFinal() const { return held_.empty() ? rootFinal_ : held_.back().final; }

  std::string destination_;
  std::wstring rootFinal_;
  THandle root_;
  std::vector<Held> held_;  // the folders below the destination down to the one entered last
};

}  // namespace vantrel
