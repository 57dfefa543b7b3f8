/*
 * Provides Windows test support for the package install engine. It builds padded stub executables,
 * deterministic random or text-like file contents, and package build options, and it reads, writes
 * and truncates raw files. Each TempFolder owns a fresh directory that it deletes on destruction.
 * WalkBlocks follows a package's block chain, and ExpectedProgress uses it to predict the progress
 * values the engine reports. RunEngine drives a tinstallengine against a FakeHost, which records
 * progress and completion calls. RemoveRegistration deletes the registry keys, Start menu folder,
 * desktop shortcut and uninstaller that an install leaves behind.
 */
#include "enginefixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/keyderivation.h"
#include "support/folders.h"
#include "support/pathstr.h"

using namespace vantrel;

namespace enginetest {

// Returns the running executable's folder, including the trailing backslash. If the path has no
// backslash, rfind gives npos, npos + 1 wraps to 0, and the result is an empty string.
std::string ProgramFolder() {
  char buf[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string path = buf;
  return path.substr(0, path.rfind('\\') + 1);
}

std::string StubPath() { return ProgramFolder() + "engine_test_stub.exe"; }

// Copies the stub executable and pads it with pseudo-random bytes to exactly size bytes. The seed
// is fixed, so the same size always gives the same file. The name carries the size, for example
// stub40000.exe.
std::string MakeStub(const std::string& folder, std::int64_t size) {
  Bytes stub = ReadAll(StubPath());
  EXPECT_LE(static_cast<std::int64_t>(stub.size()), size) << "the stand-in stub is larger than wanted";
  std::uint32_t x = 0x12345678;
  while (static_cast<std::int64_t>(stub.size()) < size) {
    x = x * 1103515245u + 12345u;
    // Takes a byte from the upper half of the state rather than its lowest bits.
    stub.push_back(static_cast<std::uint8_t>(x >> 23));
  }
  const std::string path = folder + "stub" + std::to_string(size) + ".exe";
  // WriteAt does not truncate, so the old file is deleted first. Otherwise a longer leftover file
  // would keep its tail.
  DeleteFileA(path.c_str());
  WriteAt(path, 0, stub.data(), stub.size());
  return path;
}

// The same n and seed always give the same bytes. The +1 turns seed 0 into state 1; a zero state
// would stay zero through the shift-and-xor steps.
Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<std::uint8_t>(x);
  }
  return b;
}

// Produces compressible, text-like bytes built from a fixed word list. The last word is cut off so
// the result is exactly n bytes long.
Bytes TextBytes(std::size_t n, std::uint32_t seed) {
  static const char* words[] = {"vantrel ", "installs ", "the ", "package ", "files\r\n", "into ", "folders "};
  Bytes b;
  b.reserve(n);
  std::uint32_t x = seed + 7;
  while (b.size() < n) {
    x = x * 1103515245u + 12345u;
    const char* w = words[(x >> 16) % 7];
    for (const char* p = w; *p && b.size() < n; ++p) b.push_back(static_cast<std::uint8_t>(*p));
  }
  return b;
}

// Returns an empty vector when the file can't be opened, so a missing file looks the same as an
// empty one. Reads in 64 KiB chunks until ReadFile fails or returns 0 bytes.
Bytes ReadAll(const std::string& path) {
  Bytes out;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  std::uint8_t buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.insert(out.end(), buf, buf + got);
  CloseHandle(h);
  return out;
}

// OPEN_ALWAYS creates a missing file but does not truncate it, so bytes past offset + n stay in
// place. The ASSERT macros return from this void function on failure.
void WriteAt(const std::string& path, std::int64_t offset, const void* data, std::size_t n) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  LARGE_INTEGER pos;
  pos.QuadPart = offset;
  SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
  DWORD written = 0;
  WriteFile(h, data, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(h);
  ASSERT_EQ(written, n);
}

// Sets the end of file at size, which can shorten the file or extend it.
void Truncate(const std::string& path, std::int64_t size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  LARGE_INTEGER pos;
  pos.QuadPart = size;
  SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The process id together with the static serial gives every instance its own folder. RemoveTree
// first clears anything left by an earlier run that had the same process id.
TempFolder::TempFolder() {
  static int serial = 0;
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  path_ = AddTrailingBackslash(tmp) + "vantrel-engine-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++serial) + "\\";
  RemoveTree(path_);
  CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

void PackageTest::SetUpTestSuite() { TThread::InitMainThread(); }

void PackageTest::SetUp() {
  // The destination App subfolder is only named here, not created.
  stub_ = MakeStub(work_.path(), 40000);
  package_ = work_.path() + "package.exe";
  dest_ = dest_folder_.path() + "App\\";
}

// Cleanup uses BaseTrailer's names, so it removes only registrations made under those names.
void PackageTest::TearDown() { RemoveRegistration(BaseTrailer()); }

TInstallTrailer BaseTrailer() {
  TInstallTrailer t = MakeEmptyTrailer();
  t.appname.set("Vantrel Engine Test");
  t.mainexe.set("tool.exe");
  t.startmenufolder.set("\\Vantrel Tests\\Engine Test");
  return t;
}

pack::BuildOptions BaseOptions(const std::string& stub, const std::string& output) {
  pack::BuildOptions o;
  o.stub = stub;
  o.output = output;
  o.appname = "Vantrel Engine Test";
  o.version = "2.3";
  o.mainexe = "tool.exe";
  o.installsubfolder = "\\Engine Test";
  o.startmenufolder = "\\Vantrel Tests\\Engine Test";
  o.requireMainExe = false;
  o.sourceDateEpoch = 1700000000;
  o.solidGroups = 0;  // block by block: the tests walk and damage single blocks; the solid tests ask for groups
  return o;
}

pack::FileSpec MemoryFile(const std::string& relfolder, const std::string& name, Bytes content,
                          std::uint8_t attributes) {
  pack::FileSpec f;
  f.relfolder = relfolder;
  f.name = name;
  f.bytes = std::move(content);
  f.attributes = attributes;
  return f;
}

// Each block is a header followed by bitlength bits rounded up to whole 8-byte words; for example,
// bitlength 100 gives (100 + 63) / 64 * 8 = 16 bytes. The walk stops at a zero bitlength, after a
// block marked last, or when no full header fits.
std::vector<BlockAt> WalkBlocks(const Bytes& package, std::int64_t dataStart) {
  std::vector<BlockAt> blocks;
  std::int64_t pos = dataStart;
  while (pos + static_cast<std::int64_t>(sizeof(BlockHeader)) <= static_cast<std::int64_t>(package.size())) {
    BlockAt b{};
    std::memcpy(&b.header, package.data() + pos, sizeof b.header);
    b.headerPos = pos;
    if (b.header.bitlength == 0) break;
    b.endPos = pos + static_cast<std::int64_t>(sizeof b.header) + (b.header.bitlength + 63) / 64 * 8;
    blocks.push_back(b);
    if (b.header.last == 1) break;
    pos = b.endPos;
  }
  return blocks;
}

// Each block not marked last contributes 90 * (endPos - archiveStart) / (size - archiveStart). For
// example, archive start 40000, size 140000 and a block ending at 90000 give 45. Consecutive
// repeats are dropped, then 90, 95 and 100 are appended.
std::vector<int> ExpectedProgress(const std::string& package) {
  const Bytes bytes = ReadAll(package);
  const pack::PackageInfo info = pack::ReadPackage(package);
  const std::int64_t s = info.archiveStart, size = static_cast<std::int64_t>(bytes.size());
  std::vector<int> values;
  for (const pack::EntryInfo& e : info.entries) {
    for (const BlockAt& b : WalkBlocks(bytes, e.dataStart)) {
      if (b.header.last == 1) continue;
      const int v = static_cast<int>(90 * (b.endPos - s) / (size - s));
      if (values.empty() || values.back() != v) values.push_back(v);
    }
  }
  values.insert(values.end(), {90, 95, 100});
  return values;
}

FakeHost::FakeHost(const std::string& packagePath) : trailer(ReadTrailer(packagePath)), package(packagePath) {}

std::unique_ptr<TCipherContext> KeyFor(const std::string& package, const std::string& password) {
  return MakeArchiveCipherContext(password, pack::ReadPackage(package).header);
}

IPackageReader& FakeHost::Package() {
  // Reopens the handle only when it is closed or points at a different path. The caller gets
  // `limited`, not the handle itself.
  if (!packageHandle.IsOpen() || packageHandle.Path() != ToWide(package)) packageHandle.Open(ToWide(package));
  return limited;
}

// A negative limit_ means no limit. Reads starting at or past the limit return 0, and reads that
// cross it are shortened: limit 100, position 90, count 20 reads 10.
std::int64_t LimitedReader::ReadAt(std::int64_t position, void* buffer, std::uint32_t count) {
  if (limit_ >= 0 && position >= limit_) return 0;
  if (limit_ >= 0 && position + count > limit_) count = static_cast<std::uint32_t>(limit_ - position);
  return inner_.ReadAt(position, buffer, count);
}

// Records every position in call order and flags any call made from a thread other than the main
// thread.
void FakeHost::SetProgress(int position) {
  if (!TThread::IsMainThread()) offMainThread = true;
  progress.push_back(position);
  if (onProgress) onProgress(position);
}

void FakeHost::InstallFinished() {
  if (!TThread::IsMainThread()) offMainThread = true;
  ++finished;
  // Captures the engine's failure state at the moment of the call; the value is false when no
  // engine is set.
  failedAtFinish = engine && engine->Failed();
}

// The trailer is the last sizeof(TInstallTrailer) bytes of the file. A shorter file yields a
// zero-initialized trailer.
TInstallTrailer ReadTrailer(const std::string& package) {
  TInstallTrailer t{};
  const Bytes bytes = ReadAll(package);
  if (bytes.size() >= sizeof t) std::memcpy(&t, bytes.data() + bytes.size() - sizeof t, sizeof t);
  return t;
}

// The archive start comes from the trailer's stubsize and must be set before ReadDirectory. The
// cipher is optional. WaitFor runs only when PumpUntil reports that the engine finished.
RunResult RunEngine(tinstallengine& engine, FakeHost& host, const std::string& dest,
              std::unique_ptr<TCipherContext> cipher) {
  RunResult run;
  host.engine = &engine;
  engine.SetArchiveStart(host.trailer.stubsize);
  run.setup = engine.ReadDirectory();
  engine.SetDestFolder(dest);
  if (cipher) engine.SetCipherContext(std::move(cipher));
  engine.Resume();
  run.ended = PumpUntil([&] { return engine.Finished(); });
  if (run.ended) engine.WaitFor();
  return run;
}

std::string AppPathsKey(const TInstallTrailer& t) {
  return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + t.mainexe.get();
}

std::string UninstallKey(const TInstallTrailer& t) {
  // Named by the product id; a trailer without one (made here by hand) by the id the builder derives.
  const std::string id = HasProductTag(t) ? ProductId(t) : pack::DerivedProductId("", t.appname.get());
  return "software\\microsoft\\windows\\currentversion\\uninstall\\" + id;
}

// Looks only under HKEY_LOCAL_MACHINE with read access; the result is true only when the key
// opens.
bool KeyExists(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// For example, a startmenufolder of "\Vantrel Tests\Engine Test" gives <common Start
// menu>\Programs\Vantrel Tests\Engine Test\.
std::string StartMenuFolderFor(const TInstallTrailer& t) {
  return AddTrailingBackslash(RemoveTrailingBackslash(GetCommonStartMenuFolder()) + "\\Programs" +
                              t.startmenufolder.get());
}

std::string UninstallerPath() { return AddTrailingBackslash(GetWindowsFolder()) + "vantrelui.exe"; }

void RemoveRegistration(const TInstallTrailer& t) {
  // With an empty name, the key and folder paths built below would point at their shared parent
  // locations.
  if (t.mainexe.empty() || t.appname.empty() || t.startmenufolder.empty()) return;
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, AppPathsKey(t));
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, UninstallKey(t));
  // Also deletes an uninstall key named directly after appname.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows\\currentversion\\uninstall\\" + t.appname.get());
  const std::string menu = StartMenuFolderFor(t);
  RemoveTree(menu);
  // The group above the application's folder goes too when nothing else is in it.
  std::string parent = RemoveTrailingBackslash(menu);
  parent = parent.substr(0, parent.rfind('\\'));
  RemoveDirectoryA(parent.c_str());
  const std::string desktop = GetDesktopFolder();
  // The desktop shortcut is named after the cleaned appname caption.
  if (!desktop.empty())
    DeleteFileA((AddTrailingBackslash(desktop) + CleanShortcutCaption(t.appname.get()) + ".lnk").c_str());
  DeleteFileA(UninstallerPath().c_str());
}

}  // namespace enginetest
