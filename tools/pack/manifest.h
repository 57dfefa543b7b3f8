// The winget installer manifest of a package: what a package manager needs to install it
// unattended and to recognise the installation afterwards.
#pragma once
#include <string>

#include "tools/pack/packlib.h"

namespace vantrel::pack {

struct ManifestOptions {
  std::string url;         // where the package will be downloaded from
  std::string identifier;  // PackageIdentifier; empty: ManifestIdentifier(info)
  std::string sha256;      // the package's SHA-256, upper-case hexadecimal
};

// "Publisher.Application" from the package's names, letters and digits only; the application name
// alone when there is no publisher.
std::string ManifestIdentifier(const PackageInfo& info);

// The manifest as YAML text (UTF-8). Throws PackError for a package without a version, which
// winget needs.
std::string InstallerManifest(const PackageInfo& info, const ManifestOptions& options);

// SHA-256 of a file as upper-case hexadecimal; throws PackError when it cannot be read.
std::string FileSha256(const std::filesystem::path& path);

}  // namespace vantrel::pack
