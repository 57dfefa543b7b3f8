// The package project file (TOML): what to pack and how the installer presents it.
#pragma once
#include <filesystem>

#include "tools/pack/packlib.h"

namespace vantrel::pack {

// Reads the project; paths in it are relative to the project file's folder. Throws PackError naming
// the key that is wrong or unknown. The stub and the output are left for the command line.
// A non-empty sourceOverride replaces the project's "source" folder.
BuildOptions LoadProject(const std::filesystem::path& projectFile, const std::filesystem::path& sourceOverride = {});

// "store", "fast" or "best"; throws PackError otherwise.
Compression ParseCompression(const std::string& text);
// "current" or "classic"; throws PackError otherwise.
ArchiveFormat ParseFormat(const std::string& text);

}  // namespace vantrel::pack
