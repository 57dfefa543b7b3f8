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
#include "engine/crc32.h"
#include "tests/support/packagetest.h"
#include "tools/pack/packlib.h"
#include "tools/pack/solidcoder.h"

using namespace vantrel;
using namespace vantrel_test;

namespace {

Bytes Text(std::size_t n) { return PatternText(n, "the archive reader trusts nothing it reads from the package\r\n"); }

class ArchiveReaderTest : public ::testing::Test {
 protected:
  // a.bin: two stored blocks; b.txt: coded blocks; c.bin: empty.
  Bytes Build(const std::string& password = "", bool packed = false) {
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
    o.packDirectory = packed;  // plain: the damage cases patch entries where they lie
    o.password = password;
    o.sourceDateEpoch = 0;
    // Files are added in this order, so entries 0, 1 and 2 are a.bin, b.txt and c.bin; every
    // expected result vector below uses that order.
    for (auto [name, bytes] : {std::pair{"a.bin", a_}, std::pair{"b.txt", b_}, std::pair{"c.bin", Bytes()}}) {
      pack::FileSpec f;
      f.name = name;
      f.bytes = bytes;
      o.files.push_back(f);
    }
    pack::BuildPackage(o);
    Bytes package = ReadAll(o.output);
    // info_ records where the builder's own reader found the directory, the entries and their
    // data; the damage cases patch the package at these positions. Each Build overwrites it.
    info_ = pack::ReadPackage(*pack::MemorySource(package));
    return package;
  }

  // One full block of 65536 bytes plus 3000 more, so a.bin's second block starts right after a
  // full first block, as Block assumes.
  const Bytes a_ = RandomBytes(65536 + 3000, 1);
  const Bytes b_ = Text(100000);
  pack::PackageInfo info_;
  TestFolder dir_{"vantrel-reader"};
};

template <typename T>
void Put(Bytes& p, std::int64_t at, T value) {
  // Copies the raw bytes of value into the package at offset at, in host byte order, so the width
  // of the patched field is the width of T.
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

// One way of damaging a built package. When setup is false the whole package must be refused and
// no file extracted; otherwise files lists the expected result of each entry in entry order.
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
    // The check allows either a state other than Ok or no set-up, but in both cases no extraction
    // may have been attempted.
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
// Offset within a block header of a count in bits: the case below writes 65536 * 8, a full
// 65536-byte block.
constexpr std::int64_t kBitLength = 4;
// Header position of block k of an entry whose blocks before k are full stored blocks.
std::int64_t Block(const pack::PackageInfo& info, int entry, int k) {
  // Each earlier block is counted as 12 header bytes plus 65536 data bytes; for example,
  // Block(info, 0, 1) is dataStart + 65548, and with k = 0 it is just dataStart.
  return info.entries[static_cast<std::size_t>(entry)].dataStart + k * (12 + 65536);
}

// Because solidGroups is 0, damage to one file's blocks or record fails only that file, while bad
// offsets and counts in the directory or trailer refuse the whole package. Each instance is named
// after its Damage::name.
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
                 // Data offsets are relative to archiveStart, so archiveEnd - archiveStart is the
                 // archive's length and adding 100 points past it.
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
                 // The same trailer field that LicenseOffsetOutsideItsPlaceIsDamage patches, found
                 // by counting back from the end of the package.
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
  // Each value gets a freshly built package, so only one field is ever wrong; the state must be
  // Damaged, not Ok without set-up.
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
  // Keeps a reference: the bytes must outlive the reader.
  explicit ChangingReader(const Bytes& bytes) : bytes_(bytes) {}
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t ReadAt(std::int64_t position, void* buffer, std::uint32_t count) override {
    if (position >= failFrom) return -1;
    // A cut is modelled by reading through a reader over only the first length bytes, while Size
    // still reports the full package.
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
  // The directory is read while length and failFrom are still at INT64_MAX, so set-up succeeds;
  // the cut or failure is switched on only before extraction. A failure at the file's first block
  // gives NoSeek, and any later cut or failure gives NoRead.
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
    // These cuts fall 100 bytes into the archive, at entry 1's data, and 4 bytes before the end,
    // where the damage cases write the directory count.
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
  // A sink that refuses every write ends the file with NoWrite, not Corrupt.
  EXPECT_EQ(archive.ExtractFile(0, full), R::NoWrite);
  MemoryFileSink sink;
  // Index 3 is one past the three entries; the result is Corrupt rather than an exception.
  EXPECT_EQ(archive.ExtractFile(3, sink), R::Corrupt);  // no such entry
}

// The packed directory: the entries as one LZMA stream with its record before the directory record.
class PackedDirectory : public ArchiveReaderTest {
 protected:
  // Entries changed and packed again, the license and trailer moved to follow them.
  static Bytes Repack(const Bytes& package, const pack::PackageInfo& info,
                      const std::function<void(std::vector<FileEntry>&)>& change) {
    // Rebuilds the packed directory from the entry records after change: it LZMA-encodes them and
    // writes a record with the magic, packed size, CRC of the unpacked bytes and coder properties.
    // It keeps the package up to directoryStart and appends the stream, the record, then the tail
    // from 8 bytes before archiveEnd.
    std::vector<FileEntry> entries;
    for (const auto& e : info.entries) entries.push_back(e.record);
    change(entries);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entries.data());
    const std::size_t size = entries.size() * sizeof(FileEntry);
    const pack::LzmaBuffer packed = pack::EncodeLzmaBuffer(bytes, size);
    PackedDirectoryRecord record{};
    std::memcpy(record.magic, kPackedDirectoryMagic, 4);
    record.packedsize = static_cast<std::uint32_t>(packed.stream.size());
    record.crc = Crc32(0, bytes, size);
    std::memcpy(record.props, packed.props, sizeof record.props);
    Bytes out(package.begin(), package.begin() + info.directoryStart);
    out.insert(out.end(), packed.stream.begin(), packed.stream.end());
    const auto* r = reinterpret_cast<const std::uint8_t*>(&record);
    out.insert(out.end(), r, r + sizeof record);
    // The license now starts one directory record after the copied tail begins, and the trailer's
    // license offset is rewritten to match.
    const auto licenseOffset = static_cast<std::int32_t>(out.size() + kDirectoryRecordSize);
    out.insert(out.end(), package.begin() + info.archiveEnd - 8, package.end());
    Put<std::int32_t>(out, static_cast<std::int64_t>(out.size()) - 5236 + 4452, licenseOffset);
    return out;
  }
};

TEST_F(PackedDirectory, ReadsLikeThePlainOneInLessRoom) {
  const Bytes plain = Build("", false);
  const Bytes packed = Build("", true);
  // info_ comes from the last Build, so this checks the packed package.
  EXPECT_TRUE(HasPackedDirectory(info_.header));
  EXPECT_LT(packed.size() + 2000, plain.size());  // three entries of 856 bytes each
  const SetupRead o = ReadAsSetup(packed);
  ASSERT_TRUE(o.setup);
  EXPECT_EQ(o.files, (std::vector<Bytes>{a_, b_, Bytes()}));
  // Entries packed anew read the same: the test's repacking is faithful.
  EXPECT_EQ(ReadAsSetup(Repack(packed, info_, [](auto&) {})).files, o.files);
  // Enciphered: only the blocks are, never the directory.
  EXPECT_EQ(ReadAsSetup(Build("secret", true), "secret").files, o.files);
}

TEST_F(PackedDirectory, DamageIsRefusedBeforeAnyFile) {
  const Bytes good = Build("", true);
  const pack::PackageInfo info = info_;
  // The packed record sits just before the last 8 bytes of the archive, and the stream fills the
  // gap from directoryStart to it, which gives packedSize.
  const std::int64_t record = info.archiveEnd - 8 - static_cast<std::int64_t>(kPackedDirectoryRecordSize);
  const std::int64_t stream = info.directoryStart;
  const std::uint32_t packedSize = static_cast<std::uint32_t>(record - stream);
  struct Case {
    const char* name;
    std::function<Bytes(Bytes)> damage;
    int badFile = -1;  // the builder's reader: -1, it refuses the package; else it fails this file
  };
  const std::vector<Case> cases = {
      {"record magic", [&](Bytes p) { p[record] ^= 1; return p; }},
      {"packed size beyond the archive", [&](Bytes p) { Put<std::uint32_t>(p, record + 4, 0x7FFFFFF0); return p; }},
      {"packed size beyond what LZMA can grow", [&](Bytes p) {
         Put<std::uint32_t>(p, record + 4, static_cast<std::uint32_t>(record - info.archiveStart - 856));
         return p;
       }},
      {"packed size one short", [&](Bytes p) { Put<std::uint32_t>(p, record + 4, packedSize - 1); return p; }},
      {"an empty packed stream", [&](Bytes p) { Put<std::uint32_t>(p, record + 4, 0); return p; }},
      {"a flipped bit in the stream", [&](Bytes p) { p[stream + packedSize / 2] ^= 0x20; return p; }},
      {"the checksum", [&](Bytes p) { p[record + 8] ^= 1; return p; }},
      {"invalid properties", [&](Bytes p) { p[record + 12] = 225; return p; }},
      {"a dictionary beyond the bound", [&](Bytes p) { p[record + 16] = 0x08; return p; }},
      {"one entry more than packed", [&](Bytes p) { Put<std::int32_t>(p, info.archiveEnd - 4, 4); return p; }},
      {"one entry less than packed", [&](Bytes p) { Put<std::int32_t>(p, info.archiveEnd - 4, 2); return p; }},
      {"a count beyond the bound", [&](Bytes p) { Put<std::int32_t>(p, info.archiveEnd - 4, 0x7FFFFFFF); return p; }},
      {"a negative count", [&](Bytes p) { Put<std::int32_t>(p, info.archiveEnd - 4, -1); return p; }},
      // The entries' own checks hold for packed entries as for plain ones.
      {"a packed entry's data past the end", [&](Bytes p) {
         return Repack(p, info, [&](auto& e) { e[1].dataoffset = info.archiveEnd - info.archiveStart + 100; });
       }, 1},
      {"a packed entry's negative size", [&](Bytes p) { return Repack(p, info, [](auto& e) { e[2].size = -1; }); }, 2},
  };
  // Every damage lambda takes its package by value, so each case starts from the unharmed good
  // package. The setup program's reader must refuse each case before extracting anything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bad = c.damage(good);
    const SetupRead o = ReadAsSetup(bad);
    EXPECT_FALSE(o.setup);
    EXPECT_TRUE(o.results.empty());
    auto src = pack::MemorySource(bad);
    // The builder's reader throws for damage to the stream, record or count. For entries repacked
    // with a bad field it reads the directory and fails only the named file.
    if (c.badFile < 0) {
      EXPECT_THROW(pack::ReadPackage(*src), pack::PackError);
    } else {
      EXPECT_FALSE(pack::DecodeFiles(*src, pack::ReadPackage(*src), "")[static_cast<std::size_t>(c.badFile)].ok);
    }
  }
}
