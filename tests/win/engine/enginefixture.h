// Shared pieces of the engine tests: packages built with the package library, a wizard stand-in
// that records what the engine reports, temporary folders and registry clean-up.
#pragma once
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/installengine.h"
#include "engine/installhost.h"
#include "support/packagehandle.h"
#include "support/widetext.h"
#include "tests/support/winsupport.h"
#include "tools/pack/packlib.h"

namespace enginetest {

using Bytes = std::vector<std::uint8_t>;

std::string ProgramFolder();  // the running test's folder, with a trailing backslash
std::string StubPath();       // the small stand-in stub beside the test program
// A copy of the stub padded with a byte pattern to exactly `size` bytes.
std::string MakeStub(const std::string& folder, std::int64_t size);

Bytes RandomBytes(std::size_t n, std::uint32_t seed);  // incompressible
Bytes TextBytes(std::size_t n, std::uint32_t seed);    // compresses well
Bytes ReadAll(const std::string& path);
void WriteAt(const std::string& path, std::int64_t offset, const void* data, std::size_t n);
void Truncate(const std::string& path, std::int64_t size);
bool Exists(const std::string& path);
using vantrel_test::RemoveTree;  // read-only files included

// A fresh folder below the temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }  // with a trailing backslash
 private:
  std::string path_;
};

// A test of packages made from BaseOptions: a stand-in stub of 40000 bytes and the package path in
// one temporary folder, the destination "App\" in another; the registration is removed afterwards.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  TempFolder work_;
  TempFolder dest_folder_;
  std::string stub_, package_, dest_;
};

// The names BaseOptions gives a package: what its registration is found and removed by.
vantrel::TInstallTrailer BaseTrailer();
vantrel::pack::BuildOptions BaseOptions(const std::string& stub, const std::string& output);
vantrel::pack::FileSpec MemoryFile(const std::string& relfolder, const std::string& name, Bytes content,
                                   std::uint8_t attributes = vantrel::pack::kAttrArchive);

// Block headers of one file's chain, each with the package position right behind its data.
struct BlockAt {
  vantrel::BlockHeader header;
  std::int64_t headerPos;
  std::int64_t endPos;
};
std::vector<BlockAt> WalkBlocks(const Bytes& package, std::int64_t dataStart);

// The progress values an engine run reports for the package: one per change of the extraction
// value after each block that is not a file's last, then 90, 95 and 100.
std::vector<int> ExpectedProgress(const std::string& package);

// Reads through `inner` up to `limit` only.
class LimitedReader final : public vantrel::IPackageReader {
 public:
  LimitedReader(vantrel::IPackageReader& inner, const std::int64_t& limit) : inner_(inner), limit_(limit) {}
  std::int64_t Size() override { return inner_.Size(); }
  std::int64_t ReadAt(std::int64_t position, void* buffer, std::uint32_t count) override;

 private:
  vantrel::IPackageReader& inner_;
  const std::int64_t& limit_;
};

// The wizard as the engine sees it.
class FakeHost : public vantrel::IInstallHost {
 public:
  explicit FakeHost(const std::string& package);
  const vantrel::TInstallTrailer& Trailer() const override { return trailer; }
  // Opened at the first read of a run (and again when `package` names another file), so a test
  // may still change the file before ReadDirectory.
  vantrel::IPackageReader& Package() override;
  void SetProgress(int position) override;
  void InstallFinished() override;

  vantrel::TInstallTrailer trailer;
  std::string package;
  vantrel::TPackageHandle packageHandle;
  // From this package position on, reads deliver nothing, as from a failing disk (the held package
  // itself cannot be cut short); -1: reads as the file is.
  std::int64_t readLimit = -1;
  LimitedReader limited{packageHandle, readLimit};
  vantrel::tinstallengine* engine = nullptr;  // read at the completion notice
  std::function<void(int)> onProgress;
  std::vector<int> progress;
  int finished = 0;
  bool failedAtFinish = false;
  bool offMainThread = false;
};

vantrel::TInstallTrailer ReadTrailer(const std::string& package);
// The cipher context the setup program makes for the package's password (derived when its header
// asks for it).
std::unique_ptr<vantrel::TCipherContext> KeyFor(const std::string& package, const std::string& password);


// Set-up as the wizard does it, then the run; pumps messages until the thread has ended.
struct RunResult {
  bool setup = false;
  bool ended = false;
};
RunResult RunEngine(vantrel::tinstallengine& engine, FakeHost& host, const std::string& dest,
              std::unique_ptr<vantrel::TCipherContext> cipher = nullptr);
// Pumps the main thread's messages until pred holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs = 60000) {
  return vantrel_test::PumpMessagesUntil(pred, timeoutMs);
}

// Registry and files that the registration makes for a trailer.
std::string AppPathsKey(const vantrel::TInstallTrailer& t);
std::string UninstallKey(const vantrel::TInstallTrailer& t);
bool KeyExists(const std::string& key);  // below HKEY_LOCAL_MACHINE
std::string StartMenuFolderFor(const vantrel::TInstallTrailer& t);
std::string UninstallerPath();
// Does nothing for a trailer without main program, application name or Start Menu folder.
void RemoveRegistration(const vantrel::TInstallTrailer& t);

}  // namespace enginetest
