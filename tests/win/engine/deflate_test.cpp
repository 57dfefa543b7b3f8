// DEFLATE-coded blocks through the install engine: a package mixing all three codings installs byte
// for byte; streams that do not decode to exactly their block are "File corrupt"; coding 2 in an
// archive without the feature tag is stored data.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "enginefixture.h"
#include "engine/cipher.h"
#include "engine/installengine.h"
#include "tests/support/testdata.h"

using namespace vantrel;
using namespace enginetest;
using vantrel_test::Concat;
using vantrel_test::RawDeflate;

namespace {

class DeflateEngine : public PackageTest {
 protected:
  // A package whose one file is one block holding `stream`, relabelled as coding 2 and given the size
  // of `content`; `tag` marks the archive as holding DEFLATE blocks.
  void Craft(const Bytes& stream, const Bytes& content, bool tag) {
    pack::BuildOptions o = BaseOptions(stub_, package_);
    o.compression = pack::Compression::Store;
    o.packDirectory = false;  // the entry is patched where it lies
    o.files = {MemoryFile("", "data.bin", stream)};
    pack::BuildPackage(o);
    const pack::PackageInfo info = pack::ReadPackage(package_);
    const pack::EntryInfo& e = info.entries[0];
    const std::uint8_t coding = kCodingDeflate;
    WriteAt(package_, e.dataStart + 1, &coding, 1);
    const auto size = static_cast<std::int64_t>(content.size());
    WriteAt(package_, e.recordOffset + offsetof(FileEntry, size), &size, sizeof size);
    const std::uint32_t crc = pack::Crc32(0, content.data(), content.size());
    WriteAt(package_, e.recordOffset + offsetof(FileEntry, reserved816) + 4, &crc, sizeof crc);
    if (tag) {
      ArchiveHeader h = info.header;
      MarkDeflateBlocks(h);
      WriteAt(package_, info.archiveStart, &h, sizeof h);
    }
  }

  // Reads the directory and extracts the one file as the run would.
  bool ExtractOne(std::string& status) {
    FakeHost host(package_);
    tinstallengine engine(host, true);
    engine.SetArchiveStart(host.trailer.stubsize);
    EXPECT_TRUE(engine.ReadDirectory());
    engine.SetDestFolder(dest_);
    const bool ok = engine.ExtractFile(0);
    status = engine.Status();
    return ok;
  }
};

TEST_F(DeflateEngine, PackageMixingAllThreeCodingsInstallsByteExact) {
  for (const char* password : {"", "open sesame"}) {
    SCOPED_TRACE(password);
    pack::BuildOptions o = BaseOptions(stub_, package_);
    o.password = password;
    Bytes mixed = TextBytes(65536, 5);
    const Bytes noise = RandomBytes(65536, 6), tail = TextBytes(3000, 7);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    const std::string abc = "abcabcabcabcabcabcabcabc";  // ties with DEFLATE: the LZ block is kept
    o.files = {
        MemoryFile("", "tool.exe", TextBytes(200000, 1)), MemoryFile("data", "mixed.bin", mixed),
        MemoryFile("", "abc.txt", Bytes(abc.begin(), abc.end())), MemoryFile("", "zero.bin", Bytes(140000, 0)),
        MemoryFile("", "noise.bin", RandomBytes(70000, 8)),       MemoryFile("", "empty.dat", {}),
    };
    const pack::BuildResult r = pack::BuildPackage(o);
    ASSERT_GT(r.blocksByCoding[kCodingStored], 0u);
    ASSERT_GT(r.blocksByCoding[kCodingLz], 0u);
    ASSERT_GT(r.blocksByCoding[kCodingDeflate], 0u);

    FakeHost host(package_);
    tinstallengine engine(host, true);
    const RunResult run = RunEngine(engine, host, dest_, *password ? KeyFor(package_, password) : nullptr);
    ASSERT_TRUE(run.setup);
    ASSERT_TRUE(run.ended);
    EXPECT_FALSE(engine.Failed());
    EXPECT_EQ(engine.Status(), "Extracted");
    EXPECT_EQ(host.progress, ExpectedProgress(package_));
    for (const pack::FileSpec& f : o.files) {
      const std::string folder = f.relfolder.empty() ? dest_ : dest_ + f.relfolder + "\\";
      EXPECT_EQ(ReadAll(folder + f.name), *f.bytes) << f.name;
    }
    RemoveTree(dest_);
    RemoveRegistration(BaseTrailer());
  }
}

TEST_F(DeflateEngine, StreamsThatDoNotDecodeToExactlyTheBlockAreCorrupt) {
  const Bytes text = TextBytes(5000, 9);
  const Bytes stream = RawDeflate(text);
  std::string status;
  Craft(stream, text, true);
  EXPECT_TRUE(ExtractOne(status));
  EXPECT_EQ(status, "Extracted");
  EXPECT_EQ(ReadAll(dest_ + "data.bin"), text);

  struct Case {
    const char* what;
    Bytes stream;
  };
  const std::vector<Case> cases = {
      {"too few bytes", RawDeflate(Bytes(text.begin(), text.end() - 1))},
      {"too many bytes", RawDeflate(Concat(text, {'!'}))},
      {"truncated stream", Bytes(stream.begin(), stream.end() - 4)},
      {"trailing garbage", Concat(stream, {'G', 'A', 'R', 'B'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Craft(c.stream, text, true);
    EXPECT_FALSE(ExtractOne(status));
    EXPECT_EQ(status, "File corrupt");
  }
}

TEST_F(DeflateEngine, CodingTwoWithoutTheTagIsStoredData) {
  const Bytes text = TextBytes(5000, 10);
  const Bytes stream = RawDeflate(text);
  Craft(stream, stream, false);
  std::string status;
  EXPECT_TRUE(ExtractOne(status));
  EXPECT_EQ(status, "Extracted");
  EXPECT_EQ(ReadAll(dest_ + "data.bin"), stream);
}

}  // namespace
