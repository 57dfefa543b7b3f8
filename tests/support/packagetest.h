// Pieces of the tests that build packages with the builder and read them back: a temporary folder
// named after the running test with a stub in it, and the setup program's own reading of a whole
// package from memory.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "app/packagedata.h"
#include "engine/archivereader.h"
#include "tests/support/testdata.h"

namespace vantrel_test {

// A fresh folder below the temporary folder, named after `prefix` and the running test, holding
// stub.exe (MinimalPe); removed with everything in it at the end.
class TestFolder {
 public:
  explicit TestFolder(const std::string& prefix);
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path stub() const { return path_ / "stub.exe"; }

 private:
  std::filesystem::path path_;
};

// What the setup program makes of a package: the trailer's state, its license flag, whether the
// archive directory was taken, and each file's result and bytes (none when the trailer is refused).
struct SetupRead {
  vantrel::TPackageState state = vantrel::TPackageState::Unreadable;
  bool hasLicense = false;
  bool setup = false;
  std::vector<vantrel::TExtractResult> results;
  std::vector<Bytes> files;
};
SetupRead ReadAsSetup(const Bytes& package, const std::string& password = "");

}  // namespace vantrel_test
