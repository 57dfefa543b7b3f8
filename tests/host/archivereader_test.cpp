// The setup program's own package reading (trailer, license, directory, blocks) on packages built
// by the builder, sound and damaged, read from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/packagedata.h"
#include "engine/archivereader.h"
#include "tests/support/packagetest.h"
#include "tools/pack/packlib.h"

using namespace vantrel;
using namespace vantrel_test;

namespace {

Bytes Text(std::size_t n) { return PatternText(n, "the archive reader trusts nothing it reads from the package\r\n"); }

class ArchiveReaderTest : public ::testing::Test {
 protected:
  // a.bin: two stored blocks; b.txt: coded blocks; c.bin: empty.
  Bytes Build(const std::string& password = "") {
    pack::BuildOptions o;
    o.stub = dir_.stub();
    o.output = dir_.path() / "p.exe";
    o.appname = "Reader";
    o.version = "1";
    o.mainexe = "a.bin";
    o.installsubfolder = "\\Reader";
    o.startmenufolder = "\\Reader";
    o.licenseText = "License text.";
    o.compression = pack::Compression::Best;
    o.solidGroups = 0;  // blocks on their own: damage stays within its file
    o.password = password;
    o.sourceDateEpoch = 0;
    for (auto [name, bytes] : {std::pair{"a.bin", a_}, std::pair{"b.txt", b_}, std::pair{"c.bin", Bytes()}}) {
      pack::FileSpec f;
      f.name = name;
      f.bytes = bytes;
      o.files.push_back(f);
    }
    pack::BuildPackage(o);
    Bytes package = ReadAll(o.output);
    info_ = pack::ReadPackage(*pack::MemorySource(package));
    return package;
  }

  const Bytes a_ = RandomBytes(65536 + 3000, 1);
  const Bytes b_ = Text(100000);
  pack::PackageInfo info_;
  TestFolder dir_{"vantrel-reader"};
};

template <typename T>
void Put(Bytes& p, std::int64_t at, T value) {
  std::memcpy(p.data() + at, &value, sizeof value);
}

}  // namespace

TEST_F(ArchiveReaderTest, SoundPackageReadsWholeWithAndWithoutChecksum) {
  Bytes package = Build();
  SetupRead o = ReadAsSetup(package);
  ASSERT_EQ(o.state, TPackageState::Ok);
  EXPECT_TRUE(o.hasLicense);
  ASSERT_TRUE(o.setup);
  EXPECT_EQ(o.results, std::vector<TExtractResult>(3, TExtractResult::Extracted));
  EXPECT_EQ(o.files, (std::vector<Bytes>{a_, b_, Bytes()}));
  // Entries of builders that record no checksum are taken on their length alone.
  for (const auto& e : info_.entries) std::memset(package.data() + e.recordOffset + 816, 0, 8);
  o = ReadAsSetup(package);
  EXPECT_EQ(o.results, std::vector<TExtractResult>(3, TExtractResult::Extracted));
  EXPECT_EQ(o.files, (std::vector<Bytes>{a_, b_, Bytes()}));
}

TEST_F(ArchiveReaderTest, EncipheredPackageNeedsItsKey) {
  const Bytes package = Build("secret");
  EXPECT_EQ(ReadAsSetup(package, "secret").files, (std::vector<Bytes>{a_, b_, Bytes()}));
  // Without key material nothing is extracted; with the wrong one the checksum tells.
  EXPECT_EQ(ReadAsSetup(package).results, std::vector<TExtractResult>(3, TExtractResult::Corrupt));
  EXPECT_EQ(ReadAsSetup(package, "wrong").results[0], TExtractResult::Corrupt);
}

struct Damage {
  const char* name;
  std::function<void(Bytes&, const pack::PackageInfo&)> apply;
  bool setup;                         // set-up still succeeds
  std::vector<TExtractResult> files;  // when it does
};

class DamagedPackage : public ArchiveReaderTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedPackage, IsRefusedNotTrusted) {
  Bytes package = Build();
  GetParam().apply(package, info_);
  const SetupRead o = ReadAsSetup(package);
  if (!GetParam().setup) {
    EXPECT_FALSE(o.state == TPackageState::Ok && o.setup);
    EXPECT_TRUE(o.results.empty());
    return;
  }
  ASSERT_TRUE(o.setup);
  EXPECT_EQ(o.results, GetParam().files);
}

using R = TExtractResult;
constexpr R kOk = R::Extracted;
constexpr R kBad = R::Corrupt;
constexpr std::int64_t kBitLength = 4;
// Header position of block k of an entry whose blocks before k are full stored blocks.
std::int64_t Block(const pack::PackageInfo& info, int entry, int k) {
  return info.entries[static_cast<std::size_t>(entry)].dataStart + k * (12 + 65536);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedPackage,
    ::testing::Values(
        Damage{"FlippedByteInStoredBlock", [](Bytes& p, const auto& i) { p[Block(i, 0, 1) + 12 + 100] ^= 0x01; }, true,
               {kBad, kOk, kOk}},
        Damage{"FlippedByteInCodedBlock", [](Bytes& p, const auto& i) { p[Block(i, 1, 0) + 12 + 200] ^= 0x10; }, true,
               {kOk, kBad, kOk}},
        Damage{"SizeLargerThanTheContent",
               [](Bytes& p, const auto& i) { Put<std::int64_t>(p, i.entries[0].recordOffset + 520, 65536 + 3001); },
               true, {kBad, kOk, kOk}},
        Damage{"SizeSmallerThanTheContent",
               [](Bytes& p, const auto& i) { Put<std::int64_t>(p, i.entries[0].recordOffset + 520, 65536); }, true,
               {kBad, kOk, kOk}},
        Damage{"ChecksumOfAnotherFile",
               [](Bytes& p, const auto& i) { p[i.entries[1].recordOffset + 820] ^= 0x80; }, true, {kOk, kBad, kOk}},
        Damage{"BlockRunningIntoTheEntries",
               [](Bytes& p, const auto& i) {
                 // c.bin's end block claims a full block of data: it would reach into the entries.
                 Put<std::uint32_t>(p, i.entries[2].dataStart + kBitLength, 65536 * 8);
               },
               true, {kOk, kOk, kBad}},
        Damage{"DataOffsetPastTheEnd",
               [](Bytes& p, const auto& i) {
                 Put<std::int64_t>(p, i.entries[1].recordOffset + 808, i.archiveEnd - i.archiveStart + 100);
               },
               false, {}},
        Damage{"DataOffsetInsideTheHeader",
               [](Bytes& p, const auto& i) { Put<std::int64_t>(p, i.entries[1].recordOffset + 808, 12); }, false, {}},
        Damage{"DataOffsetNegative",
               [](Bytes& p, const auto& i) { Put<std::int64_t>(p, i.entries[1].recordOffset + 808, -1000000); }, false,
               {}},
        Damage{"NegativeSize",
               [](Bytes& p, const auto& i) { Put<std::int64_t>(p, i.entries[2].recordOffset + 520, -1); }, false, {}},
        Damage{"DirectoryCountMinusOne", [](Bytes& p, const auto& i) { Put<std::int32_t>(p, i.archiveEnd - 4, -1); },
               false, {}},
        Damage{"DirectoryCountHuge",
               [](Bytes& p, const auto& i) { Put<std::int32_t>(p, i.archiveEnd - 4, 0x7FFFFFFF); }, false, {}},
        Damage{"HugeLicenseOffset",
               [](Bytes& p, const auto&) {
                 Put<std::int32_t>(p, static_cast<std::int64_t>(p.size()) - 5236 + 4452, INT32_MIN);
               },
               false, {}},
        Damage{"LicenseOffsetPastTheTrailer",
               [](Bytes& p, const auto&) {
                 Put<std::int32_t>(p, static_cast<std::int64_t>(p.size()) - 5236 + 4452, INT32_MAX);
               },
               false, {}},
        Damage{"StubsizeNegative",
               [](Bytes& p, const auto&) { Put<std::int32_t>(p, static_cast<std::int64_t>(p.size()) - 5236 + 28, -5); },
               false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Offsets outside the package put archive or license outside the signed bytes: the package is
// damage, refused before anything is allocated or read for it.
TEST_F(ArchiveReaderTest, LicenseOffsetOutsideItsPlaceIsDamage) {
  for (const std::int32_t offset : {INT32_MIN, -1, INT32_MAX}) {
    Bytes package = Build();
    Put<std::int32_t>(package, static_cast<std::int64_t>(package.size()) - 5236 + 4452, offset);
    const SetupRead o = ReadAsSetup(package);
    EXPECT_EQ(o.state, TPackageState::Damaged) << offset;
    EXPECT_FALSE(o.setup) << offset;
  }
}

// A package that changes behind the reader's back after set-up: cut short, or failing to read.
class ChangingReader final : public IPackageReader {
 public:
  explicit ChangingReader(const Bytes& bytes) : bytes_(bytes) {}
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t ReadAt(std::int64_t position, void* buffer, std::uint32_t count) override {
    if (position >= failFrom) return -1;
    MemoryPackageReader cut(bytes_.data(), static_cast<std::size_t>(std::min<std::int64_t>(length, Size())));
    return cut.ReadAt(position, buffer, count);
  }
  std::int64_t length = INT64_MAX;
  std::int64_t failFrom = INT64_MAX;

 private:
  const Bytes& bytes_;
};

TEST_F(ArchiveReaderTest, PackageCutOrFailingAfterSetupIsAReadFailureNeverAShortFile) {
  const Bytes whole = Build();
  const std::int64_t start = info_.archiveStart, end = info_.archiveEnd;
  struct Case {
    std::int64_t length, failFrom;
    TExtractResult a;
  } cases[] = {
      {Block(info_, 0, 1), INT64_MAX, R::NoRead},          // cut right before a block header
      {Block(info_, 0, 1) + 5, INT64_MAX, R::NoRead},      // inside a header
      {Block(info_, 0, 1) + 12 + 7, INT64_MAX, R::NoRead}, // inside stored data
      {INT64_MAX, Block(info_, 0, 0), R::NoSeek},          // the file's data cannot be reached
      {INT64_MAX, Block(info_, 0, 1), R::NoRead},          // a later block header fails to read
  };
  for (const Case& c : cases) {
    ChangingReader reader(whole);
    TArchiveReader archive;
    ASSERT_TRUE(archive.ReadDirectory(reader, start, end));
    reader.length = c.length;
    reader.failFrom = c.failFrom;
    MemoryFileSink sink;
    EXPECT_EQ(archive.ExtractFile(0, sink), c.a) << c.length << " " << c.failFrom;
  }
  // Cut before set-up, the directory is not there to read.
  for (std::int64_t cut : {start + 100, info_.entries[1].dataStart, end - 4}) {
    MemoryPackageReader reader(whole.data(), static_cast<std::size_t>(cut));
    TArchiveReader archive;
    EXPECT_FALSE(archive.ReadDirectory(reader, start, end)) << cut;
  }
}

TEST_F(ArchiveReaderTest, SinkThatRefusesBytesFailsTheFile) {
  class Full final : public IFileSink {
   public:
    bool Write(const void*, std::uint32_t) override { return false; }
  } full;
  const Bytes package = Build();
  MemoryPackageReader reader(package.data(), package.size());
  TArchiveReader archive;
  ASSERT_TRUE(archive.ReadDirectory(reader, info_.archiveStart, info_.archiveEnd));
  EXPECT_EQ(archive.ExtractFile(0, full), R::NoWrite);
  MemoryFileSink sink;
  EXPECT_EQ(archive.ExtractFile(3, sink), R::Corrupt);  // no such entry
}
