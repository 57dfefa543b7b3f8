// File-system checks and folder creation on 8-bit Windows paths.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/pathstr.h"

namespace vantrel {

bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& path);       // an entry that is not a folder
bool RealFileExists(const std::string& path);   // a file, neither a folder nor a device name
bool ForceFolder(const std::string& path);      // creates the whole chain; true when it exists at the end

// The paths ordered deepest first (most backslashes), so each folder comes before its parents.
std::vector<std::string> DeepestFirst(const std::vector<std::string>& paths);
// True when path lies below folder (letter case ignored; folder without a final backslash).
bool PathInside(const std::string& path, const std::string& folder);
// A checksum of the path with letter case ignored, for finding paths among many.
std::uint32_t PathKey(const std::string& path);

}  // namespace vantrel
