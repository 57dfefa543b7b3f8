// DEFLATE-coded blocks (coding 2): the block decoder on its own, and packages through every reader
// (the builder's verify and extract, the setup program's archive reader): round trips, the classic
// format, the feature tag, damaged streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/packagedata.h"
#include "engine/archivereader.h"
#include "engine/inflater.h"
#include "tests/support/packagetest.h"
#include "tools/pack/packlib.h"

using namespace vantrel;
using namespace vantrel::pack;
using namespace vantrel_test;
namespace fs = std::filesystem;

namespace {

// Word text, as documents are: DEFLATE's entropy coding beats the LZ format on it.
Bytes Words(std::size_t n, unsigned seed) {
  static const char* words[] = {"install", "folder", "the", "of", "package", "Pelwick", "readme", "a", "shortcut",
                                "Windows", "and", "setup", "program", "file", "menu", "to", "start", "license"};
  std::mt19937 rng(seed);
  Bytes v;
  while (v.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof *words)];
    v.insert(v.end(), w, w + std::strlen(w));
    v.push_back(rng() % 11 == 0 ? '\n' : ' ');
  }
  v.resize(n);
  return v;
}

// The setup program's reading of a whole package, which must take the package: each file's result and bytes.
SetupRead ReadAsSetupOk(const Bytes& package, const std::string& password = "") {
  SetupRead r = ReadAsSetup(package, password);
  EXPECT_EQ(r.state, TPackageState::Ok);
  EXPECT_TRUE(r.setup);
  return r;
}

}  // namespace

TEST(BlockInflater, DecodesOnlyAStreamOfExactlyTheExpectedSize) {
  const Bytes text = Words(40000, 1);
  const Bytes stream = RawDeflate(text);
  struct Case {
    const char* what;
    Bytes input;
    std::size_t expected;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"sound", stream, text.size(), true},
      {"too few bytes", stream, text.size() + 1, false},
      {"too many bytes", stream, text.size() - 1, false},
      {"truncated stream", Bytes(stream.begin(), stream.end() - 3), text.size(), false},
      {"trailing garbage", Concat(stream, {0x5A, 0x00}), text.size(), false},
      {"trailing zero byte", Concat(stream, {0x00}), text.size(), false},
      {"no input", {}, text.size(), false},
      {"noise", RandomBytes(2000, 3), text.size(), false},
  };
  BlockInflater inflater;  // one decoder for every case, as the readers use it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A guard byte behind the expected size: never written, whatever the stream holds.
    Bytes out(c.expected + 1, 0xEE);
    EXPECT_EQ(inflater.Inflate(c.input.data(), c.input.size(), out.data(), c.expected), c.ok);
    EXPECT_EQ(out[c.expected], 0xEE);
    if (c.ok) {
      EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin()));
    }
  }
}

class DeflatePackages : public ::testing::Test {
 protected:
  BuildOptions Options(const std::vector<std::pair<std::string, Bytes>>& files) const {
    BuildOptions o;
    o.stub = dir_.stub();
    o.output = dir_.path() / "package.exe";
    o.appname = "Pelwick";
    o.mainexe = files.front().first;
    o.installsubfolder = "\\Pelwick";
    o.startmenufolder = "\\Pelwick";
    o.sourceDateEpoch = 1700000000;
    o.solidGroups = 0;  // best codes block by block, DEFLATE among its choices
    o.packDirectory = false;  // crafted blocks get their entries patched in place
    for (const auto& [name, bytes] : files) {
      FileSpec f;
      f.name = name;
      f.bytes = bytes;
      o.files.push_back(f);
    }
    return o;
  }

  // Every file through both readers: the decoded content, and what extract writes.
  void ExpectContents(const fs::path& package, const std::vector<std::pair<std::string, Bytes>>& files) {
    auto src = OpenFileSource(package);
    const PackageInfo info = ReadPackage(*src);
    std::vector<Bytes> got(info.entries.size());
    for (const auto& r : DecodeFiles(*src, info, "", [&](std::size_t i, const std::uint8_t* d, std::size_t n) {
           got[i].insert(got[i].end(), d, d + n);
         })) {
      EXPECT_TRUE(r.ok) << r.path << ": " << r.message;
    }
    const fs::path out = dir_.path() / "out";
    fs::remove_all(out);
    for (const auto& r : ExtractPackage(*src, info, out, "")) EXPECT_TRUE(r.ok) << r.path << ": " << r.message;
    const SetupRead setup = ReadAsSetupOk(ReadAll(package));
    ASSERT_EQ(got.size(), files.size());
    ASSERT_EQ(setup.files.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(got[i], files[i].second) << files[i].first;
      EXPECT_EQ(ReadAll(out / files[i].first), files[i].second) << files[i].first;
      EXPECT_EQ(setup.results[i], TExtractResult::Extracted) << files[i].first;
      EXPECT_EQ(setup.files[i], files[i].second) << files[i].first;
    }
  }

  // The coding byte of every block of every file.
  static std::vector<std::uint8_t> Codings(const fs::path& package) {
    const Bytes pkg = ReadAll(package);
    const PackageInfo info = ReadPackage(package);
    std::vector<std::uint8_t> codings;
    for (const auto& e : info.entries) {
      for (std::size_t pos = static_cast<std::size_t>(e.dataStart);;) {
        BlockHeader h;
        std::memcpy(&h, pkg.data() + pos, sizeof h);
        if (h.bitlength == 0) break;
        codings.push_back(h.coding);
        pos += kBlockHeaderSize + static_cast<std::size_t>(RoundBitsToBlockBytes(h.bitlength, 64));
        if (h.last == 1) break;
      }
    }
    return codings;
  }

  TestFolder dir_{"vantrel-deflate"};
};

TEST_F(DeflatePackages, BestMixesAllThreeCodingsAndEveryReaderDecodesThem) {
  Bytes mixed = Words(65536, 4);
  const Bytes noise = RandomBytes(65536, 5);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.resize(mixed.size() + 65536 + 777, 0);
  // Both codings fit one 8-byte unit here; a tie keeps the LZ block.
  const std::string abc = "abcabcabcabcabcabcabcabc";
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"text.txt", Words(200001, 6)}, {"mixed.bin", mixed}, {"random.bin", RandomBytes(70001, 7)},
      {"zero.bin", Bytes(131072, 0)}, {"one.txt", {'x'}},    {"empty", {}},
      {"abc.txt", Bytes(abc.begin(), abc.end())},
  };
  for (ArchiveFormat format : {ArchiveFormat::Current, ArchiveFormat::Classic}) {
    for (const std::string password : {"", "pw"}) {
      SCOPED_TRACE(std::string(format == ArchiveFormat::Current ? "current" : "classic") + " '" + password + "'");
      BuildOptions o = Options(files);
      o.format = format;
      o.password = password;
      const BuildResult r = BuildPackage(o);
      const PackageInfo info = ReadPackage(o.output);
      if (format == ArchiveFormat::Current) {
        EXPECT_TRUE(HasDeflateBlocks(info.header));
        EXPECT_GT(r.blocksByCoding[kCodingStored], 0u);
        EXPECT_GT(r.blocksByCoding[kCodingLz], 0u);
        EXPECT_GT(r.blocksByCoding[kCodingDeflate], 0u);
      } else {
        // Classic: nothing a reader without the tag would misread.
        EXPECT_FALSE(HasDeflateBlocks(info.header));
        EXPECT_EQ(std::string(info.header.featuretag, 4), std::string(4, '\0'));
        EXPECT_EQ(r.blocksByCoding[kCodingDeflate], 0u);
        EXPECT_GT(r.blocksByCoding[kCodingLz], 0u);
      }
      if (password.empty()) {
        for (std::uint8_t c : Codings(o.output)) {
          EXPECT_LE(c, format == ArchiveFormat::Current ? kCodingDeflate : kCodingLz);
        }
        ExpectContents(o.output, files);
      } else {
        auto src = OpenFileSource(o.output);
        for (const auto& res : DecodeFiles(*src, ReadPackage(*src), password)) EXPECT_TRUE(res.ok) << res.message;
        const SetupRead setup = ReadAsSetupOk(ReadAll(o.output), password);
        for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(setup.files[i], files[i].second) << files[i].first;
      }
    }
  }
  // DEFLATE only with the best level: fast is our fast LZ, store codes nothing.
  for (Compression c : {Compression::Fast, Compression::Store}) {
    BuildOptions o = Options(files);
    o.compression = c;
    const BuildResult r = BuildPackage(o);
    EXPECT_EQ(r.blocksByCoding[kCodingDeflate], 0u);
    EXPECT_EQ(r.blocksByCoding[kCodingLz] > 0, c == Compression::Fast);
    ExpectContents(o.output, files);
  }
}

// Packages whose one block holds a given DEFLATE stream: the stream is packed as a stored file and
// the block is then relabelled as coding 2, with the file's size and checksum of `content`.
class CraftedBlock : public DeflatePackages {
 protected:
  Bytes Craft(const Bytes& stream, const Bytes& content, bool tag) {
    BuildOptions o = Options({{"data.bin", stream}});
    o.compression = Compression::Store;
    BuildPackage(o);
    Bytes pkg = ReadAll(o.output);
    const PackageInfo info = ReadPackage(o.output);
    const EntryInfo& e = info.entries[0];
    pkg[static_cast<std::size_t>(e.dataStart) + 1] = kCodingDeflate;
    const auto size = static_cast<std::int64_t>(content.size());
    std::memcpy(pkg.data() + e.recordOffset + offsetof(FileEntry, size), &size, sizeof size);
    const std::uint32_t crc = Crc32(0, content.data(), content.size());
    std::memcpy(pkg.data() + e.recordOffset + offsetof(FileEntry, reserved816) + 4, &crc, sizeof crc);
    if (tag) {
      ArchiveHeader h;
      std::memcpy(&h, pkg.data() + info.archiveStart, sizeof h);
      MarkDeflateBlocks(h);
      std::memcpy(pkg.data() + info.archiveStart, &h, sizeof h);
    }
    return pkg;
  }
  FileResult Decode(const Bytes& pkg, Bytes* got = nullptr) {
    auto src = MemorySource(pkg);
    const auto results = DecodeFiles(*src, ReadPackage(*src), "", [&](std::size_t, const std::uint8_t* d, std::size_t n) {
      if (got) got->insert(got->end(), d, d + n);
    });
    return results.at(0);
  }
  // Both the builder's decoder and the setup program take the one file as `content`.
  void ExpectDecodesTo(const Bytes& pkg, const Bytes& content) {
    Bytes got;
    const FileResult r = Decode(pkg, &got);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(got, content);
    const SetupRead setup = ReadAsSetupOk(pkg);
    EXPECT_EQ(setup.results[0], TExtractResult::Extracted);
    EXPECT_EQ(setup.files[0], content);
  }
};

TEST_F(CraftedBlock, StreamsThatDoNotDecodeToExactlyTheBlockAreCorrupt) {
  const Bytes text = Words(5000, 8);
  const Bytes stream = RawDeflate(text);
  ExpectDecodesTo(Craft(stream, text, true), text);

  const Bytes shorter(text.begin(), text.end() - 1);
  const Bytes longer = Concat(text, {'!'});
  struct Case {
    const char* what;
    Bytes stream;
  };
  const std::vector<Case> cases = {
      {"too few bytes", RawDeflate(shorter)},
      {"too many bytes", RawDeflate(longer)},
      {"truncated stream", Bytes(stream.begin(), stream.end() - 4)},
      {"trailing garbage", Concat(stream, {'G', 'A', 'R', 'B'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bad = Craft(c.stream, text, true);
    const FileResult r = Decode(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("corrupt"), std::string::npos) << r.message;
    EXPECT_EQ(ReadAsSetupOk(bad).results[0], TExtractResult::Corrupt);
  }
}

TEST_F(CraftedBlock, CodingTwoWithoutTheTagIsStored) {
  // Another builder's archive: coding 2 means nothing there, so the bytes are the content.
  const Bytes text = Words(5000, 9);
  const Bytes stream = RawDeflate(text);
  ExpectDecodesTo(Craft(stream, stream, false), stream);
}
