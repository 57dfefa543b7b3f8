// Opening, checking and removing files and folders without following links (junctions, symbolic
// links, mount points), for an installer that runs elevated in folders other users may write.
//
// The one test that holds everywhere is the final path: an object opened by a path built from a
// trusted folder's final path and plain names must have exactly that final path; when it has
// another, a link in the way led somewhere else. Where the system opens a link itself
// (FILE_FLAG_OPEN_REPARSE_POINT) the handle also carries FILE_ATTRIBUTE_REPARSE_POINT; systems that
// resolve every link on open (Wine) still show the other final path. Nothing is ever deleted
// through a handle whose final path is not the expected one.
//
// Failures are results, never exceptions. No shared state: any thread may use these functions.
#pragma once
#include <windows.h>

#include <string>

namespace vantrel {

// An owned kernel handle, closed at the end of its life.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  THandle(THandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  THandle& operator=(THandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// What an open handle says about its object.
struct TObjectInfo {
  DWORD attributes = 0;
  DWORD links = 0;  // hard links (names) of a file
  bool directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool reparse() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};
bool ObjectInfo(HANDLE h, TObjectInfo& info);

// The object's final path in its DOS form, "\\?\" taken off ("\\?\UNC\s\x" becomes "\\s\x");
// empty when the system cannot tell.
std::wstring FinalPath(HANDLE h);

// Same path, letters compared without regard to case.
bool SamePath(const std::wstring& a, const std::wstring& b);
// path lies strictly below folder.
bool PathBelow(const std::wstring& path, const std::wstring& folder);

// Opens the object at path itself, not what a link there points to (as far as the system allows;
// see above). Folders open too. Null on failure, with the error in GetLastError.
THandle OpenNoFollow(const std::wstring& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
                     DWORD attributes = 0, const SECURITY_ATTRIBUTES* security = nullptr);

// Opens a folder the way it is held while the installer works in it: listing access without
// delete sharing, so that it cannot be renamed or replaced meanwhile. Null when it is missing, is
// no folder, or is a link (by its handle or by its own attributes).
THandle OpenHeldFolder(const std::wstring& path);

// Marks the object of h for deletion when its last handle closes (h needs DELETE access).
bool DeleteByHandle(HANDLE h);

// Removal of what an installation recorded.
enum class TRemoveResult {
  Removed,      // deleted
  Gone,         // nothing there any more
  LinkRemoved,  // a link stood there; the link itself was deleted, its target untouched
  RefusedLink,  // a link stood there or on the way; nothing was deleted
  Failed,       // still there: in use, a folder not empty, no right, or a read-only hard link
};
const char* RemoveResultText(TRemoveResult result);  // for the log: "removed", "not removed, ..."

// A folder everything removed must lie in: the name the record spells it by and where it
// really is, learnt by OpenRemovalRoot.
struct TRemovalRoot {
  std::string spelled;  // no final backslash
  std::wstring final;   // empty: unusable, nothing below it is removed
};
// Opens the folder and learns its final path. A folder that is missing, or a link at its own place
// (unless allowLink: a system folder such as the desktop, which the system may have made a link),
// leaves final empty.
TRemovalRoot OpenRemovalRoot(const std::string& folder, bool allowLink = false);

// Deletes the file recorded at path (spelled below root.spelled) through a handle opened without
// following links, when its final path is the root's final path followed by the same names. A
// read-only attribute is cleared through that handle only when the file has no other names;
// another name of a hard link is never touched.
TRemoveResult RemoveFileNoFollow(const std::string& path, const TRemovalRoot& root);

// Removes the folder recorded at path (root.spelled itself or below it) when it is empty, is no
// link and lies where its names say. A link found there is deleted as a link where the system
// opens links themselves; otherwise it is left alone (RefusedLink).
TRemoveResult RemoveFolderNoFollow(const std::string& path, const TRemovalRoot& root);

// Removes the folder at path (root.spelled or below it) with everything in it: real folders are
// entered, each file and empty folder is removed as by the two functions above, and a link found on
// the way is removed as a link or left alone, never entered. Removed when the folder is gone at the
// end; Failed when anything stays.
TRemoveResult RemoveTreeNoFollow(const std::string& path, const TRemovalRoot& root);

}  // namespace vantrel
