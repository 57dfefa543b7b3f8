// File moves and removals for an install run's journal. None of them follows a link: a file is
// moved through a handle whose final path is the path asked for (a link there is never moved, as
// the system may have opened what it points at), and removals go through the no-follow removal of
// support/nofollow.h; so a link planted in a user-writable install folder steers nothing.
// Results, never exceptions; any thread.
#pragma once
#include <windows.h>

#include <string>

namespace vantrel {

// Moves a plain file to a new name on the same volume (never copied, never over an existing file);
// error holds the system's code on failure (ERROR_SHARING_VIOLATION when another program holds the
// file, ERROR_ACCESS_DENIED for a link or a folder at path).
bool MoveFileAside(const std::string& path, const std::string& aside, DWORD& error);
// Puts a file kept aside back where it was; there must be nothing at path now.
bool MoveFileBack(const std::string& aside, const std::string& path);
// The same, making the folders on the way again when the run removed them.
bool MoveFileBackInto(const std::string& aside, const std::string& path);
// Deletes a file (read-only too) or a link standing at its place (the link only); true when
// nothing is left at path. A folder is never deleted here.
bool RemoveOwnFile(const std::string& path);
// Removes an empty folder (or a link standing at its place, where the system can tell); true when
// nothing is left at path.
bool RemoveEmptyFolder(const std::string& path);
bool PathExists(const std::string& path);  // a file, folder or link, dangling or not
// A device rather than a file on a disk (a character device, a pipe): nothing to keep aside.
bool IsDevice(const std::string& path);
// Has the system put staged in the place of target at the next restart (replacing it); needs the
// rights to write below HKEY_LOCAL_MACHINE.
bool ReplaceAtRestart(const std::string& staged, const std::string& target);
// The system's error for a file held by another program.
inline bool InUseError(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

}  // namespace vantrel
