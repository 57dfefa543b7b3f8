// Solid LZMA packages through the install engine: several groups extracted by several threads (and
// by one) land byte for byte, x86 images and enciphering included; a damaged stream fails its file
// as "File corrupt" and the run as failed, with nothing registered.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "enginefixture.h"
#include "engine/cipher.h"
#include "engine/installengine.h"

using namespace vantrel;
using namespace enginetest;

namespace {

// An x86 image: MZ and PE headers, then calls to a few targets among text.
Bytes X86Image(std::size_t n, std::uint32_t seed) {
  Bytes b = TextBytes(n, seed);
  std::memset(b.data(), 0, 0x90);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x80;
  b[0x80] = 'P';
  b[0x81] = 'E';
  b[0x84] = 0x4C;
  b[0x85] = 0x01;
  for (std::size_t i = 0x100; i + 5 <= n; i += 29) {
    const std::uint32_t rel = 0x2000u * (1 + (i / 29) % 7) - static_cast<std::uint32_t>(i + 5);
    b[i] = 0xE8;
    std::memcpy(b.data() + i + 1, &rel, 4);
  }
  return b;
}

class SolidEngine : public PackageTest {
 protected:
  pack::BuildOptions Options(unsigned groups, const std::string& password = "") {
    pack::BuildOptions o = BaseOptions(stub_, package_);
    o.solidGroups = groups;
    o.password = password;
    o.files = {
        MemoryFile("", "tool.exe", X86Image(300000, 1)),
        MemoryFile("", "empty.dat", {}),
        MemoryFile("docs", "a.txt", TextBytes(90000, 2)),
        MemoryFile("docs", "b.txt", TextBytes(90000, 2)),
        MemoryFile("docs", "noise.bin", RandomBytes(140000, 3)),
        MemoryFile("lib", "plugin.dll", X86Image(70000, 4), pack::kAttrArchive | pack::kAttrReadOnly),
        MemoryFile("lib", "zero.bin", Bytes(200000, 0)),
        MemoryFile("lib", "one.txt", {'1'}),
    };
    return o;
  }

  // Builds, installs with at most `threads` extraction threads and checks every file.
  void InstallAndCheck(const pack::BuildOptions& o, int threads, int expectThreads) {
    pack::BuildPackage(o);
    FakeHost host(package_);
    tinstallengine engine(host, true);
    engine.SetThreadLimit(threads);
    const RunResult run =
        RunEngine(engine, host, dest_, o.password.empty() ? nullptr : KeyFor(package_, o.password));
    ASSERT_TRUE(run.setup);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(engine.ExtractionThreads(), expectThreads);
    EXPECT_FALSE(engine.Failed()) << engine.Status();
    EXPECT_EQ(engine.Status(), "Extracted");
    for (const pack::FileSpec& f : o.files) {
      const std::string folder = f.relfolder.empty() ? dest_ : dest_ + f.relfolder + "\\";
      EXPECT_EQ(ReadAll(folder + f.name), *f.bytes) << f.name;
    }
    EXPECT_EQ(GetFileAttributesA((dest_ + "lib\\plugin.dll").c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // One bar: it only moves forward and ends at 100.
    ASSERT_FALSE(host.progress.empty());
    for (std::size_t i = 1; i < host.progress.size(); ++i) EXPECT_LE(host.progress[i - 1], host.progress[i]);
    EXPECT_EQ(host.progress.back(), 100);
    RemoveTree(dest_);
    RemoveRegistration(BaseTrailer());
  }
};

TEST_F(SolidEngine, SeveralGroupsInstallByteExactOnSeveralThreadsAndOnOne) {
  // Wine gives the test process the machine's cores; on a one-core machine both runs use one.
  const int cores = static_cast<int>(std::min<DWORD>(8, [] {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors;
  }()));
  for (const char* password : {"", "open sesame"}) {
    SCOPED_TRACE(password);
    InstallAndCheck(Options(3, password), 64, std::min(cores, 3));
    InstallAndCheck(Options(3, password), 1, 1);
  }
  InstallAndCheck(Options(1), 64, 1);  // one group: the engine thread alone
}

TEST_F(SolidEngine, DamagedStreamFailsAsFileCorruptAndRegistersNothing) {
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const pack::BuildOptions o = Options(2);
    pack::BuildPackage(o);
    const pack::PackageInfo info = pack::ReadPackage(package_);
    // A byte inside a.txt's first block, in the first group.
    const std::uint8_t flip = 0x5A;
    Bytes pkg = ReadAll(package_);
    const std::int64_t at = info.entries[2].dataStart + 12 + 100;
    const std::uint8_t changed = pkg[static_cast<std::size_t>(at)] ^ flip;
    WriteAt(package_, at, &changed, 1);

    FakeHost host(package_);
    tinstallengine engine(host, true);
    engine.SetThreadLimit(threads);
    engine.SetJournalling(false);  // the files as the threads leave them, without the rollback
    const RunResult run = RunEngine(engine, host, dest_);
    ASSERT_TRUE(run.setup);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(engine.Failed());
    EXPECT_TRUE(host.failedAtFinish);
    EXPECT_EQ(engine.Status(), "File corrupt");
    EXPECT_EQ(ReadAll(dest_ + "tool.exe"), *o.files[0].bytes);  // before the damage, in order
    EXPECT_FALSE(KeyExists(AppPathsKey(BaseTrailer())));
    RemoveTree(dest_);
    RemoveRegistration(BaseTrailer());
  }
}

}  // namespace
