// Finding the install trailer of signed packages, and the uninstaller copy's header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/pefile.h"

using namespace vantrel;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPe = 0x80;
constexpr std::size_t kOptional = kPe + 24;
constexpr std::size_t kChecksumAt = kOptional + 64;
constexpr std::size_t kSecurityAt = kOptional + 96 + 4 * 8;

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// A 32-bit PE header with 16 data directories in front of `stubBytes` bytes in all.
Bytes Stub(std::size_t stubBytes = 1024) {
  Bytes b(stubBytes, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, kPe);
  std::memcpy(b.data() + kPe, "PE\0\0", 4);
  b[kPe + 4 + 16] = 224;  // size of the optional header
  b[kOptional] = 0x0B;
  b[kOptional + 1] = 0x01;
  Put32(b, kOptional + 92, 16);
  return b;
}

TInstallTrailer Trailer(std::int32_t stubsize) {
  TInstallTrailer t = MakeEmptyTrailer();
  t.stubsize = stubsize;
  t.licenseoffset = stubsize;
  t.appname.set("Pelwick");
  return t;
}

// stub + trailer (+ padding + certificate table when signing), the security entry set as given.
struct Package {
  Bytes bytes;
  std::int64_t trailerAt = 0;
};
Package Build(std::size_t padding, std::size_t table, bool point = true) {
  Package p;
  p.bytes = Stub();
  const TInstallTrailer t = Trailer(static_cast<std::int32_t>(p.bytes.size()));
  p.trailerAt = static_cast<std::int64_t>(p.bytes.size());
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&t);
  p.bytes.insert(p.bytes.end(), raw, raw + kTrailerSize);
  p.bytes.insert(p.bytes.end(), padding, 0);
  if (table > 0) {
    if (point) {
      Put32(p.bytes, kSecurityAt, static_cast<std::uint32_t>(p.bytes.size()));
      Put32(p.bytes, kSecurityAt + 4, static_cast<std::uint32_t>(table));
    }
    p.bytes.insert(p.bytes.end(), table, 0x30);
  }
  return p;
}

// Reads from memory and remembers any request that reached outside the bytes.
struct Reader {
  const Bytes& bytes;
  bool outside = false;
  ReadAtFn fn() {
    return [this](std::int64_t pos, void* buffer, std::size_t n) -> std::size_t {
      if (pos < 0 || pos + static_cast<std::int64_t>(n) > static_cast<std::int64_t>(bytes.size())) outside = true;
      if (pos < 0 || pos >= static_cast<std::int64_t>(bytes.size())) return 0;
      const std::size_t k = std::min(n, bytes.size() - static_cast<std::size_t>(pos));
      std::memcpy(buffer, bytes.data() + pos, k);
      return k;
    };
  }
};

TTrailerSearch Locate(const Bytes& bytes, std::int64_t& at, bool& outside) {
  Reader r{bytes};
  TInstallTrailer t{};
  const TTrailerSearch s = LocateTrailer(static_cast<std::int64_t>(bytes.size()), r.fn(), t, at);
  outside = r.outside;
  if (s == TTrailerSearch::Found) {
    EXPECT_EQ(t.appname.get(), "Pelwick");
  }
  return s;
}

}  // namespace

TEST(LocateTrailer, UnsignedAndSignedWithEveryPadding) {
  for (std::size_t padding = 0; padding <= 7; ++padding) {
    for (std::size_t table : {0u, 8u, 1500u}) {
      if (table == 0 && padding > 0) continue;
      SCOPED_TRACE("padding " + std::to_string(padding) + ", table " + std::to_string(table));
      const Package p = Build(padding, table);
      std::int64_t at = -1;
      bool outside = true;
      EXPECT_EQ(Locate(p.bytes, at, outside), TTrailerSearch::Found);
      EXPECT_EQ(at, p.trailerAt);
      EXPECT_FALSE(outside);
    }
  }
}

TEST(LocateTrailer, HostileSecurityDirectoriesNeverReadOutsideOrFindAnotherTrailer) {
  const Package signedPkg = Build(3, 200);
  struct Case {
    const char* what;
    std::uint32_t offset, size;
    TTrailerSearch expect;
  };
  const std::int64_t n = static_cast<std::int64_t>(signedPkg.bytes.size());
  const std::vector<Case> cases = {
      // Not at the end of the file: not a signature of the package, the last bytes are read.
      {"beyond the file", 0xFFFFFFF0u, 0x20u, TTrailerSearch::NoSignature},
      {"wraps around 32 bits", 0xFFFFFFFFu, static_cast<std::uint32_t>(n + 1), TTrailerSearch::NoSignature},
      {"ends before the end", 16, 16, TTrailerSearch::NoSignature},
      // At the end, but with no trailer right before it.
      {"whole file", 0, static_cast<std::uint32_t>(n), TTrailerSearch::NoSignature},
      {"inside the table", static_cast<std::uint32_t>(n - 100), 100, TTrailerSearch::NoSignature},
      {"two bytes into the table", static_cast<std::uint32_t>(n - 198), 198, TTrailerSearch::NoSignature},
      {"too short for a trailer", 10, static_cast<std::uint32_t>(n - 10), TTrailerSearch::NoSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = signedPkg.bytes;
    Put32(b, kSecurityAt, c.offset);
    Put32(b, kSecurityAt + 4, c.size);
    std::int64_t at = -1;
    bool outside = true;
    EXPECT_EQ(Locate(b, at, outside), c.expect);
    EXPECT_FALSE(outside);
  }

  // Bytes behind a signed package are not covered by its signature: a trailer appended inside the
  // certificate table is never taken, even when the one before the table is damaged.
  Bytes b = signedPkg.bytes;
  b[static_cast<std::size_t>(signedPkg.trailerAt)] = 0;  // breaks the real trailer's signature
  const TInstallTrailer fake = Trailer(16);
  std::memcpy(b.data() + b.size() - kTrailerSize, &fake, kTrailerSize);
  std::int64_t at = -1;
  bool outside = true;
  EXPECT_EQ(Locate(b, at, outside), TTrailerSearch::NoSignature);

  // Non-zero bytes are not padding.
  Bytes notPadding = Build(3, 200).bytes;
  notPadding[static_cast<std::size_t>(signedPkg.trailerAt) + kTrailerSize + 1] = 7;
  EXPECT_EQ(Locate(notPadding, at, outside), TTrailerSearch::NoSignature);
}

TEST(LocateTrailer, ShortFilesAndHeadersThatAreNotPe) {
  std::int64_t at = -1;
  bool outside = true;
  EXPECT_EQ(Locate(Bytes(kTrailerSize - 1, 0), at, outside), TTrailerSearch::Unreadable);
  EXPECT_FALSE(outside);
  // Headers that cannot be parsed count as unsigned: the last bytes are the trailer.
  for (std::uint32_t lfanew : {0xFFFFFFFFu, 0x7FFFFFF0u, static_cast<std::uint32_t>(kPeHeadBytes - 10)}) {
    Package p = Build(0, 64);
    Put32(p.bytes, 0x3C, lfanew);
    EXPECT_EQ(Locate(p.bytes, at, outside), TTrailerSearch::NoSignature);
    EXPECT_FALSE(outside);
  }
  EXPECT_FALSE(ReadPeSignatureFields(Bytes(64, 0).data(), 64));
  Bytes b = Stub();
  EXPECT_TRUE(ReadPeSignatureFields(b.data(), b.size()));
  Put32(b, kOptional + 92, 4);  // only four data directories: no security entry
  EXPECT_FALSE(ReadPeSignatureFields(b.data(), b.size()));
  EXPECT_FALSE(ReadPeSignatureFields(b.data(), kSecurityAt + 4));  // the entry is cut off
}

TEST(StubCopy, ClearsATableBehindTheStubAndAsksForAChecksumOnlyWhenOneWasSet) {
  const Package p = Build(3, 200);
  const std::int64_t stubSize = 1024;
  Bytes head(p.bytes.begin(), p.bytes.begin() + stubSize);
  EXPECT_FALSE(PrepareStubHead(head.data(), head.size(), stubSize));  // no checksum set
  EXPECT_EQ(Get32(head, kSecurityAt), 0u);
  EXPECT_EQ(Get32(head, kSecurityAt + 4), 0u);

  Bytes withSum(p.bytes.begin(), p.bytes.begin() + stubSize);
  Put32(withSum, kChecksumAt, 0x1234);
  const auto at = PrepareStubHead(withSum.data(), withSum.size(), stubSize);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, kChecksumAt);
  EXPECT_EQ(Get32(withSum, kSecurityAt), 0u);

  // A signature of the stub itself lies inside the copy and stays.
  Bytes own = Stub();
  Put32(own, kSecurityAt, 512);
  Put32(own, kSecurityAt + 4, 512);
  Put32(own, kChecksumAt, 0x1234);
  EXPECT_FALSE(PrepareStubHead(own.data(), own.size(), 1024));
  EXPECT_EQ(Get32(own, kSecurityAt), 512u);
  EXPECT_EQ(Get32(own, kChecksumAt), 0x1234u);
}

TEST(PeChecksum, SkipsItsFieldAndCountsTheLength) {
  // Words: 0x0201 + 0x0403 (the checksum field at 4..7 counts as zero) + 0x0009 (odd last byte).
  const Bytes b = {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 9};
  PeChecksum whole(4);
  whole.Add(b.data(), b.size());
  EXPECT_EQ(whole.Value(), 0x0201u + 0x0403u + 0x0009u + 9u);
  PeChecksum pieces(4);  // the same in odd-sized pieces
  pieces.Add(b.data(), 3);
  pieces.Add(b.data() + 3, 5);
  pieces.Add(b.data() + 8, 1);
  EXPECT_EQ(pieces.Value(), whole.Value());
  // Carries fold back into 16 bits.
  const Bytes ones(8, 0xFF);
  PeChecksum carry(100);
  carry.Add(ones.data(), ones.size());
  EXPECT_EQ(carry.Value(), 0xFFFFu + 8u);
}

TEST(FileVersion, FoundBehindTheVersionResourceKey) {
  auto resource = [](std::uint32_t ms, std::uint32_t ls, std::size_t padding) {
    std::vector<std::uint8_t> b(100, 0xCC);  // code bytes before the resource
    for (const char c : std::string("VS_VERSION_INFO")) {
      b.push_back(static_cast<std::uint8_t>(c));
      b.push_back(0);
    }
    b.insert(b.end(), 2 + padding, 0);  // the terminating zero, then alignment
    const std::uint32_t fixed[] = {0xFEEF04BDu, 0x10000u, ms, ls, ms, ls};
    const auto* p = reinterpret_cast<const std::uint8_t*>(fixed);
    b.insert(b.end(), p, p + sizeof fixed);
    return b;
  };
  auto v = resource(0x00010002, 0x00030004, 2);
  EXPECT_EQ(FindFileVersion(v.data(), v.size()), 0x0001000200030004ull);
  v = resource(0x00050000, 0, 0);
  EXPECT_EQ(FindFileVersion(v.data(), v.size()), 0x0005000000000000ull);
  // Cut inside the fixed part, or no signature behind the key: none.
  v = resource(1, 2, 2);
  EXPECT_EQ(FindFileVersion(v.data(), v.size() - 12), 0u);
  v = resource(1, 2, 2);
  v[v.size() - 24] = 0;
  EXPECT_EQ(FindFileVersion(v.data(), v.size()), 0u);
  const std::vector<std::uint8_t> none(4096, 0);
  EXPECT_EQ(FindFileVersion(none.data(), none.size()), 0u);
}
