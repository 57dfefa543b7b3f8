// Packages for the wizard tests, made with our builder from in-memory files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/packlib.h"

namespace vantrel::testing {

struct TestFile {
  std::string relfolder, name;
  std::string bytes;
  std::uint8_t attributes = 0x20;
};

// Options for a small application "name" whose main program is the marker program.
pack::BuildOptions TestPackageOptions(const std::string& appname, const std::string& mainexe,
                                      const std::string& output);
void AddFile(pack::BuildOptions& options, const TestFile& file);
std::string MarkerExe();
std::string RandomBytes(std::size_t n, std::uint32_t seed);

// What every installation looks at: the machine's App Paths and Uninstall keys (below HKLM, with a
// trailing backslash), the common Start Menu's Programs folder and the shared uninstaller.
extern const char kAppPaths[];
extern const char kUninstall[];
std::string Programs();
std::string Uninstaller();

}  // namespace vantrel::testing
