// Folders an installer must never take over: deleting one of them whole would destroy the system
// or a user's data. Used for the destination at install time and again before uninstalling.
#pragma once
#include <string>

namespace vantrel {

// True for a drive or share root, the Windows and system folders, the Program Files folders
// themselves, and a user's profile, desktop or documents folder (also a parent of any of them).
bool IsProtectedFolder(const std::string& path);

}  // namespace vantrel
