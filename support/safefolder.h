// The one check for every folder the installer writes to or deletes: the destination however it
// was given (typed, /D=, chooser) and every folder read back from the registry.
//
// A folder passes when it is well formed (see foldername.h) and is none of the folders whose loss
// would destroy the system or other people's data: drive and share roots, the Windows folder and
// everything below it, both Program Files folders (the native one too, which a 32-bit process on
// 64-bit Windows does not see by name) and their Common Files, ProgramData, the profiles folder,
// every profile and each profile's top folders, the user and common shell folders, and every
// parent of these. Folders are compared by identity (volume and file index) where they exist, so
// short names, letter case and other spellings of the same folder are caught; by their long
// canonical text otherwise.
#pragma once
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vantrel {

enum class TFolderVerdict { Ok, Malformed, Protected };

struct TFolderCheck {
  TFolderVerdict verdict = TFolderVerdict::Malformed;
  std::string folder;  // long canonical form without a final backslash (when well formed)
  bool ok() const { return verdict == TFolderVerdict::Ok; }
};

// Identity of an existing file-system object.
struct TFolderId {
  unsigned long volume = 0, high = 0, low = 0;
  bool operator<(const TFolderId& o) const { return std::tie(volume, high, low) < std::tie(o.volume, o.high, o.low); }
  bool operator==(const TFolderId& o) const { return volume == o.volume && high == o.high && low == o.low; }
};

// The protected set of the running system, gathered once; use one guard for one operation.
class TFolderGuard {
 public:
  TFolderGuard();

  TFolderCheck Check(const std::string& path) const;

  // True when path lies strictly below ancestor (both well formed).
  bool IsBelow(const std::string& path, const std::string& ancestor) const;
  // True when both name the same folder.
  bool Same(const std::string& a, const std::string& b) const;

  // The common Programs folder of the Start Menu, in long canonical form.
  const std::string& CommonPrograms() const { return commonPrograms_; }
  // The folders that hold the users' profiles (each profile one folder below), canonical.
  const std::vector<std::string>& ProfilesRoots() const { return profilesRoots_; }

 private:
  bool IsProtected(const std::string& canonical) const;
  void Protect(const std::string& folder);
  void ProtectProfiles(const std::string& profilesRoot);

  std::set<TFolderId> protectedIds_;        // each protected folder and each of its parents
  std::set<std::string> protectedNames_;    // the same, as lower-case canonical text
  std::vector<std::string> belowToo_;       // folders whose whole subtree is protected (lower case)
  std::set<TFolderId> belowTooIds_;
  std::string commonPrograms_;
  std::vector<std::string> profilesRoots_;
};

// Long canonical form of a well-formed path: the longest existing part in its long spelling, the
// rest as given; no final backslash (except after a drive letter).
std::string CanonicalPath(const std::string& path);

// Where a well-formed path really leads: the deepest existing folder of it resolved through every
// link to its final path, the names below it as given. The path itself when nothing can be opened.
std::string ResolvedPath(const std::string& path);

// True, with the identity, when the path names an existing file or folder.
bool FolderIdentity(const std::string& path, TFolderId& id);

// The folders of a path from the path itself up to its root ("C:\A\B", "C:\A", "C:\").
std::vector<std::string> SelfAndParents(const std::string& path);

// Shorthand for a single check: anything but Ok.
bool IsProtectedFolder(const std::string& path);

}  // namespace vantrel
