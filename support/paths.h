// File-system checks and folder creation on 8-bit Windows paths.
#pragma once
#include <string>

#include "support/pathstr.h"

namespace vantrel {

bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& path);       // an entry that is not a folder
bool RealFileExists(const std::string& path);   // a file, neither a folder nor a device name
bool ForceFolder(const std::string& path);      // creates the whole chain; true when it exists at the end

}  // namespace vantrel
