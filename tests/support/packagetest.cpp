/*
 * Builds a temporary folder for each test and reads a package back the way the setup program does.
 * TestFolder's constructor names the folder after the running gtest test and the process id,
 * clears whatever already sits at that path, recreates it and writes a minimal PE stub into it;
 * its destructor removes the folder. ReadAsSetup checks the trailer, reads the archive directory
 * and then extracts every entry from memory, stopping after the trailer when its state is not Ok.
 */
#include "tests/support/packagetest.h"

#include <gtest/gtest.h>

#include <system_error>

#include "engine/cipher.h"
#include "engine/keyderivation.h"
#include "engine/packagereader.h"

namespace fs = std::filesystem;

namespace vantrel_test {

namespace {

// suite-name of the running test; parameterised names lose their slashes.
std::string CurrentTestName() {
  // current_test_info is null when no test is running, for example in environment setup, and the
  // fixed name keeps the folder name usable then.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "outside-a-test";
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  // Parameterised names such as "Suite/Name/0" would otherwise make the path reach into
  // subfolders.
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace

TestFolder::TestFolder(const std::string& prefix)
    : path_(fs::temp_directory_path() / TempName(prefix + "-" + CurrentTestName())) {
  // Clearing first means files left at the same name by an earlier run cannot leak into this test.
  fs::remove_all(path_);
  fs::create_directories(path_);
  WriteAll(stub(), MinimalPe());
}

TestFolder::~TestFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when something inside is still open
  // or already gone.
  fs::remove_all(path_, ec);
}

SetupRead ReadAsSetup(const Bytes& package, const std::string& password) {
  using namespace vantrel;
  SetupRead r;
  MemoryPackageReader reader(package.data(), package.size());
  TInstallTrailer trailer{};
  std::string license;
  r.state = ReadPackageData(reader, trailer, license);
  // On a refused trailer, setup stays false and results and files stay empty.
  if (r.state != TPackageState::Ok) return r;
  r.hasLicense = trailer.haslicense != 0;
  TArchiveReader archive;
  r.setup = archive.ReadDirectory(reader, trailer.stubsize, trailer.licenseoffset);
  // The cipher context is set before any extraction, and an empty password sets none.
  if (!password.empty()) archive.SetCipherContext(MakeArchiveCipherContext(password, archive.Header()));
  for (int i = 0; i < archive.EntryCount(); ++i) {
    MemoryFileSink sink;
    // results and files stay parallel: index i of each is entry i, whether or not its extraction
    // succeeded.
    r.results.push_back(archive.ExtractFile(i, sink));
    r.files.push_back(sink.bytes);
  }
  return r;
}

}  // namespace vantrel_test
