/*
 * Exercises the package builder and reader end to end. Each test copies the fixture's baseline
 * options, changes what it needs and calls BuildPackage to write a setup executable into a
 * temporary folder. It then reads the result back through ReadPackage, DecodeFiles or
 * ExtractPackage, or by copying raw structs out of the package bytes. The checks cover the layout
 * of trailer, archive header, entries and directory record, round trips at every level, passwords
 * and key derivation, input validation, code page conversion, reproducibility, damage reports and
 * extraction. Tests that read or patch records at fixed positions turn packDirectory off so the
 * entries lie where they are looked for.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cipher.h"
#include "engine/tsmufflz.h"
#include "engine/keyderivation.h"
#include "tests/support/packagetest.h"
#include "tools/pack/packlib.h"

using namespace vantrel;
using namespace vantrel::pack;
using namespace vantrel_test;
namespace fs = std::filesystem;

namespace {

// Text of exactly n bytes built from the given line. It serves wherever a compressible file of a
// chosen size is needed, for example to land on or just past the 65536-byte block boundaries.
Bytes Text(std::size_t n) {
  return PatternText(n, "Pelwick keeps the install folder tidy; the readme explains the shortcuts.\r\n");
}

class PackTest : public ::testing::Test {
 protected:
  // Makes a file entry whose content is held in memory instead of read from a source path. The
  // builder normalises relfolder, so "docs\\en" is read back as "\\docs\\en".
  static FileSpec Mem(const std::string& relfolder, const std::string& name, Bytes content) {
    FileSpec f;
    f.relfolder = relfolder;
    f.name = name;
    f.bytes = std::move(content);
    return f;
  }

  // Baseline options shared by the tests. It has four in-memory files of 512, 11, 3000 and 70000
  // bytes, two shortcuts and a license containing a lone LF. The fixed sourceDateEpoch keeps the
  // build time, and with it the salt, the same from build to build. Several tests derive expected
  // sizes and offsets from these values, so changing them moves numbers elsewhere.
  BuildOptions Pelwick() const {
    BuildOptions o;
    o.stub = temp_.stub();
    o.output = dir_ / "pelwick-setup.exe";
    o.appname = "Pelwick";
    o.version = "2.3";
    o.mainexe = "pelwick.exe";
    o.installsubfolder = "\\Pelwick";
    o.startmenufolder = "\\Tolvara\\Pelwick";
    o.shortcuts = {{"help.txt", "Pelwick Help"}, {"readme.txt", "Readme File"}};
    o.licenseText = "Use it kindly.\nLine two.\r\n";
    o.files.push_back(Mem("", "pelwick.exe", MinimalPe()));
    o.files.push_back(Mem("", "help.txt", BytesOf("Press F1.\r\n")));
    o.files.push_back(Mem("", "readme.txt", Text(3000)));
    o.files.push_back(Mem("docs\\en", "manual.txt", Text(70000)));
    o.sourceDateEpoch = 1700000000;
    return o;
  }

  // dir_ is initialised from temp_, so temp_ must stay declared first because members are
  // initialised in declaration order.
  TestFolder temp_{"vantrel-pack"};
  const fs::path dir_ = temp_.path();
};

// Decodes every entry of a package into one buffer per entry, indexed like info.entries. It fails
// the current test for any file not reported ok. It copies the per-file results out only when a
// pointer is given.
std::vector<Bytes> DecodeAll(const fs::path& package, const std::string& password, std::vector<FileResult>* results = nullptr) {
  auto src = OpenFileSource(package);
  PackageInfo info = ReadPackage(*src);
  std::vector<Bytes> out(info.entries.size());
  // Output arrives in chunks tagged with the entry index, so each chunk is appended rather than
  // assigned.
  auto r = DecodeFiles(*src, info, password, [&](std::size_t i, const std::uint8_t* d, std::size_t n) {
    out[i].insert(out[i].end(), d, d + n);
  });
  for (const auto& f : r) EXPECT_TRUE(f.ok) << f.path << ": " << f.message;
  if (results) *results = r;
  return out;
}

}  // namespace

TEST_F(PackTest, PackageLayoutFollowsTheTrailerAndArchiveRecords) {
  BuildOptions o = Pelwick();
  o.solidGroups = 0;  // one progress call per block
  o.packDirectory = false;  // the entries one by one before the directory record
  std::uint64_t lastDone = 0, lastTotal = 0;
  int calls = 0;
  o.progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_GE(done, lastDone);
    lastDone = done;
    lastTotal = total;
    ++calls;
  };
  const BuildResult r = BuildPackage(o);
  // The final count is the sum of the file sizes: 512 for the MinimalPe image, 11 for "Press
  // F1.\r\n", 3000 and 70000, which adds up to 73523.
  EXPECT_EQ(lastDone, 512u + 11 + 3000 + 70000);
  EXPECT_EQ(lastTotal, lastDone);
  // With 65536-byte blocks the 70000-byte manual takes two blocks, so the four files give five
  // blocks besides the start call.
  EXPECT_GE(calls, 5);  // a start and one call per block
  const Bytes pkg = ReadAll(o.output);
  ASSERT_EQ(pkg.size(), r.packageSize);
  TInstallTrailer t;
  // The trailer fills the last kTrailerSize bytes, so it is found from the end without knowing any
  // other size.
  std::memcpy(&t, pkg.data() + pkg.size() - kTrailerSize, kTrailerSize);
  EXPECT_TRUE(CheckSignature(t));
  EXPECT_EQ(t.reserved24, 1);
  EXPECT_EQ(t.reserved609, 1);
  EXPECT_EQ(t.reserved866, 1);
  EXPECT_EQ(t.stubsize, 512);
  EXPECT_EQ(t.startmenufolder.get(), "\\Tolvara\\Pelwick");
  EXPECT_EQ(t.installsubfolder.get(), "\\Pelwick");
  EXPECT_EQ(t.mainexe.get(), "pelwick.exe");
  // No id given: one made from the names, under its tag in the bytes after licenseoffset.
  EXPECT_EQ(std::string(t.producttag, 4), "VPI1");
  EXPECT_EQ(t.productid.get(), "pelwick");
  EXPECT_EQ(r.productid, "pelwick");
  EXPECT_TRUE(r.productidDerived);
  EXPECT_EQ(t.version.get(), "2.3");
  EXPECT_EQ(t.appname.get(), "Pelwick");
  EXPECT_TRUE(t.appdatafolder.empty());
  ASSERT_EQ(ShortcutCount(t), 2);
  EXPECT_EQ(t.shortcuttargets[1].get(), "readme.txt");
  EXPECT_EQ(t.shortcutcaptions[1].get(), "Readme File");
  EXPECT_EQ(t.haslicense, 1);
  // The license text lies between the archive and the trailer, with CR LF line breaks.
  const std::string license(pkg.begin() + t.licenseoffset, pkg.end() - kTrailerSize);
  // The lone LF after "kindly." became CR LF, while the CR LF already present was not doubled.
  EXPECT_EQ(license, "Use it kindly.\r\nLine two.\r\n");
  // The stub comes first, unchanged.
  EXPECT_TRUE(std::equal(pkg.begin(), pkg.begin() + 512, MinimalPe().begin()));

  ArchiveHeader h;
  // The archive header starts right after the stub, at offset stubsize, here 512.
  std::memcpy(&h, pkg.data() + t.stubsize, sizeof h);
  EXPECT_EQ(std::memcmp(h.magic, "KRB1", 4), 0);
  EXPECT_EQ(h.version, 2);
  EXPECT_EQ(h.enciphered, 0);
  EXPECT_EQ(h.compressed, 1);
  // created is a day count. 1700000000 seconds divided by 86400 is about 19675.93 days, and adding
  // 25569 gives about 45244.93.
  EXPECT_DOUBLE_EQ(h.created, 1700000000 / 86400.0 + 25569);
  DirectoryRecord d;
  // The 8-byte directory record, holding the magic and the entry count, ends the archive
  // immediately before the license text at licenseoffset.
  std::memcpy(&d, pkg.data() + t.licenseoffset - 8, 8);
  EXPECT_EQ(std::memcmp(d.magic, "KRB1", 4), 0);
  ASSERT_EQ(d.count, 4);
  FileEntry first, last;
  // Entries are 856 bytes each and lie back to back before the directory record. With four entries
  // the first starts 4 * 856 = 3424 bytes before that record and the last starts 856 bytes before
  // it.
  std::memcpy(&first, pkg.data() + t.licenseoffset - 8 - 4 * 856, sizeof first);
  std::memcpy(&last, pkg.data() + t.licenseoffset - 8 - 856, sizeof last);
  EXPECT_EQ(first.name.get(), "pelwick.exe");
  // dataoffset counts from the end of the stub, and ReadPackage adds stubsize to reach an absolute
  // position.
  EXPECT_EQ(first.dataoffset, 856);
  EXPECT_EQ(first.attributes, kAttrArchive);
  EXPECT_EQ(last.relfolder.get(), "\\docs\\en");
  // deffolder joins the default program folder, installsubfolder and the entry's relfolder.
  EXPECT_EQ(last.deffolder.get(), "C:\\Program Files\\Pelwick\\docs\\en");
  EXPECT_EQ(last.size, 70000);
  // The directory immediately follows the last file's data.
  PackageInfo info = ReadPackage(o.output);
  EXPECT_EQ(info.entries[3].dataStart, t.stubsize + last.dataoffset);
  EXPECT_EQ(info.licenseText, license);
}

TEST_F(PackTest, EveryLevelRoundTripsVariedFiles) {
#ifdef _WIN32
  const std::size_t big = 70000;  // keeps Wine runs short
#else
  const std::size_t big = 200000;
#endif
  // far is 4096 random bytes written twice, so its second half can only be matched 4096 bytes
  // back.
  Bytes far = RandomBytes(4096, 2);
  far.insert(far.end(), far.begin(), far.end());
  // The sizes are chosen for edge cases: empty, one byte, a long run, incompressible data, exactly
  // two 65536-byte blocks, a size ending mid-block and a distant repeat.
  const std::vector<std::pair<std::string, Bytes>> contents = {
      {"empty.dat", {}},
      {"one.dat", {0x7F}},
      {"run.dat", Bytes(150000, 'r')},
      {"random.dat", RandomBytes(big, 1)},
      {"exact.dat", Text(2 * 65536)},
      {"odd.txt", Text(40001)},
      {"far.dat", far},
      {"pelwick.exe", MinimalPe()},
  };
  // Each of the three levels is built with and without a password, six builds in all, and each one
  // is decoded and compared byte for byte.
  for (Compression c : {Compression::Store, Compression::Fast, Compression::Best}) {
    for (const std::string password : {"", "s3cret"}) {
      SCOPED_TRACE("level " + std::to_string(static_cast<int>(c)) + " password '" + password + "'");
      BuildOptions o = Pelwick();
      o.files.clear();
      o.shortcuts.clear();
      for (const auto& [name, bytes] : contents) o.files.push_back(Mem("\\data", name, bytes));
      // mainexe must name a packaged file, so it follows pelwick.exe into the data folder.
      o.mainexe = "data\\pelwick.exe";
      o.compression = c;
      o.password = password;
      BuildPackage(o);
      std::vector<FileResult> results;
      const std::vector<Bytes> got = DecodeAll(o.output, password, &results);
      ASSERT_EQ(got.size(), contents.size());
      for (std::size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(got[i], contents[i].second) << contents[i].first;
      EXPECT_EQ(results[0].blocks, 0);  // an empty file is one end-of-file header
      EXPECT_EQ(results[4].blocks, 2);  // exactly two full blocks, nothing after
    }
  }
}

TEST_F(PackTest, BlocksAreStoredOnlyWhenCodingDoesNotHelp) {
  BuildOptions o = Pelwick();
  o.files = {Mem("", "pelwick.exe", Bytes(128, 'a')), Mem("", "noise.bin", RandomBytes(65536, 5)),
             Mem("", "stored.txt", BytesOf(std::string(128, 'b'))), Mem("", "odd.bin", RandomBytes(1001, 6))};
  o.shortcuts.clear();
  o.compression = Compression::Best;
  o.format = ArchiveFormat::Classic;  // stored or LZ only
  BuildPackage(o);
  PackageInfo info = ReadPackage(o.output);
  const Bytes pkg = ReadAll(o.output);
  auto header = [&](std::size_t i) {
    BlockHeader h;
    std::memcpy(&h, pkg.data() + info.entries[i].dataStart, sizeof h);
    return h;
  };
  EXPECT_EQ(header(0).coding, 1);  // a run codes into a few tokens
  EXPECT_EQ(header(1).coding, 0);  // noise does not shrink
  // A stored block's bitlength counts plain bits, so 65536 bytes give 524288. storedsize equals
  // the size because 65536 is already a multiple of 8.
  EXPECT_EQ(header(1).bitlength, 65536u * 8);
  EXPECT_EQ(info.entries[1].record.storedsize, 65536);
  // A stored block keeps its exact bit length; its padding to whole 8-byte units is not content.
  EXPECT_EQ(header(3).coding, 0);
  EXPECT_EQ(header(3).bitlength, 1001u * 8);
  // 1001 bytes round up to 1008, the smallest multiple of 8 at or above 1001.
  EXPECT_EQ(info.entries[3].record.storedsize, 1008);
  std::vector<FileResult> results;
  // Decoding returns exactly the 1001 bytes, without the 7 padding bytes.
  EXPECT_EQ(DecodeAll(o.output, "", &results)[3], RandomBytes(1001, 6));

  // Store skips coding for every block, so even the 128-byte run of 'b' that LZ would shrink is
  // kept plain, and the header's compressed flag drops to 0.
  o.compression = Compression::Store;
  BuildPackage(o);
  info = ReadPackage(o.output);
  const Bytes stored = ReadAll(o.output);
  BlockHeader h;
  std::memcpy(&h, stored.data() + info.entries[2].dataStart, sizeof h);
  EXPECT_EQ(h.mark, 'C');
  EXPECT_EQ(h.coding, 0);
  // 128 bytes * 8 = 1024 bits. last is 1 because the whole file fits in one block.
  EXPECT_EQ(h.bitlength, 1024u);
  EXPECT_EQ(h.last, 1);
  EXPECT_EQ(info.entries[2].record.size, 128);
  EXPECT_EQ(info.entries[2].record.storedsize, 128);
  EXPECT_EQ(info.header.compressed, 0);
}

TEST_F(PackTest, EncipheredPackageNeedsTheRightPassword) {
  BuildOptions o = Pelwick();
  o.password = "open sesame";
  o.compression = Compression::Store;
  BuildPackage(o);
  PackageInfo info = ReadPackage(o.output);
  EXPECT_EQ(info.header.enciphered, 1);
  // Files 1 and 2 must not share an IV.
  EXPECT_NE(info.entries[1].record.ivLeft, info.entries[2].record.ivLeft);
  // The plain text of help.txt appears nowhere in the package.
  const Bytes pkg = ReadAll(o.output);
  const std::string raw(pkg.begin(), pkg.end());
  EXPECT_EQ(raw.find("Press F1."), std::string::npos);

  auto src = OpenFileSource(o.output);
  // An empty password on an enciphered package is refused outright with a PackError rather than
  // per file.
  EXPECT_THROW(DecodeFiles(*src, info, ""), PackError);
  // The header's key check value refuses a wrong password before any file is decoded ...
  EXPECT_TRUE(HasKeyCheck(info.header.keycheck));
  // The password is not written into the package either; only its check value is.
  EXPECT_EQ(raw.find("open sesame"), std::string::npos);
  try {
    DecodeFiles(*src, info, "open sesame!");
    ADD_FAILURE() << "a wrong password was taken";
  } catch (const PackError& e) {
    EXPECT_STREQ(e.what(), "the password is not correct");
  }
  // ExtractPackage refuses a wrong password before creating the destination, so a refusal leaves
  // no folder behind.
  EXPECT_THROW(ExtractPackage(*src, info, dir_ / "x", "open sesame!"), PackError);
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  const auto right = DecodeFiles(*src, info, "open sesame");
  for (const auto& f : right) EXPECT_TRUE(f.ok) << f.path << ": " << f.message;

  // ... and without one (an older builder's package) the files' checksums still tell.
  std::memset(info.header.keycheck, 0, sizeof info.header.keycheck);
  const auto wrong = DecodeFiles(*src, info, "open sesame!");
  EXPECT_FALSE(wrong[1].ok);
  EXPECT_NE(wrong[1].message.find("password"), std::string::npos);
}

TEST(ProductId, DerivedFromPublisherAndNameStableAndFitForAKey) {
  // These pairs show the derivation: the id is lower-cased and each run of other characters
  // becomes one hyphen, trailing ones dropped. Publisher and name are joined by a dot, and an
  // empty publisher leaves just the name, so "My  App!" gives "my-app".
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"Tolvara Software", "Pelwick"}, "tolvara-software.pelwick"},
      {{"", "My  App!"}, "my-app"},
      {{"Caf\xC3\xA9 Ltd.", "Caf\xC3\xA9"}, "caf-ltd.caf"},
      {{"", "\xC3\xA9"}, "app-2ec3a9"},  // nothing ASCII: the bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    EXPECT_EQ(DerivedProductId(c.first.first, c.first.second), c.second);
    EXPECT_TRUE(ValidProductId(DerivedProductId(c.first.first, c.first.second)));
  }
  // Empty or dot-only ids and ids holding path separators, blanks or wildcards are refused;
  // braces, dots and underscores pass.
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "a b", "a*b"}) EXPECT_FALSE(ValidProductId(bad)) << bad;
  for (const char* good : {"com.tolvara.pelwick", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "Pelwick_2"})
    EXPECT_TRUE(ValidProductId(good)) << good;
}

// New enciphered packages derive their key from the password with a salt of their own; older ones
// (no derivation) and classic archives keep the password as the key, and all of them still decode.
TEST_F(PackTest, KeyDerivationOfNewPackagesAndTheOlderKinds) {
  struct Case {
    const char* what;
    std::uint32_t iterations;
    ArchiveFormat format;
    bool derived;
  };
  // Only the first case derives a key. Zero iterations makes the build match an older builder's
  // package, and the classic format keeps the password as key whatever the iteration count.
  const Case cases[] = {
      {"new", kDefaultKdfIterations, ArchiveFormat::Current, true},
      {"as an older builder made it", 0, ArchiveFormat::Current, false},
      {"classic", kDefaultKdfIterations, ArchiveFormat::Classic, false},
  };
  std::vector<std::vector<std::uint8_t>> salts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildOptions o = Pelwick();
    o.password = "open sesame";
    o.kdfIterations = c.iterations;
    o.format = c.format;
    BuildPackage(o);
    const PackageInfo info = ReadPackage(o.output);
    ASSERT_EQ(UsesKeyDerivation(info.header), c.derived);
    if (c.derived) {
      const TKeyDerivation kdf = KeyDerivationOf(info.header);
      EXPECT_EQ(kdf.iterations, kDefaultKdfIterations);
      salts.emplace_back(kdf.salt, kdf.salt + kKdfSaltSize);
    }
    // A check made straight from the password matches the header only when no derivation took
    // place; a derived package's check differs from it.
    std::uint8_t plainCheck[kKeyCheckSize];
    MakeKeyCheck(*MakeCipherContext("open sesame"), plainCheck);
    EXPECT_EQ(std::memcmp(plainCheck, info.header.keycheck, kKeyCheckSize) == 0, !c.derived);
    auto src = OpenFileSource(o.output);
    EXPECT_THROW(DecodeFiles(*src, info, "open sesame!"), PackError);
    for (const auto& f : DecodeFiles(*src, info, "open sesame")) EXPECT_TRUE(f.ok) << f.path << ": " << f.message;
  }
  // A reproducible build (fixed build time) keeps its salt; otherwise every build gets a fresh one.
  ASSERT_EQ(salts.size(), 1u);
  BuildOptions o = Pelwick();
  o.password = "open sesame";
  auto saltOf = [&o] {
    BuildPackage(o);
    const TKeyDerivation kdf = KeyDerivationOf(ReadPackage(o.output).header);
    return std::vector<std::uint8_t>(kdf.salt, kdf.salt + kKdfSaltSize);
  };
  // The same options with the fixed sourceDateEpoch reproduce the first case's salt.
  EXPECT_EQ(saltOf(), salts[0]);
  // Without a fixed build time each build gets a new salt, so the next two builds differ from the
  // first case and from each other.
  o.sourceDateEpoch.reset();
  const std::vector<std::uint8_t> first = saltOf();
  EXPECT_NE(first, salts[0]);
  EXPECT_NE(saltOf(), first);
}

TEST_F(PackTest, BadInputIsRefusedWithAClearMessageAndNoOutput) {
  // Begins with MZ but has none of the rest of a PE image; a case below uses it as the stub.
  WriteAll(dir_ / "notpe.exe", BytesOf("MZ but nothing else that a PE file has......................................"));
  struct Case {
    const char* expect;  // a piece of the message
    std::function<void(BuildOptions&)> change;
  };
  // Each case changes one field of the baseline and gives a piece of the expected message, with
  // each limit exceeded by one. A startmenufolder of 256 characters is reported as 257 because the
  // builder adds the leading backslash, as the normalised installsubfolder at the end shows.
  const std::vector<Case> cases = {
      {"appname is 256 characters", [](BuildOptions& o) { o.appname = std::string(256, 'a'); }},
      {"version is 65 characters", [](BuildOptions& o) { o.version = std::string(65, '1'); }},
      {"startmenufolder is 257 characters", [](BuildOptions& o) { o.startmenufolder = std::string(256, 'm'); }},
      {"shortcut 1 caption", [](BuildOptions& o) { o.shortcuts[0].caption = std::string(300, 'c'); }},
      {"7 shortcuts", [](BuildOptions& o) { o.shortcuts.resize(7, {"help.txt", "Help"}); }},
      {"is not a GUID in braces or a dotted name", [](BuildOptions& o) { o.productid = "com\\tolvara"; }},
      {"is not a GUID in braces or a dotted name", [](BuildOptions& o) { o.productid = std::string(128, 'a'); }},
      {"has braces but is not a GUID", [](BuildOptions& o) { o.productid = "{com.tolvara}"; }},
      {"publisher is 256 characters", [](BuildOptions& o) { o.publisher = std::string(256, 'p'); }},
      {"does not exist", [](BuildOptions& o) {
         FileSpec gone;
         gone.name = "gone.txt";
         gone.source = "/nonexistent/gone.txt";
         o.files.push_back(gone);
       }},
      {"license file", [](BuildOptions& o) { o.licenseFile = "/nonexistent/license.txt"; }},
      {"not a PE executable", [this](BuildOptions& o) { o.stub = dir_ / "notpe.exe"; }},
      {"stub", [this](BuildOptions& o) { o.stub = dir_ / "missing.exe"; }},
      {"outside the package", [](BuildOptions& o) { o.shortcuts[0].target = "..\\evil.exe"; }},
      {"outside the package", [](BuildOptions& o) { o.shortcuts[0].target = "\\Windows\\notepad.exe"; }},
      {"outside the package", [](BuildOptions& o) { o.shortcuts[0].target = "C:\\x.txt"; }},
      {"not in the package", [](BuildOptions& o) { o.shortcuts[0].target = "missing.txt"; }},
      {"not allowed on Windows", [](BuildOptions& o) { o.files.push_back(Mem("", "a<b.txt", {})); }},
      {"not allowed on Windows", [](BuildOptions& o) { o.files.push_back(Mem("", "CON", {})); }},
      {"not allowed on Windows", [](BuildOptions& o) { o.files.push_back(Mem("", "nul.txt", {})); }},
      {"not allowed on Windows", [](BuildOptions& o) { o.files.push_back(Mem("", "trailing.", {})); }},
      {"Windows does not allow", [](BuildOptions& o) { o.files.push_back(Mem("sub\\lpt1", "x.txt", {})); }},
      {"Windows does not allow", [](BuildOptions& o) { o.files.push_back(Mem("..", "x.txt", {})); }},
      {"same file on Windows", [](BuildOptions& o) { o.files.push_back(Mem("", "HELP.TXT", {})); }},
      {"same file on Windows", [](BuildOptions& o) {
         o.files.push_back(Mem("\xC3\x89t\xC3\xA9", "\xC5\x92uvre.txt", {}));  // "\Été\Œuvre.txt"
         o.files.push_back(Mem("\xC3\xA9t\xC3\xA9", "\xC5\x93uvre.txt", {}));  // "\été\œuvre.txt"
       }},
      {"installsubfolder is empty", [](BuildOptions& o) { o.installsubfolder = "\\"; }},
      {"startmenufolder is empty", [](BuildOptions& o) { o.startmenufolder.clear(); }},
      {"mainexe \"other.exe\" is not in the package", [](BuildOptions& o) { o.mainexe = "other.exe"; }},
      {"appname is empty", [](BuildOptions& o) { o.appname.clear(); }},
      {"file name \"\xD0\xB6\xD0\xB4.txt\" has \"\xD0\xB6\", which the package's code page (Windows-1252) cannot hold",
       [](BuildOptions& o) { o.files.push_back(Mem("", "\xD0\xB6\xD0\xB4.txt", {})); }},
      {"folder \"\\\xCE\xB1\" has \"\xCE\xB1\"", [](BuildOptions& o) { o.files.push_back(Mem("\xCE\xB1", "x.txt", {})); }},
      {"not UTF-8", [](BuildOptions& o) { o.files.push_back(Mem("", "caf\xE9.txt", {})); }},
      {"appname \"\xE6\x97\xA5\" has", [](BuildOptions& o) { o.appname = "\xE6\x97\xA5"; }},
      {"shortcut 1 caption", [](BuildOptions& o) { o.shortcuts[0].caption = "Help \xE2\x86\x92"; }},
      {"license text has \"\xF0\x9F\x99\x82\"", [](BuildOptions& o) { o.licenseText = "Smile \xF0\x9F\x99\x82"; }},
  };
  // Each case starts from a fresh baseline, so a change made for one case never carries into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    BuildOptions o = Pelwick();
    c.change(o);
    try {
      BuildPackage(o);
      ADD_FAILURE() << "accepted";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
    // A refused build leaves neither the output nor a file named like it with ".part" appended.
    EXPECT_FALSE(fs::exists(o.output));
    EXPECT_FALSE(fs::exists(fs::path(o.output).concat(".part")));
  }
  // Limits themselves are fine.
  BuildOptions o = Pelwick();
  o.appname = std::string(255, 'a');
  o.version = std::string(64, '1');
  // Forward slashes in shortcut targets become backslashes, as the read-back of target 5 shows.
  o.shortcuts.resize(6, {"docs/en/manual.txt", "Manual"});
  o.installsubfolder = "Pelwick/";  // normalised to \Pelwick
  EXPECT_NO_THROW(BuildPackage(o));
  PackageInfo info = ReadPackage(o.output);
  EXPECT_EQ(ShortcutCount(info.trailer), 6);
  EXPECT_EQ(info.trailer.shortcuttargets[5].get(), "docs\\en\\manual.txt");
  EXPECT_EQ(info.trailer.installsubfolder.get(), "\\Pelwick");
}

TEST_F(PackTest, TextsAreStoredInTheCodePageOfThePackage) {
  BuildOptions o = Pelwick();
  // UTF-8 in, Windows-1252 in the package: 'é' is E9, '€' is 80, '“' is 93.
  o.files.push_back(Mem("Caf\xC3\xA9s", "Caf\xC3\xA9 \xE2\x82\xAC.txt", BytesOf("menu")));
  // The curly quotes become 93 and 94 in Windows-1252.
  o.appname = "Pelwick \xE2\x80\x9CPro\xE2\x80\x9D";
  // The text starts with the UTF-8 byte order mark EF BB BF, which is dropped on the way in.
  o.licenseText = "\xEF\xBB\xBFNa\xC3\xAFve license.";
  // 251 copies of é plus ".txt" make 255 characters in Windows-1252 but 506 bytes of UTF-8. The
  // build succeeds, so the length limit applies to the stored code-page form.
  const std::string longName = [] {
    std::string n;
    for (int i = 0; i < 251; ++i) n += "\xC3\xA9";  // 502 bytes of UTF-8, 251 characters stored
    return n + ".txt";
  }();
  o.files.push_back(Mem("", longName, BytesOf("x")));
  BuildPackage(o);
  const PackageInfo info = ReadPackage(o.output);
  EXPECT_EQ(info.trailer.appname.get(), "Pelwick \x93Pro\x94");
  EXPECT_EQ(info.licenseText, "Na\xC3\xAFve license.");  // read back as UTF-8, the mark dropped
  bool seen = false;
  for (const auto& e : info.entries) {
    if (e.record.name.get() != "Caf\xE9 \x80.txt") continue;
    seen = true;
    EXPECT_EQ(e.record.relfolder.get(), "\\Caf\xE9s");
    // The record fields hold Windows-1252 while e.name holds the UTF-8 form.
    EXPECT_EQ(e.name, "Caf\xC3\xA9 \xE2\x82\xAC.txt");  // UTF-8 again for list and extract
  }
  EXPECT_TRUE(seen);
  // Extracted on the host under the UTF-8 names (the long one is too long for the host's file system).
  o.files.pop_back();
  BuildPackage(o);
  const auto results = ExtractPackage(*OpenFileSource(o.output), ReadPackage(o.output), dir_ / "out", "");
  for (const auto& r : results) EXPECT_TRUE(r.ok) << r.path << ": " << r.message;
  EXPECT_EQ(ReadAll(dir_ / "out" / fs::u8path("Caf\xC3\xA9s") / fs::u8path("Caf\xC3\xA9 \xE2\x82\xAC.txt")), BytesOf("menu"));
  // A license that is not UTF-8 is taken as Windows-1252 already.
  o.licenseText = "Na\xEFve.";
  BuildPackage(o);
  EXPECT_EQ(ReadPackage(o.output).licenseText, "Na\xC3\xAFve.");
}

TEST_F(PackTest, SameInputsGiveByteIdenticalPackages) {
  const fs::path src = dir_ / "src";
  WriteAll(src / "pelwick.exe", MinimalPe());
  WriteAll(src / "help.txt", BytesOf("help"));
  WriteAll(src / "readme.txt", Text(5000));
  WriteAll(src / "b" / "z.txt", BytesOf("z"));
  WriteAll(src / "a" / "deep" / "y.txt", Text(100000));
  BuildOptions o = Pelwick();
  // The checked positions show the files of subfolders collected before those of the root, with
  // names in order.
  o.files = CollectFolder(src);
  ASSERT_EQ(o.files.size(), 5u);
  EXPECT_EQ(o.files[0].relfolder, "\\a\\deep");
  EXPECT_EQ(o.files[0].name, "y.txt");
  EXPECT_EQ(o.files[4].name, "readme.txt");
#ifndef _WIN32
  // Without write permission a file is read-only on Windows too.
  fs::permissions(src / "help.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  o.files = CollectFolder(src);
  EXPECT_EQ(o.files[2].name, "help.txt");
  // Attributes are bit flags, so the read-only file carries both kAttrArchive and kAttrReadOnly.
  EXPECT_EQ(o.files[2].attributes, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(o.files[3].attributes, kAttrArchive);
#endif
  // Even with a password the two builds must match byte for byte, which relies on the baseline's
  // fixed sourceDateEpoch.
  o.password = "pw";
  BuildPackage(o);
  const Bytes one = ReadAll(o.output);
  o.files = CollectFolder(src);
  BuildPackage(o);
  EXPECT_EQ(ReadAll(o.output), one);
}

TEST_F(PackTest, DamagedPackagesAreReportedNotTrusted) {
  BuildOptions o = Pelwick();
  o.solidGroups = 0;  // the damaged block's kind: LZ
  o.packDirectory = false;  // entries are damaged where they lie
  BuildPackage(o);
  const Bytes good = ReadAll(o.output);
  PackageInfo info = ReadPackage(o.output);
  // These are the absolute positions of entry 1's first block header and of its record. Every
  // decode-time case damages entry 1 only, so entry 0 must still decode.
  const std::size_t help = static_cast<std::size_t>(info.entries[1].dataStart);
  const std::size_t helpRecord = static_cast<std::size_t>(info.entries[1].recordOffset);
  const std::size_t trailer = good.size() - kTrailerSize;

  struct Case {
    const char* expect;
    std::function<void(Bytes&)> damage;
    bool structural;  // ReadPackage itself refuses
  };
  // Overwrites the 4 bytes at a position with a 32-bit value.
  auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  const std::vector<Case> cases = {
      {"block mark", [&](Bytes& b) { b[help] = 'X'; }, false},
      {"longer than 65536", [&](Bytes& b) { put32(b, help + 4, 524289); }, false},
      {"directory says", [&](Bytes& b) { put32(b, helpRecord + 520, 12); }, false},
      {"outside the file data", [&](Bytes& b) { put32(b, helpRecord + 808, 100); }, false},
      {"checksum", [&](Bytes& b) { b[help + 12] ^= 0x01; }, false},  // a literal's bit, not a flag
      {"no install trailer", [&](Bytes& b) { b[trailer] = 22; }, true},
      {"do not fit", [&](Bytes& b) { put32(b, trailer + 28, 0); }, true},
      {"do not fit", [&](Bytes& b) { put32(b, trailer + 4452, static_cast<std::uint32_t>(trailer + 1)); }, true},
      {"more than the archive holds", [&](Bytes& b) { put32(b, static_cast<std::size_t>(info.archiveEnd) - 4, 1000); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    Bytes bad = good;
    c.damage(bad);
    auto src = MemorySource(bad);
    // Structural damage must make ReadPackage throw. Other damage reads fine and shows only when
    // the files are decoded.
    if (c.structural) {
      try {
        ReadPackage(*src);
        ADD_FAILURE() << "accepted";
      } catch (const PackError& e) {
        EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
      }
      continue;
    }
    PackageInfo damaged = ReadPackage(*src);
    const auto results = DecodeFiles(*src, damaged, "");
    EXPECT_TRUE(results[0].ok);
    EXPECT_FALSE(results[1].ok);
    EXPECT_NE(results[1].message.find(c.expect), std::string::npos) << results[1].message;
  }
  // A count of zero or less in the directory record means no files; the rest still reads.
  for (std::uint32_t count : {0u, 0xFFFFFFFBu}) {
    Bytes none = good;
    put32(none, static_cast<std::size_t>(info.archiveEnd) - 4, count);
    auto src = MemorySource(none);
    PackageInfo empty = ReadPackage(*src);
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.trailer.appname.get(), "Pelwick");
    EXPECT_TRUE(DecodeFiles(*src, empty, "").empty());
  }
}

TEST_F(PackTest, ExtractWritesTheTreeAndRefusesEscapingNames) {
  BuildOptions o = Pelwick();
  o.packDirectory = false;  // a folder name is patched in place below
  BuildPackage(o);
  const fs::path out = dir_ / "out";
  auto src = OpenFileSource(o.output);
  const auto results = ExtractPackage(*src, ReadPackage(*src), out, "");
  for (const auto& r : results) EXPECT_TRUE(r.ok) << r.path << ": " << r.message;
  EXPECT_EQ(ReadAll(out / "docs" / "en" / "manual.txt"), Text(70000));
  EXPECT_EQ(ReadAll(out / "help.txt"), BytesOf("Press F1.\r\n"));

  // A package whose folder climbs out of the destination.
  Bytes pkg = ReadAll(o.output);
  PackageInfo info = ReadPackage(o.output);
  // A relative folder with two ".." steps, written as a 256-byte ShortString over the folder field
  // of entry 3's record.
  ShortString<256> evil;
  evil.set("\\..\\..\\escaped");
  std::memcpy(pkg.data() + info.entries[3].recordOffset + 264, evil.bytes, 256);
  auto bad = MemorySource(pkg);
  // out2 lies three levels below dir_, so climbing two levels from it would reach
  // dir_/deep/escaped, which must not appear.
  const fs::path out2 = dir_ / "deep" / "er" / "out";
  const auto r2 = ExtractPackage(*bad, ReadPackage(*bad), out2, "");
  // Only entry 3 is refused; the other entries are still extracted.
  EXPECT_TRUE(r2[1].ok);
  EXPECT_FALSE(r2[3].ok);
  EXPECT_FALSE(fs::exists(dir_ / "deep" / "escaped"));
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
}
