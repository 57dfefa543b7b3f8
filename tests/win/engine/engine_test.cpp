// The install engine run in-process: extraction of every kind of block, the statuses of failed
// files, failed set-ups, unsafe entry names, cancel and pause between files.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

#include "enginefixture.h"
#include "engine/cipher.h"
#include "engine/installengine.h"
#include "support/largefile.h"
#include "support/pathstr.h"

using namespace vantrel;
using namespace enginetest;

namespace {

// Exact status texts the engine reports; tests compare Status() with them character for character.
const char kCorrupt[] = "File corrupt";
const char kNoRead[] = "Could not read from KRB file.  Perhaps another file is writing to it.";
const char kNoWrite[] = "Error writing to file.  File may be in use by another program.";

// Base fixture for the engine tests. Options() gives the shared build options, and the helpers
// locate entries and blocks in the built package so that cases can patch them.
class EngineTest : public PackageTest {
 protected:
  pack::BuildOptions Options() const {
    pack::BuildOptions o = BaseOptions(stub_, package_);
    o.packDirectory = false;  // the damage and placement cases patch entries where they lie
    return o;
  }
  void Build(const pack::BuildOptions& o) { pack::BuildPackage(o); }

  // Three files: two of two blocks each and a small one.
  void BuildThree(pack::Compression c = pack::Compression::Store) {
    pack::BuildOptions o = Options();
    o.compression = c;
    o.files = {MemoryFile("", "a.bin", RandomBytes(65536 + 1000, 1)), MemoryFile("", "b.bin", RandomBytes(65536 + 2000, 2)),
               MemoryFile("", "c.bin", RandomBytes(300, 3))};
    Build(o);
  }

  // Re-reads the package on each call, so positions always match the package as last built or
  // truncated.
  std::int64_t DataStart(int index) { return pack::ReadPackage(package_).entries[static_cast<std::size_t>(index)].dataStart; }
  std::int64_t RecordAt(int index) {
    return pack::ReadPackage(package_).entries[static_cast<std::size_t>(index)].recordOffset;
  }
  // Byte position of the k-th block header of entry `index`.
  std::int64_t BlockAtPos(int index, int k) { return WalkBlocks(ReadAll(package_), DataStart(index))[k].headerPos; }

  // Either trace counts as registration: the App Paths key or the uninstaller file. Failed runs
  // must leave neither.
  bool Registered() { return KeyExists(AppPathsKey(BaseTrailer())) || Exists(UninstallerPath()); }
};

// Only the low attribute byte is kept. A missing file yields INVALID_FILE_ATTRIBUTES, so the
// result is then 0xFF.
std::uint8_t AttributesOf(const std::string& path) {
  return static_cast<std::uint8_t>(GetFileAttributesA(path.c_str()) & 0xFF);
}

// Counts files in the whole tree, not folders, so empty folders count as nothing; a missing folder
// gives 0.
int CountFiles(const std::string& folder) {
  int n = 0;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((RemoveTrailingBackslash(folder) + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::string name = d.cFileName;
    // Skipping the dot entries prevents endless recursion. In a do-while, continue still reaches
    // FindNextFileA, so the walk goes on.
    if (name == "." || name == "..") continue;
    n += (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CountFiles(RemoveTrailingBackslash(folder) + "\\" + name) : 1;
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return n;
}

// Twelve full blocks of text, noise and zero bytes in turn, and a short tail: blocks of every
// coding in one file.
Bytes LargeMixed() {
  Bytes b;
  for (std::uint32_t k = 0; k < 12; ++k) {
    // k % 3 cycles text, noise and zero blocks, with seeds differing per block. The total is 12 ×
    // 65536 + 1234 = 787,666 bytes.
    const Bytes part = k % 3 == 0 ? TextBytes(65536, 10 + k) : k % 3 == 1 ? RandomBytes(65536, 20 + k) : Bytes(65536);
    b.insert(b.end(), part.begin(), part.end());
  }
  const Bytes tail = TextBytes(1234, 99);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// ---- complete runs ---------------------------------------------------------------------------

struct Kind {
  const char* name;
  pack::Compression compression;
  const char* password;
};

// Each Kind pairs a compression mode with a password; an empty password means no enciphering.
class ExtractsEveryByte : public EngineTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(ExtractsEveryByte, FilesAttributesProgressAndNotice) {
  const Kind kind = GetParam();
  pack::BuildOptions o = Options();
  o.compression = kind.compression;
  o.password = kind.password;
  Bytes mixed = TextBytes(65536, 5);
  const Bytes noise = RandomBytes(65536, 6), tail = TextBytes(5000, 7);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  // Attribute bytes 0x01 and 0x21 are READONLY and READONLY | ARCHIVE, checked below. exact.bin is
  // exactly one block; mixed.bin is 65536 + 65536 + 5000 = 136,072 bytes.
  o.files = {
      MemoryFile("", "tool.exe", TextBytes(200000, 1)),  // three full blocks and 3392 bytes
      MemoryFile("docs\\en", "readme.txt", TextBytes(100, 2)),
      MemoryFile("docs", "empty.dat", {}),
      MemoryFile("", "one.bin", RandomBytes(1, 3)),
      MemoryFile("data\\deep\\er", "mixed.bin", mixed),
      MemoryFile("", "exact.bin", RandomBytes(65536, 4)),
      MemoryFile("", "ro.txt", TextBytes(10, 8), 0x01),
      MemoryFile("", "roa.txt", TextBytes(20, 9), 0x21),
      MemoryFile("data", "large.bin", LargeMixed()),
  };
  Build(o);

  const pack::PackageInfo info = pack::ReadPackage(package_);
  const Bytes bytes = ReadAll(package_);
  int coded = 0, stored = 0;
  // Walks every block header of every entry; coding 0 is stored, anything else counts as coded.
  for (const auto& e : info.entries)
    for (const BlockAt& b : WalkBlocks(bytes, e.dataStart)) (b.header.coding != 0 ? coded : stored)++;
  if (kind.compression == pack::Compression::Store) {
    EXPECT_EQ(coded, 0);
  } else {
    EXPECT_GT(coded, 0);
    EXPECT_GT(stored, 0);  // the noise block stays stored: a mixed file
  }
  EXPECT_EQ(info.header.enciphered, *kind.password ? 1 : 0);

  FakeHost host(package_);
  tinstallengine engine(host, true);
  // A key is handed over only for enciphered kinds; otherwise the run gets nullptr.
  const RunResult run = RunEngine(engine, host, dest_, *kind.password ? KeyFor(package_, kind.password) : nullptr);
  ASSERT_TRUE(run.setup);
  ASSERT_TRUE(run.ended);

  for (const pack::FileSpec& f : o.files) {
    const std::string folder = f.relfolder.empty() ? dest_ : dest_ + f.relfolder + "\\";
    EXPECT_EQ(ReadAll(folder + f.name), *f.bytes) << f.name;
    EXPECT_TRUE(Exists(folder + f.name)) << f.name;
  }
  EXPECT_EQ(AttributesOf(dest_ + "ro.txt") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(AttributesOf(dest_ + "roa.txt") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // A file given no read-only bit must not gain one.
  EXPECT_EQ(AttributesOf(dest_ + "tool.exe") & FILE_ATTRIBUTE_READONLY, 0);

  EXPECT_EQ(engine.Status(), "Extracted");
  EXPECT_FALSE(engine.Failed());
  EXPECT_EQ(host.finished, 1);
  EXPECT_FALSE(host.failedAtFinish);
  EXPECT_FALSE(host.offMainThread);
  // The progress reports, in order, must match the sequence expected for this package, and the
  // final value must be 100.
  EXPECT_EQ(host.progress, ExpectedProgress(package_));
  EXPECT_EQ(engine.Progress(), 100);
  EXPECT_TRUE(KeyExists(AppPathsKey(host.trailer)));
}

// The fifth kind uses a one-letter password with stored blocks. Each kind's name becomes the
// suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Kinds, ExtractsEveryByte,
                         ::testing::Values(Kind{"stored", pack::Compression::Store, ""},
                                           Kind{"coded", pack::Compression::Best, ""},
                                           Kind{"fast", pack::Compression::Fast, ""},
                                           Kind{"enciphered", pack::Compression::Best, "open sesame"},
                                           Kind{"encipheredstored", pack::Compression::Store, "k"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no entries, the only progress reported is the registration stage: 90, 95 and 100.
TEST_F(EngineTest, EmptyArchiveGoesStraightToRegistration) {
  Build(Options());
  FakeHost host(package_);
  tinstallengine engine(host, true);
  const RunResult run = RunEngine(engine, host, dest_);
  ASSERT_TRUE(run.setup);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(engine.EntryCount(), 0);
  EXPECT_EQ(CountFiles(dest_folder_.path()), 0);
  // These three values are the registration steps; failed runs below assert that no report reaches
  // 90.
  EXPECT_EQ(host.progress, (std::vector<int>{90, 95, 100}));
  EXPECT_EQ(host.finished, 1);
  EXPECT_FALSE(engine.Failed());
  EXPECT_TRUE(KeyExists(AppPathsKey(host.trailer)));
}

// ---- failed files ----------------------------------------------------------------------------

struct Damage {
  const char* name;
  std::function<void(EngineTest&, const std::string&)> patch;  // gets the package path
  const char* status;
  bool aComplete;       // the first file is intact
  std::int64_t bBytes;  // what stays of the second file, -1: not created
  bool bAsWritten = true;  // what stays is the file's own content (not damaged data)
};

// The using declarations make the protected helpers public, so the patch lambdas outside the class
// can call them through a cast to FailedFile&.
class FailedFile : public EngineTest, public ::testing::WithParamInterface<Damage> {
 public:
  using EngineTest::BlockAtPos;
  using EngineTest::DataStart;
  using EngineTest::RecordAt;
};

TEST_P(FailedFile, EndsTheRunFailedWithTheNoticeAndRegistersNothing) {
  const Damage d = GetParam();
  BuildThree();
  // Regenerated with the sizes and seeds BuildThree uses, so the extracted files can be compared
  // with their sources.
  const Bytes a = RandomBytes(65536 + 1000, 1), b = RandomBytes(65536 + 2000, 2);
  // The damage goes onto the built package before FakeHost opens it.
  d.patch(*this, package_);

  FakeHost host(package_);
  tinstallengine engine(host, true);
  engine.SetJournalling(false);  // the files as the engine leaves them, without the rollback
  const RunResult run = RunEngine(engine, host, dest_);
  ASSERT_TRUE(run.setup);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(engine.Status(), d.status);
  EXPECT_TRUE(engine.Failed());
  EXPECT_EQ(host.finished, 1);
  EXPECT_TRUE(host.failedAtFinish);
  if (d.aComplete) {
    EXPECT_EQ(ReadAll(dest_ + "a.bin"), a);
  }
  if (d.bBytes < 0) {
    EXPECT_FALSE(Exists(dest_ + "b.bin"));
  } else {
    const Bytes got = ReadAll(dest_ + "b.bin");
    ASSERT_EQ(static_cast<std::int64_t>(got.size()), d.bBytes);
    if (d.bAsWritten) {
      // Compares only the written prefix with the source. Every case's bBytes is at most b's
      // length.
      EXPECT_TRUE(std::equal(got.begin(), got.end(), b.begin()));  // the part written stays
    }
  }
  // The run stops at the first failed file, so c.bin is never started.
  EXPECT_FALSE(Exists(dest_ + "c.bin"));
  EXPECT_FALSE(Registered());
  // 90 is where registration begins, so no failed run may report that far.
  for (int v : host.progress) EXPECT_LT(v, 90);
}

// Both patchers write in native byte order at an absolute file position; PatchWord writes 4 bytes.
void PatchByte(const std::string& path, std::int64_t pos, std::uint8_t value) { WriteAt(path, pos, &value, 1); }
void PatchWord(const std::string& path, std::int64_t pos, std::uint32_t value) { WriteAt(path, pos, &value, 4); }

INSTANTIATE_TEST_SUITE_P(
    Damages, FailedFile,
    ::testing::Values(
        Damage{"WrongMarkFirstBlock",
               [](EngineTest& t, const std::string& p) { PatchByte(p, static_cast<FailedFile&>(t).BlockAtPos(1, 0), 'D'); },
               kCorrupt, true, 0},
        Damage{"WrongMarkSecondBlock",
               [](EngineTest& t, const std::string& p) { PatchByte(p, static_cast<FailedFile&>(t).BlockAtPos(1, 1), 0); },
               kCorrupt, true, 65536},
        Damage{"OversizeBlock",
               [](EngineTest& t, const std::string& p) {
                 // b.bin's first block gets 524288 + 64 in its 32-bit field at header offset 4.
                 // The file is created but stays empty.
                 PatchWord(p, static_cast<FailedFile&>(t).BlockAtPos(1, 0) + 4, 524288 + 64);
               },
               kCorrupt, true, 0},
        Damage{"HugeBitLength",
               [](EngineTest& t, const std::string& p) {
                 // The same field of b.bin's second block gets 0xFFFFFFF8, so only the first block
                 // (65536 bytes) stays.
                 PatchWord(p, static_cast<FailedFile&>(t).BlockAtPos(1, 1) + 4, 0xFFFFFFF8u);
               },
               kCorrupt, true, 65536},
        Damage{"CodedBlockWithoutCompression",
               [](EngineTest& t, const std::string& p) { PatchByte(p, static_cast<FailedFile&>(t).BlockAtPos(1, 0) + 1, 1); },
               kCorrupt, true, 0},
        // The content is written before its checksum can tell; the file fails all the same.
        Damage{"FlippedByteInStoredBlock",
               [](EngineTest& t, const std::string& p) {
                 // The 12-byte header is skipped, and the bit flipped is 1000 bytes into the
                 // second block's data. All 65536 + 2000 bytes are written, so the file is as long
                 // as the source but not equal to it.
                 const std::int64_t at = static_cast<FailedFile&>(t).BlockAtPos(1, 1) + 12 + 1000;
                 PatchByte(p, at, static_cast<std::uint8_t>(ReadAll(p)[static_cast<std::size_t>(at)] ^ 0x04));
               },
               kCorrupt, true, 65536 + 2000, false},
        Damage{"SizeBeyondTheContent",
               [](EngineTest& t, const std::string& p) {
                 const std::int64_t size = 65536 + 2001;
                 // The entry's 64-bit field at record offset 520 is raised by one. The whole
                 // content is written before the missing byte fails the file.
                 WriteAt(p, static_cast<FailedFile&>(t).RecordAt(1) + 520, &size, sizeof size);
               },
               kCorrupt, true, 65536 + 2000},
        Damage{"SizeShortOfTheContent",
               [](EngineTest& t, const std::string& p) {
                 const std::int64_t size = 65536 + 1999;
                 // One byte short: the first block stays (65536 bytes), and the second block is
                 // not written at all.
                 WriteAt(p, static_cast<FailedFile&>(t).RecordAt(1) + 520, &size, sizeof size);
               },
               kCorrupt, true, 65536}),
    [](const auto& info) { return std::string(info.param.name); });

// Drives the engine directly rather than through RunEngine, so the read limit can be set after the
// directory has been read and before extraction resumes.
TEST_F(EngineTest, PackageCutShortDuringTheRunFailsWithTheReadMessage) {
  BuildThree();
  FakeHost host(package_);
  tinstallengine engine(host, true);
  host.engine = &engine;
  engine.SetJournalling(false);  // the file as the engine leaves it, without the rollback
  engine.SetArchiveStart(host.trailer.stubsize);
  ASSERT_TRUE(engine.ReadDirectory());
  engine.SetDestFolder(dest_);
  // The package is held: nobody can cut it short while the engine reads it.
  const HANDLE writer = CreateFileA(package_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  // The open for writing must fail: the engine holds the package without write sharing.
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Reads stop short instead, as from a failing disk: b.bin's second block is cut.
  host.readLimit = BlockAtPos(1, 1) + 12 + 100;
  engine.Resume();
  ASSERT_TRUE(PumpUntil([&] { return engine.Finished(); }));
  EXPECT_EQ(engine.Status(), kNoRead);
  EXPECT_TRUE(engine.Failed());
  // A read failure marks the run failed, not terminated.
  EXPECT_FALSE(engine.Terminated());
  EXPECT_EQ(host.finished, 1);  // the wizard hears of it
  EXPECT_TRUE(host.failedAtFinish);
  EXPECT_EQ(ReadAll(dest_ + "b.bin").size(), 65536u);
  EXPECT_FALSE(Registered());
}

// The limit falls exactly at the end of a.bin's first block header, so none of its data can be
// read.
TEST_F(EngineTest, BlockCutRightBehindItsHeaderIsAReadFailure) {
  // A block cut right after its header: fewer than the stored length arrive.
  BuildThree();
  FakeHost host(package_);
  tinstallengine engine(host, true);
  engine.SetArchiveStart(host.trailer.stubsize);
  ASSERT_TRUE(engine.ReadDirectory());
  engine.SetDestFolder(dest_);
  host.readLimit = BlockAtPos(0, 0) + 12;
  EXPECT_FALSE(engine.ExtractFile(0));
  EXPECT_EQ(engine.Status(), kNoRead);
}

// ---- failed set-up ---------------------------------------------------------------------------

struct BadSetup {
  const char* name;
  std::function<void(EngineTest&, const std::string&, TInstallTrailer&)> damage;
};

class FailedSetup : public EngineTest, public ::testing::WithParamInterface<BadSetup> {
 public:
  using EngineTest::DataStart;
  using EngineTest::RecordAt;
};

// A set-up failure reports no progress at all, writes nothing anywhere under the destination root
// and registers nothing.
TEST_P(FailedSetup, ExtractsNothingAndEndsFailedWithTheNotice) {
  BuildThree();
  FakeHost host(package_);
  GetParam().damage(*this, package_, host.trailer);
  tinstallengine engine(host, true);
  const RunResult run = RunEngine(engine, host, dest_);
  EXPECT_FALSE(run.setup);
  ASSERT_TRUE(run.ended);
  EXPECT_TRUE(engine.Failed());
  EXPECT_EQ(host.finished, 1);
  EXPECT_TRUE(host.failedAtFinish);
  EXPECT_TRUE(host.progress.empty());
  EXPECT_EQ(CountFiles(dest_folder_.path()), 0);
  EXPECT_FALSE(Registered());
}

INSTANTIATE_TEST_SUITE_P(
    Setups, FailedSetup,
    ::testing::Values(
        BadSetup{"PackageMissing", [](EngineTest&, const std::string& p, TInstallTrailer&) { DeleteFileA(p.c_str()); }},
        BadSetup{"PackageTruncated",
                 [](EngineTest& t, const std::string& p, TInstallTrailer&) {
                   // Cuts the file at b.bin's data, so everything from there on is gone, including
                   // the entry records at the license offset.
                   Truncate(p, static_cast<FailedSetup&>(t).DataStart(1));
                 }},
        BadSetup{"HeaderBeyondTheEnd",
                 [](EngineTest&, const std::string&, TInstallTrailer& tr) { tr.stubsize = 0x7FFFFF00; }},
        BadSetup{"RecordBeforeTheHeader", [](EngineTest&, const std::string&, TInstallTrailer& tr) { tr.licenseoffset = 8; }},
        BadSetup{"CountBeyondTheArchive",
                 [](EngineTest&, const std::string& p, TInstallTrailer& tr) { PatchWord(p, tr.licenseoffset - 4, 1000000); }},
        BadSetup{"DataBeforeThePackage",
                 [](EngineTest& t, const std::string& p, TInstallTrailer&) {
                   // The entry's data offset, relative to the archive start, is set a million
                   // bytes before it, in front of the package.
                   const std::int64_t offset = -1000000;
                   WriteAt(p, static_cast<FailedSetup&>(t).RecordAt(1) + 808, &offset, sizeof offset);
                 }},
        BadSetup{"DataPastTheEnd",
                 [](EngineTest& t, const std::string& p, TInstallTrailer& tr) {
                   // Relative to the archive start, this points the data at the entry records
                   // themselves, past the end of the data area.
                   const std::int64_t offset = tr.licenseoffset - tr.stubsize;  // where the entries lie
                   WriteAt(p, static_cast<FailedSetup&>(t).RecordAt(1) + 808, &offset, sizeof offset);
                 }},
        BadSetup{"CountMinusOne",
                 [](EngineTest&, const std::string& p, TInstallTrailer& tr) { PatchWord(p, tr.licenseoffset - 4, 0xFFFFFFFFu); }},
        BadSetup{"HugeLicenseOffset",
                 [](EngineTest&, const std::string&, TInstallTrailer& tr) { tr.licenseoffset = INT32_MIN; }},
        BadSetup{"RecordBeyondTheEnd",
                 [](EngineTest&, const std::string& p, TInstallTrailer& tr) {
                   // The record position lies 100 bytes beyond the file's end.
                   tr.licenseoffset = static_cast<std::int32_t>(ReadAll(p).size() + 100);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a cipher context the directory still reads (setup is true), but no file may be
// extracted.
TEST_F(EngineTest, EncipheredArchiveWithoutKeyExtractsNothing) {
  pack::BuildOptions o = Options();
  o.password = "secret";
  o.files = {MemoryFile("", "a.bin", RandomBytes(1000, 1))};
  Build(o);
  FakeHost host(package_);
  tinstallengine engine(host, true);
  const RunResult run = RunEngine(engine, host, dest_);
  EXPECT_TRUE(run.setup);
  ASSERT_TRUE(run.ended);
  EXPECT_TRUE(engine.Failed());
  EXPECT_EQ(host.finished, 1);
  EXPECT_EQ(CountFiles(dest_folder_.path()), 0);
  EXPECT_FALSE(Registered());
}

TEST_F(EngineTest, EmptyNamesThatWouldWriteOntoSharedRegistryKeysExtractNothing) {
  pack::BuildOptions o = Options();
  o.files = {MemoryFile("", "a.bin", RandomBytes(1000, 1))};
  Build(o);
  for (const bool emptyAppname : {true, false}) {
    SCOPED_TRACE(emptyAppname ? "appname" : "mainexe");
    FakeHost host(package_);
    (emptyAppname ? host.trailer.appname : host.trailer.mainexe).set("");
    tinstallengine engine(host, true);
    const RunResult run = RunEngine(engine, host, dest_);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(engine.Failed());
    EXPECT_EQ(host.finished, 1);
    EXPECT_EQ(CountFiles(dest_folder_.path()), 0);
  }
}

// ---- entry names -----------------------------------------------------------------------------

struct EntryNames {
  const char* name;
  const char* relfolder;
  bool accepted;
};

class EntryPlacement : public EngineTest, public ::testing::WithParamInterface<EntryNames> {};

TEST_P(EntryPlacement, NamesThatLeaveTheDestinationAreRefused) {
  const EntryNames n = GetParam();
  pack::BuildOptions o = Options();
  o.files = {MemoryFile("", "x.txt", TextBytes(50, 1))};
  Build(o);
  // Rewrite the entry as a damaged or hostile builder might have written it.
  FileEntry e{};
  const std::int64_t at = pack::ReadPackage(package_).entries[0].recordOffset;
  std::memcpy(&e, ReadAll(package_).data() + at, sizeof e);
  e.name.set(n.name);
  e.relfolder.set(n.relfolder);
  WriteAt(package_, at, &e, sizeof e);

  FakeHost host(package_);
  tinstallengine engine(host, true);
  engine.SetArchiveStart(host.trailer.stubsize);
  ASSERT_TRUE(engine.ReadDirectory());
  // Extraction goes into an inner folder, so any file that escapes it still lands under the root
  // that CountFiles searches.
  const std::string inner = dest_ + "inner\\";
  engine.SetDestFolder(inner);
  EXPECT_EQ(engine.ExtractFile(0), n.accepted);
  if (n.accepted) {
    EXPECT_EQ(engine.Status(), "Extracted");
    // relfolder starts with a backslash, so it joins the destination after the trailing one is
    // dropped.
    EXPECT_TRUE(Exists(RemoveTrailingBackslash(inner) + n.relfolder + "\\" + n.name));
    EXPECT_EQ(CountFiles(dest_folder_.path()), 1);
  } else {
    EXPECT_EQ(engine.Status(), kCorrupt);
    EXPECT_EQ(CountFiles(dest_folder_.path()), 0);
    EXPECT_FALSE(Exists(inner));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryPlacement,
    ::testing::Values(EntryNames{"a.txt", "\\sub\\deeper", true}, EntryNames{"x..y.txt", "\\a.b\\c..d", true},
                      EntryNames{"a.txt", "\\.\\sub", true}, EntryNames{"a.txt", "", true},
                      EntryNames{"..\\evil.txt", "", false}, EntryNames{"sub\\evil.txt", "", false},
                      EntryNames{"a/evil.txt", "", false}, EntryNames{"C:evil.txt", "", false},
                      EntryNames{"evil.txt:stream", "", false}, EntryNames{"..", "", false},
                      EntryNames{"", "", false}, EntryNames{"a.txt", "\\..", false},
                      EntryNames{"a.txt", "\\..\\up", false}, EntryNames{"a.txt", "\\a\\..\\..\\up", false},
                      EntryNames{"a.txt", "\\a/../../up", false}, EntryNames{"a.txt", "\\. .\\up", false},
                      EntryNames{"a.txt", "\\...\\up", false}, EntryNames{"a.txt", "C:\\abs", false},
                      EntryNames{"a.txt", "\\\\?\\C:\\abs", false}, EntryNames{"a.txt", "up", false},
                      EntryNames{"a.txt", "\\a:b", false}, EntryNames{"CON", "", false},
                      EntryNames{"com1.txt", "", false}, EntryNames{"LPT1", "", false}, EntryNames{"nul .log", "", false},
                      EntryNames{"a.txt", "\\aux", false}, EntryNames{"console.txt", "\\com10", true}),
    [](const auto& info) {
      // Test names come from the index, since the cases hold characters a test name cannot carry.
      return "Case" + std::to_string(info.index) + (info.param.accepted ? "Accepted" : "Refused");
    });

// With an empty destination, the entry's default folder is used. As the expectation shows, the
// file lands directly in it and "\\sub" is not added.
TEST_F(EngineTest, EmptyDestinationUsesTheEntrysDefaultFolder) {
  const std::string def = dest_folder_.path() + "Default\\Place";
  pack::BuildOptions o = Options();
  pack::FileSpec f = MemoryFile("\\sub", "a.txt", TextBytes(70, 1));
  f.deffolder = def;
  o.files = {f};
  Build(o);
  FakeHost host(package_);
  tinstallengine engine(host, true);
  engine.SetArchiveStart(host.trailer.stubsize);
  ASSERT_TRUE(engine.ReadDirectory());
  engine.SetDestFolder("");
  EXPECT_TRUE(engine.ExtractFile(0));
  EXPECT_EQ(ReadAll(def + "\\a.txt"), TextBytes(70, 1));
}

TEST_F(EngineTest, DestinationWithOrWithoutBackslashGivesTheSamePlace) {
  pack::BuildOptions o = Options();
  o.files = {MemoryFile("\\Docs", "a.txt", TextBytes(70, 1))};
  Build(o);
  for (const std::string& folder : {dest_folder_.path() + "One\\", dest_folder_.path() + "Two"}) {
    FakeHost host(package_);
    tinstallengine engine(host, true);
    engine.SetArchiveStart(host.trailer.stubsize);
    ASSERT_TRUE(engine.ReadDirectory());
    engine.SetDestFolder(folder);
    EXPECT_TRUE(engine.ExtractFile(0));
    EXPECT_EQ(ReadAll(AddTrailingBackslash(folder) + "Docs\\a.txt"), TextBytes(70, 1)) << folder;
  }
}

// One engine and one directory serve several ExtractFile calls; each call reports its own status
// from what now stands on disk.
TEST_F(EngineTest, StatusesOfFilesThatCannotBeWritten) {
  pack::BuildOptions o = Options();
  o.files = {MemoryFile("\\sub", "a.txt", TextBytes(70, 1))};
  Build(o);
  FakeHost host(package_);
  tinstallengine engine(host, true);
  engine.SetArchiveStart(host.trailer.stubsize);
  ASSERT_TRUE(engine.ReadDirectory());
  engine.SetDestFolder(dest_);
  CreateDirectoryA(dest_.c_str(), nullptr);

  // A file stands where the folder has to go.
  WriteAt(dest_ + "sub", 0, "x", 1);
  // A plain file named "sub" blocks the folder, so the destination folder cannot be made.
  EXPECT_FALSE(engine.ExtractFile(0));
  EXPECT_EQ(engine.Status(), "Unable to create destination directory for file!");
  DeleteFileA((dest_ + "sub").c_str());

  // An existing file is kept when overwriting is off.
  CreateDirectoryA((dest_ + "sub").c_str(), nullptr);
  WriteAt(dest_ + "sub\\a.txt", 0, "old", 3);
  engine.SetOverwrite(false);
  EXPECT_FALSE(engine.ExtractFile(0));
  EXPECT_EQ(engine.Status(), "File already exists");
  // With overwriting off, the existing three bytes are left untouched.
  EXPECT_EQ(ReadAll(dest_ + "sub\\a.txt"), (Bytes{'o', 'l', 'd'}));

  // A folder of the file's name cannot be replaced by the file.
  engine.SetOverwrite(true);
  DeleteFileA((dest_ + "sub\\a.txt").c_str());
  // A folder now carries the file's own name, so the file cannot be created even with overwriting
  // on.
  CreateDirectoryA((dest_ + "sub\\a.txt").c_str(), nullptr);
  EXPECT_FALSE(engine.ExtractFile(0));
  EXPECT_EQ(engine.Status(), "Unable to create file");

  RemoveDirectoryA((dest_ + "sub\\a.txt").c_str());
  // With the blocking folder removed, the same engine extracts the file normally.
  EXPECT_TRUE(engine.ExtractFile(0));
  EXPECT_EQ(engine.Status(), "Extracted");
  EXPECT_EQ(ReadAll(dest_ + "sub\\a.txt"), TextBytes(70, 1));
}

// ---- large files ------------------------------------------------------------------------------

// Records the log; at each file's line the file must already be closed (no handle of the engine
// left on it), so that it can be opened with no sharing at all.
class ClosedAtItsLine : public IInstallLog {
 public:
  explicit ClosedAtItsLine(std::string dest) : dest_(std::move(dest)) {}
  void Line(const std::string& text) override {
    lines.push_back(text);
    const std::string prefix = "File " + dest_;
    // The search for ": " starts after "File " + dest_, so colons within the destination path are
    // not taken as the separator.
    const std::size_t colon = text.find(": ", prefix.size());
    if (text.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos) return;
    // Drops the five characters of "File ", leaving the full path.
    const std::string path = text.substr(5, colon - 5);
    // Share mode 0 fails with a sharing violation while any handle is still open on the file.
    // Other failures, such as a removed file, are not recorded.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) stillOpen.push_back(path);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  std::vector<std::string> lines;
  std::vector<std::string> stillOpen;

 private:
  std::string dest_;
};

class LargeFiles : public EngineTest {
 protected:
  // Two files of eight blocks and more (one coded, one stored) and a small one.
  void BuildLarge() {
    pack::BuildOptions o = Options();
    o.compression = pack::Compression::Best;
    o.files = {MemoryFile("", "a.bin", LargeMixed()), MemoryFile("", "b.bin", RandomBytes(8 * 65536 + 5, 2)),
               MemoryFile("", "c.txt", TextBytes(300, 3))};
    Build(o);
  }
};

TEST_F(LargeFiles, EachFileIsClosedBeforeItsLineAndACorruptMiddleBlockFailsIt) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    // Rebuilding on each pass undoes the previous pass's patch.
    BuildLarge();
    // b.bin's sixth block gets a wrong mark: the five before it are written, then the file fails.
    if (damaged) PatchByte(package_, BlockAtPos(1, 5), 'D');
    FakeHost host(package_);
    tinstallengine engine(host, true);
    engine.SetJournalling(false);  // the files as the engine leaves them, without the rollback
    ClosedAtItsLine log(dest_);
    engine.SetLog(log);
    const RunResult run = RunEngine(engine, host, dest_);
    ASSERT_TRUE(run.setup);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(engine.Failed(), damaged);
    EXPECT_EQ(ReadAll(dest_ + "a.bin"), LargeMixed());
    const Bytes b = RandomBytes(8 * 65536 + 5, 2);
    if (damaged) {
      // Exactly five whole blocks stay: 5 × 65536 bytes.
      EXPECT_EQ(ReadAll(dest_ + "b.bin"), Bytes(b.begin(), b.begin() + 5 * 65536));
      EXPECT_FALSE(Exists(dest_ + "c.txt"));
      EXPECT_EQ(engine.Status(), kCorrupt);
      EXPECT_FALSE(Registered());
    } else {
      EXPECT_EQ(ReadAll(dest_ + "b.bin"), b);
    }
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "File " + dest_ + "a.bin: Extracted");
    EXPECT_EQ(log.lines[1], "File " + dest_ + "b.bin: " + (damaged ? kCorrupt : "Extracted"));
    // gtest evaluates the streamed message only on failure, so front() is called only when the
    // list is not empty.
    EXPECT_TRUE(log.stillOpen.empty()) << log.stillOpen.front();
    // The registration and files of the intact pass are removed so the damaged pass starts clean.
    RemoveRegistration(BaseTrailer());
    RemoveTree(dest_);
  }
}

TEST_F(LargeFiles, FlippedByteInAMiddleBlockFailsTheFileAfterItIsWritten) {
  BuildLarge();
  const std::int64_t at = BlockAtPos(1, 3) + 12 + 4000;  // b.bin is stored: its bytes stand as they are
  PatchByte(package_, at, static_cast<std::uint8_t>(ReadAll(package_)[static_cast<std::size_t>(at)] ^ 0x10));
  FakeHost host(package_);
  tinstallengine engine(host, true);
  engine.SetArchiveStart(host.trailer.stubsize);
  ASSERT_TRUE(engine.ReadDirectory());
  engine.SetDestFolder(dest_);
  EXPECT_TRUE(engine.ExtractFile(0));
  EXPECT_FALSE(engine.ExtractFile(1));
  EXPECT_EQ(engine.Status(), kCorrupt);
  // Without a full run and its journal, the failed file stays at its full length of 8 × 65536 + 5
  // bytes.
  EXPECT_EQ(ReadAll(dest_ + "b.bin").size(), 8u * 65536 + 5);
}

// A disk that is full: the Unix side's /dev/full, which Wine shows as Z:\dev\full, takes no byte.
TEST_F(LargeFiles, WriteFailureFailsTheFileWithTheWriteMessage) {
  {
    // The probe is scoped so the device is closed again before the run.
    LargeFile probe;
    if (!FileCreateWrite(probe, "Z:\\dev\\full")) GTEST_SKIP() << "no full device to write to here";
  }
  pack::BuildOptions o = Options();
  o.compression = pack::Compression::Best;
  o.files = {MemoryFile("", "full", LargeMixed())};
  Build(o);
  FakeHost host(package_);
  tinstallengine engine(host, true);
  // The journal would move the device aside first (and fail to, being on another volume).
  engine.SetJournalling(false);
  ClosedAtItsLine log("Z:\\dev\\");
  engine.SetLog(log);
  // With the destination Z:\dev\, the entry named "full" is written onto the full device.
  const RunResult run = RunEngine(engine, host, "Z:\\dev\\");
  ASSERT_TRUE(run.setup);
  ASSERT_TRUE(run.ended);
  EXPECT_TRUE(engine.Failed());
  EXPECT_EQ(engine.Status(), kNoWrite);
  EXPECT_EQ(host.finished, 1);
  EXPECT_TRUE(host.failedAtFinish);
  EXPECT_FALSE(Registered());
  // The first file's failure ends the run, so only one line is logged.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], std::string("File Z:\\dev\\full: ") + kNoWrite);
}

TEST_F(LargeFiles, WrongPasswordWithoutKeyCheckRemovesTheGarbledLargeFile) {
  pack::BuildOptions o = Options();
  o.compression = pack::Compression::Store;
  o.password = "right";
  o.files = {MemoryFile("", "a.bin", RandomBytes(5 * 65536 + 7, 1)), MemoryFile("", "b.bin", RandomBytes(10, 2))};
  Build(o);
  // An older builder's package: no key check value, so only the first file can tell.
  const std::int64_t keycheck = pack::ReadPackage(package_).archiveStart + offsetof(ArchiveHeader, keycheck);
  const std::uint8_t zeros[sizeof(ArchiveHeader::keycheck)] = {};
  WriteAt(package_, keycheck, zeros, sizeof zeros);
  FakeHost host(package_);
  tinstallengine engine(host, true);
  engine.SetArchiveStart(host.trailer.stubsize);
  ASSERT_TRUE(engine.ReadDirectory());
  engine.SetDestFolder(dest_);
  // A wrong password's context; the first file's content is the only thing that can reveal it.
  engine.SetCipherContext(MakeCipherContext("wrong"));
  EXPECT_FALSE(engine.ExtractFile(0));
  EXPECT_EQ(engine.Status(), "The password is not correct.");
  // a.bin spans six blocks (5 × 65536 + 7 bytes), yet the garbled output is removed rather than
  // left.
  EXPECT_FALSE(Exists(dest_ + "a.bin"));
}

TEST_F(LargeFiles, ProgressCallThatFailsMidFileEndsTheRunWithTheFileClosed) {
  BuildLarge();
  FakeHost host(package_);
  tinstallengine engine(host, true);
  // The handler throws at the first report, in the middle of a.bin.
  host.onProgress = [](int) { throw std::runtime_error("the wizard's progress handler failed"); };
  const RunResult run = RunEngine(engine, host, dest_);
  ASSERT_TRUE(run.ended);
  EXPECT_TRUE(engine.Failed());
  EXPECT_EQ(host.finished, 1);
  EXPECT_FALSE(Registered());
  // Rolled back, which the file's handle left open would have prevented.
  EXPECT_FALSE(Exists(dest_ + "a.bin"));
  // Nothing remains that the rollback failed to put back.
  EXPECT_TRUE(engine.NotRestored().empty());
  EXPECT_FALSE(Exists(dest_ + "b.bin"));
}

// ---- cancel and pause ------------------------------------------------------------------------

class Cancel : public EngineTest {
 protected:
  // A first file of six blocks, then two small ones.
  void BuildBigFirst() {
    pack::BuildOptions o = Options();
    o.files = {MemoryFile("", "big.bin", RandomBytes(5 * 65536 + 10, 1)), MemoryFile("", "b.bin", RandomBytes(10, 2)),
               MemoryFile("", "c.bin", RandomBytes(10, 3))};
    Build(o);
  }

  // Starts the run with the engine pausing itself at its first progress report, as the wizard's
  // Cancel button pauses it; true once it has paused.
  bool StartPausedAtFirstReport(tinstallengine& engine, FakeHost& host) {
    // Pauses only once: later reports see paused_ set and leave the engine running.
    host.onProgress = [this, &engine](int) {
      if (!paused_) engine.Pause();
      paused_ = true;
    };
    engine.SetArchiveStart(host.trailer.stubsize);
    if (!engine.ReadDirectory()) {
      ADD_FAILURE() << "the directory was not read";
      return false;
    }
    engine.SetDestFolder(dest_);
    engine.Resume();
    // Pumps messages until the first report has paused the engine; false if that never happens.
    return PumpUntil([this] { return paused_; });
  }

  // Set by the progress handler, read by the pump's predicate.
  bool paused_ = false;
};

TEST_F(Cancel, TerminateIsHonouredOnlyBetweenFiles) {
  BuildBigFirst();
  FakeHost host(package_);
  tinstallengine engine(host, true);
  engine.SetJournalling(false);  // the file as the engine leaves it, without the rollback
  // Asks for termination at every report. The request is only acted on between files.
  host.onProgress = [&](int) { engine.Terminate(); };  // during the first block of big.bin
  const RunResult run = RunEngine(engine, host, dest_);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(ReadAll(dest_ + "big.bin"), RandomBytes(5 * 65536 + 10, 1));  // finished, not cut
  EXPECT_EQ(engine.Status(), "Extracted");
  EXPECT_GE(host.progress.size(), 2u);  // the file went on after the request
  EXPECT_FALSE(Exists(dest_ + "b.bin"));
  EXPECT_FALSE(Exists(dest_ + "c.bin"));
  EXPECT_EQ(host.finished, 1);  // the wizard hears that the run stopped
  // A terminated run counts as cancelled, not failed.
  EXPECT_TRUE(engine.Cancelled());
  EXPECT_FALSE(engine.Failed());
  EXPECT_FALSE(Registered());
}

TEST_F(Cancel, PauseHoldsTheRunAndUnpauseGoesOn) {
  BuildBigFirst();
  FakeHost host(package_);
  tinstallengine engine(host, true);
  host.engine = &engine;
  ASSERT_TRUE(StartPausedAtFirstReport(engine, host));
  // The predicate is never true, so this just pumps messages for the time allowed, while the
  // engine should stay held.
  PumpUntil([] { return false; }, 400);  // the Cancel question would be shown now
  // Only the report that caused the pause has arrived.
  EXPECT_EQ(host.progress.size(), 1u);
  EXPECT_FALSE(Exists(dest_ + "b.bin"));
  EXPECT_FALSE(engine.Finished());
  engine.Unpause();  // answered No
  ASSERT_TRUE(PumpUntil([&] { return engine.Finished(); }));
  EXPECT_EQ(host.finished, 1);
  EXPECT_FALSE(engine.Failed());
  EXPECT_EQ(ReadAll(dest_ + "c.bin"), RandomBytes(10, 3));
  EXPECT_EQ(host.progress, ExpectedProgress(package_));
}

TEST_F(Cancel, ConfirmedCancelRegistersNothing) {
  BuildBigFirst();
  FakeHost host(package_);
  tinstallengine engine(host, true);
  host.engine = &engine;
  ASSERT_TRUE(StartPausedAtFirstReport(engine, host));
  PumpUntil([] { return false; }, 100);
  // Unpausing first lets the engine finish the file in progress, then stop on the pending
  // Terminate.
  engine.Unpause();  // answered Yes, as the wizard does it
  engine.Terminate();
  ASSERT_TRUE(PumpUntil([&] { return engine.Finished(); }));
  // The file in progress was finished, then the run played backwards.
  EXPECT_FALSE(Exists(dest_ + "big.bin"));
  EXPECT_FALSE(Exists(dest_ + "b.bin"));
  EXPECT_EQ(host.finished, 1);
  EXPECT_TRUE(engine.Cancelled());
  EXPECT_FALSE(engine.Failed());
  EXPECT_TRUE(engine.NotRestored().empty());
  EXPECT_FALSE(Registered());
}

TEST_F(Cancel, DestroyingARunningEngineStopsItWithoutCallingTheWizard) {
  BuildBigFirst();
  FakeHost host(package_);
  {
    tinstallengine engine(host, true);
    ASSERT_TRUE(StartPausedAtFirstReport(engine, host));
    // Cleared before the engine is destroyed, so the handler can never call it through a dangling
    // reference.
    host.onProgress = nullptr;
  }  // paused when destroyed
  // Destroying the engine stops it without any finish notice to the wizard.
  EXPECT_EQ(host.finished, 0);
  EXPECT_EQ(host.progress.size(), 1u);
  EXPECT_FALSE(Registered());
}

}  // namespace
