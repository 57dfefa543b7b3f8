// Solid LZMA packages through the builder and both readers: the setup program's archive reader and
// the builder's own verify and extract. Groups, empty files, files over 64 KiB, content that does
// not compress (a piece spread over two blocks), x86 images through the filter, enciphering, and
// damage: a broken stream fails its file as corrupt, and the files behind it in its group with it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "engine/archivereader.h"
#include "engine/lzmastream.h"
#include "tests/support/packagetest.h"
#include "tools/pack/packlib.h"
#include "tools/pack/solidcoder.h"

using namespace vantrel;
using namespace vantrel_test;
namespace pack = vantrel::pack;

namespace {

// An x86 image: MZ and PE headers, then calls to a few targets among text-like bytes.
Bytes X86Image(std::size_t n, unsigned seed) {
  Bytes b = PatternText(n, "mov eax, [ebp+8]; push esi; call target " + std::to_string(seed));
  std::memset(b.data(), 0, 0x90);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x80;
  b[0x80] = 'P';
  b[0x81] = 'E';
  b[0x84] = 0x4C;
  b[0x85] = 0x01;
  for (std::size_t i = 0x100; i + 5 <= n; i += 23) {
    const std::uint32_t rel = 0x4000u * (1 + (i / 23) % 5) - static_cast<std::uint32_t>(i + 5);
    b[i] = 0xE8;
    for (int k = 0; k < 4; ++k) b[i + 1 + k] = static_cast<std::uint8_t>(rel >> (8 * k));
  }
  return b;
}

struct File {
  std::string folder, name;
  Bytes bytes;
};

std::vector<File> Payload() {
  return {
      {"", "app.exe", X86Image(150000, 1)},
      {"", "empty.txt", {}},
      {"docs", "license.txt", PatternText(70000, "Permission is hereby granted, free of charge")},
      {"docs", "license2.txt", PatternText(70000, "Permission is hereby granted, free of charge")},
      {"docs", "one.txt", {'x'}},
      {"docs", "zero.bin", Bytes(200000, 0)},
      {"icons", "noise.png", RandomBytes(200003, 9)},  // a piece's bytes exceed one block
      {"icons", "small.png", RandomBytes(1000, 10)},
      {"lib", "plugin.dll", X86Image(65536 * 2, 2)},
      {"lib", "last-empty", {}},
  };
}

std::size_t FirstOfGroup(const pack::PackageInfo& info, std::uint32_t group) {
  for (std::size_t i = 0; i < info.entries.size(); ++i) {
    if (ReadSolidPlace(info.entries[i].record).group == group) return i;
  }
  return info.entries.size();
}

class SolidPackages : public ::testing::Test {
 protected:
  pack::BuildOptions Options(const std::vector<File>& files, unsigned groups, const std::string& password = "") {
    pack::BuildOptions o;
    o.stub = dir_.stub();
    o.output = dir_.path() / "solid.exe";
    o.appname = "Solid";
    o.mainexe = "app.exe";
    o.installsubfolder = "\\Solid";
    o.startmenufolder = "\\Solid";
    o.sourceDateEpoch = 1700000000;
    o.solidGroups = groups;
    o.password = password;
    for (const File& f : files) {
      pack::FileSpec s;
      s.relfolder = f.folder;
      s.name = f.name;
      s.bytes = f.bytes;
      o.files.push_back(s);
    }
    return o;
  }

  // What the setup program and the builder's verify make of the package; both must agree.
  void ExpectReadsBack(const Bytes& package, const std::vector<File>& files, const std::string& password = "") {
    const SetupRead setup = ReadAsSetup(package, password);
    ASSERT_TRUE(setup.setup);
    ASSERT_EQ(setup.files.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(setup.results[i], TExtractResult::Extracted) << files[i].name;
      EXPECT_EQ(setup.files[i], files[i].bytes) << files[i].name;
    }
    auto src = pack::MemorySource(package);
    std::vector<Bytes> out(files.size());
    const auto results = pack::DecodeFiles(*src, pack::ReadPackage(*src), password,
                                           [&](std::size_t i, const std::uint8_t* d, std::size_t n) {
                                             out[i].insert(out[i].end(), d, d + n);
                                           });
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_TRUE(results[i].ok) << files[i].name << ": " << results[i].message;
      EXPECT_EQ(out[i], files[i].bytes) << files[i].name;
    }
  }

  TestFolder dir_{"vantrel-solid"};
};

}  // namespace

TEST_F(SolidPackages, RoundTripInOneAndInSeveralGroups) {
  const std::vector<File> files = Payload();
  for (const unsigned groups : {1u, 3u, 20u}) {
    for (const std::string password : {"", "pw"}) {
      SCOPED_TRACE(std::to_string(groups) + " groups, password '" + password + "'");
      const pack::BuildResult r = pack::BuildPackage(Options(files, groups, password));
      const Bytes package = ReadAll(dir_.path() / "solid.exe");
      const pack::PackageInfo info = pack::ReadPackage(*pack::MemorySource(package));
      ASSERT_TRUE(HasSolidLzma(info.header));
      EXPECT_FALSE(HasDeflateBlocks(info.header));
      // Twenty asked for, but a group never is empty: at most one per file.
      if (groups <= 3) {
        EXPECT_EQ(r.solidGroups, groups);
      }
      EXPECT_LE(r.solidGroups, files.size());
      EXPECT_EQ(SolidGroupCount(info.header), r.solidGroups);
      EXPECT_EQ(r.x86Files, 2u);
      EXPECT_GT(r.blocksByCoding[kCodingSolidLzma], 0u);
      EXPECT_EQ(r.blocksByCoding[kCodingLz] + r.blocksByCoding[kCodingDeflate], 0u);
      for (const auto& e : info.entries) {
        std::uint32_t dictionary = 0;
        std::memcpy(&dictionary, ReadSolidPlace(e.record).props + 1, 4);
        EXPECT_LE(dictionary, kMaxSolidDictionary);
      }
      ExpectReadsBack(package, files, password);
    }
  }
}

TEST_F(SolidPackages, NoiseIsStoredAndContentThatBarelyCompressesSpreadsAPieceOverTwoBlocks) {
  // Bytes of 250 values: a little below the entropy that is stored, but more than LZMA gets into
  // 64 KiB per piece.
  Bytes nearNoise = RandomBytes(65536 * 3 + 5, 4);
  for (std::uint8_t& b : nearNoise) b = static_cast<std::uint8_t>(b % 250);
  const std::vector<File> files = {{"", "app.exe", nearNoise}, {"", "noise.bin", RandomBytes(65536 * 2 + 20000, 5)},
                                   {"", "tail.bin", RandomBytes(10000, 6)}};
  const pack::BuildResult r = pack::BuildPackage(Options(files, 1));
  EXPECT_EQ(r.blocksByCoding[kCodingStored], 3u);  // the noise's pieces; the small file's one is too small
  const Bytes package = ReadAll(dir_.path() / "solid.exe");
  auto src = pack::MemorySource(package);
  const auto results = pack::DecodeFiles(*src, pack::ReadPackage(*src), "");
  EXPECT_GT(results[0].blocks, 4);  // four pieces, and more blocks than that
  EXPECT_EQ(results[1].blocks, 3);
  ExpectReadsBack(package, files);
  // A stored piece that is not exactly the file's next piece is damage.
  const pack::PackageInfo info = pack::ReadPackage(*src);
  Bytes bad = package;
  const std::uint32_t shorter = 8 * 65528;
  std::memcpy(bad.data() + info.entries[1].dataStart + 4, &shorter, 4);
  EXPECT_EQ(ReadAsSetup(bad).results[1], TExtractResult::Corrupt);
}

TEST_F(SolidPackages, AnyFileReadsAloneDecodingItsGroupUpToIt) {
  const std::vector<File> files = Payload();
  pack::BuildPackage(Options(files, 2));
  const Bytes package = ReadAll(dir_.path() / "solid.exe");
  MemoryPackageReader reader(package.data(), package.size());
  const pack::PackageInfo info = pack::ReadPackage(*pack::MemorySource(package));
  TArchiveReader archive;
  ASSERT_TRUE(archive.ReadDirectory(reader, info.archiveStart, info.archiveEnd));
  EXPECT_EQ(archive.SolidGroups().size(), 2u);
  // Backwards, then one file twice: each time the stream is not where the file begins.
  for (int i : {9, 7, 3, 0, 5, 5, 8}) {
    MemoryFileSink sink;
    EXPECT_EQ(archive.ExtractFile(i, sink), TExtractResult::Extracted) << i;
    EXPECT_EQ(sink.bytes, files[static_cast<std::size_t>(i)].bytes) << i;
  }
  // Threads of their own: each its own state, the groups at once.
  auto a = archive.MakeState();
  auto b = archive.MakeState();
  for (int i = 0; i < archive.EntryCount(); ++i) {
    MemoryFileSink sink;
    EXPECT_EQ(archive.ExtractFile(i, sink, {}, i % 2 ? *a : *b), TExtractResult::Extracted) << i;
    EXPECT_EQ(sink.bytes, files[static_cast<std::size_t>(i)].bytes) << i;
  }
}

TEST_F(SolidPackages, DamagedStreamFailsItsFileAndTheRestOfItsGroup) {
  const std::vector<File> files = Payload();
  pack::BuildPackage(Options(files, 2));
  const Bytes good = ReadAll(dir_.path() / "solid.exe");
  const pack::PackageInfo info = pack::ReadPackage(*pack::MemorySource(good));
  const std::size_t second = static_cast<std::size_t>(FirstOfGroup(info, 1));
  ASSERT_GT(second, 3u);
  // A byte in the middle of license.txt's stream bytes (entry 2, in the first group).
  Bytes bad = good;
  bad[static_cast<std::size_t>(info.entries[2].dataStart) + 12 + 40] ^= 0x55;
  const SetupRead setup = ReadAsSetup(bad);
  ASSERT_TRUE(setup.setup);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i < 2 || i >= second) {
      EXPECT_EQ(setup.results[i], TExtractResult::Extracted) << i;
      EXPECT_EQ(setup.files[i], files[i].bytes) << i;
    } else {
      EXPECT_EQ(setup.results[i], TExtractResult::Corrupt) << i;
    }
  }
  auto src = pack::MemorySource(bad);
  const auto results = pack::DecodeFiles(*src, pack::ReadPackage(*src), "");
  EXPECT_TRUE(results[1].ok);
  EXPECT_FALSE(results[2].ok);
  EXPECT_FALSE(results[second - 1].ok);
  EXPECT_TRUE(results[second].ok) << results[second].message;
}

TEST_F(SolidPackages, UnsoundLayoutIsRefusedAtSetUp) {
  const std::vector<File> files = Payload();
  pack::BuildOptions o = Options(files, 2);
  o.packDirectory = false;  // the entries are patched where they lie
  pack::BuildPackage(o);
  const Bytes good = ReadAll(dir_.path() / "solid.exe");
  const pack::PackageInfo info = pack::ReadPackage(*pack::MemorySource(good));
  const auto at = [&](std::size_t entry, std::size_t offset) {
    return static_cast<std::size_t>(info.entries[entry].recordOffset) + offset;
  };
  const std::size_t header = static_cast<std::size_t>(info.archiveStart);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const std::vector<Case> cases = {
      {"a group number out of order", [&](Bytes& b) { b[at(1, 824)] = 1; }},
      {"a group number skipped", [&](Bytes& b) { b[at(FirstOfGroup(info, 1), 824)] = 2; }},
      {"an unknown filter", [&](Bytes& b) { b[at(3, 828)] = 7; }},
      {"properties that differ inside a group", [&](Bytes& b) { b[at(2, 829)] ^= 1; }},
      {"a dictionary beyond 64 MiB", [&](Bytes& b) {
         for (std::size_t e = 0; e < FirstOfGroup(info, 1); ++e) b[at(e, 833)] = 0x08;
       }},
      {"an invalid properties byte", [&](Bytes& b) {
         for (std::size_t e = 0; e < FirstOfGroup(info, 1); ++e) b[at(e, 829)] = 225;
       }},
      {"a group count the entries do not have", [&](Bytes& b) { b[header + 320] = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    EXPECT_FALSE(ReadAsSetup(bad).setup);
    auto src = pack::MemorySource(bad);
    for (const auto& r : pack::DecodeFiles(*src, pack::ReadPackage(*src), "")) EXPECT_FALSE(r.ok) << r.path;
  }
}

TEST(LzmaStream, RefusesPropertiesBeyondItsBoundsAndDecodingBeyondTheContent) {
  TLzmaStream stream;
  const std::uint8_t big[kLzmaPropsSize] = {93, 0, 0, 0, 0x08};  // 128 MiB
  EXPECT_FALSE(stream.Start(big, 1000));
  const std::uint8_t bad[kLzmaPropsSize] = {225, 0, 0, 1, 0};
  EXPECT_FALSE(stream.Start(bad, 1000));
  // 64 MiB named, 10 bytes of content: the dictionary is the content's size.
  const std::uint8_t ok[kLzmaPropsSize] = {93, 0, 0, 0, 0x04};
  ASSERT_TRUE(stream.Start(ok, 10));
  EXPECT_EQ(stream.DictionaryBytes(), 10u);
  std::uint8_t out[16];
  std::size_t consumed = 0;
  const std::uint8_t in[8] = {};
  EXPECT_EQ(stream.Decode(in, sizeof in, consumed, out, 11), -1);
}

TEST(SolidGroups, PlanCutsAtFilesIntoRunsOfAboutEqualContent) {
  using pack::PlanSolidGroups;
  EXPECT_EQ(PlanSolidGroups({}, 4), (std::vector<std::size_t>{0}));
  EXPECT_EQ(PlanSolidGroups({10, 10, 10, 10}, 1), (std::vector<std::size_t>{0}));
  EXPECT_EQ(PlanSolidGroups({10, 10, 10, 10}, 2), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(PlanSolidGroups({10, 10, 10, 10}, 4), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(PlanSolidGroups({10, 10}, 8), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(PlanSolidGroups({100, 1, 1, 1}, 2), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(PlanSolidGroups({0, 0, 10, 10}, 2), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(pack::DefaultSolidGroups(1 << 20), 1u);
  EXPECT_EQ(pack::DefaultSolidGroups(std::uint64_t{40} << 20), 1u);
  EXPECT_EQ(pack::DefaultSolidGroups(std::uint64_t{80} << 20), 2u);
  EXPECT_EQ(pack::DefaultSolidGroups(std::uint64_t{160} << 20), 4u);
  EXPECT_EQ(pack::DefaultSolidGroups(std::uint64_t{1} << 40), 8u);
}

TEST(SolidGroups, CutsMoveToANearbyChangeOfKindOnly) {
  using pack::PlanSolidGroups;
  const std::vector<std::uint64_t> tens(8, 10);
  const std::vector<std::string> fiveThree = {"x86", "x86", "x86", "x86", "x86", "txt", "txt", "txt"};
  // The equal cut (at 40) would split the programs; the change of kind at 50 is near enough.
  EXPECT_EQ(PlanSolidGroups(tens, 2, fiveThree), (std::vector<std::size_t>{0, 5}));
  // A change of kind far from the equal cut leaves it where it was.
  const std::vector<std::string> sevenOne = {"x86", "x86", "x86", "x86", "x86", "x86", "x86", "png"};
  EXPECT_EQ(PlanSolidGroups(tens, 2, sevenOne), (std::vector<std::size_t>{0, 4}));
  // One kind throughout: equal runs.
  EXPECT_EQ(PlanSolidGroups(tens, 4, std::vector<std::string>(8, "txt")), (std::vector<std::size_t>{0, 2, 4, 6}));
  // Each cut takes its own nearest change, in order.
  const std::vector<std::string> four = {"a", "a", "b", "b", "b", "c", "c", "c"};
  EXPECT_EQ(PlanSolidGroups(tens, 3), (std::vector<std::size_t>{0, 3, 6}));
  EXPECT_EQ(PlanSolidGroups(tens, 3, four), (std::vector<std::size_t>{0, 2, 5}));

  EXPECT_EQ(pack::KindOfFile("WINE.DLL"), "x86");
  EXPECT_EQ(pack::KindOfFile("setup.exe"), "x86");
  EXPECT_EQ(pack::KindOfFile("readme.Txt"), "txt");
  EXPECT_EQ(pack::KindOfFile("Makefile"), "");
}

// Best takes solid LZMA only where it pays for its slower decoding: content whose only redundancy
// is a small alphabet codes about as small in DEFLATE blocks, while files that repeat each other
// beyond DEFLATE's reach shrink far more in one stream. Asked-for groups are always solid.
TEST_F(SolidPackages, BestCodesSolidOnlyWhereItSavesEnough) {
  const auto hex = [](std::size_t n, unsigned seed) {
    Bytes b = RandomBytes(n, seed);
    for (auto& c : b) c = static_cast<std::uint8_t>("0123456789abcdef"[c & 15]);
    return b;
  };
  const std::vector<File> varied = {{"", "app.exe", hex(300000, 1)}, {"", "data.txt", hex(300000, 2)}};
  const std::vector<File> repeated = {{"", "app.exe", hex(300000, 1)}, {"", "copy1.txt", hex(300000, 1)},
                                      {"", "copy2.txt", hex(300000, 1)}};
  struct Case {
    const char* name;
    const std::vector<File>& files;
    std::optional<unsigned> groups;
    bool solid;
  };
  for (const Case& c : {Case{"varied", varied, std::nullopt, false}, Case{"repeated", repeated, std::nullopt, true},
                        Case{"varied, groups asked for", varied, 1u, true}}) {
    SCOPED_TRACE(c.name);
    pack::BuildOptions o = Options(c.files, 0);
    o.solidGroups = c.groups;
    const pack::BuildResult r = pack::BuildPackage(o);
    EXPECT_EQ(r.solidGroups > 0, c.solid);
    EXPECT_EQ(r.solidDeclined, !c.solid);
    EXPECT_EQ(r.blocksByCoding[kCodingSolidLzma] > 0, c.solid);
    // Either way the package reads back whole.
    const SetupRead setup = ReadAsSetup(ReadAll(dir_.path() / "solid.exe"));
    ASSERT_TRUE(setup.setup);
    for (std::size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(setup.files[i], c.files[i].bytes) << i;
  }
}
