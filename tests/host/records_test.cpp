/*
 * Tests the engine's fixed-layout records and small helpers: length-prefixed ShortString fields,
 * the empty install trailer and its signature check, shortcut counting, archive size arithmetic,
 * CRC-32 and version text ordering. Each test builds values in memory and checks them byte by byte
 * or against worked numbers. BitwiseCrc is a one-bit-at-a-time reference that Crc32 is compared
 * against.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/archive.h"
#include "engine/crc32.h"
#include "engine/productversion.h"
#include "engine/trailer.h"

using namespace vantrel;

TEST(ShortString, ClampsAnOversizedLengthByteToTheField) {
  ShortString<24> s;
  std::memset(s.bytes, 'x', sizeof s.bytes);
  // The first byte holds the length, so a 24-byte field has room for 23 characters; get must stop
  // there instead of reading past the field.
  s.bytes[0] = 200;  // claims more than the 23 characters the field can hold
  EXPECT_EQ(s.get(), std::string(23, 'x'));
  ShortString<256> big;
  std::memset(big.bytes, 'y', sizeof big.bytes);
  // In a 256-byte field the largest possible length byte, 255, fits exactly, so nothing is cut.
  big.bytes[0] = 255;
  EXPECT_EQ(big.get().size(), 255u);
}

TEST(ShortString, SetRefusesTextLongerThanTheFieldAndZeroesTheTail) {
  ShortString<65> v;
  std::memset(v.bytes, 0xAA, sizeof v.bytes);
  EXPECT_TRUE(v.set("2.3"));
  // set writes the length into byte 0 and zeroes everything behind the text, so byte 4 and the
  // last byte (64) lose their earlier 0xAA.
  EXPECT_EQ(v.bytes[0], 3);
  EXPECT_EQ(v.bytes[4], 0);
  EXPECT_EQ(v.bytes[64], 0);
  // 65 characters exceed the field's 64; set fails and keeps the old text, while setCut below
  // truncates instead.
  EXPECT_FALSE(v.set(std::string(65, 'a')));
  EXPECT_EQ(v.get(), "2.3");
  EXPECT_TRUE(v.set(std::string(64, 'a')));
  v.setCut(std::string(300, 'b'));
  EXPECT_EQ(v.get(), std::string(64, 'b'));
}

TEST(Trailer, EmptyTrailerCarriesSignatureAndReservedOnes) {
  TInstallTrailer t = MakeEmptyTrailer();
  const auto* raw = reinterpret_cast<const unsigned char*>(&t);
  EXPECT_EQ(raw[0], 21);
  EXPECT_EQ(std::memcmp(raw + 1, "Install Files Present", 21), 0);
  // These offsets fix the record's layout: the bytes at 24, 609 and 866 must be 1, and 4456
  // through 5235 must all be zero.
  EXPECT_EQ(raw[24], 1);
  EXPECT_EQ(raw[609], 1);
  EXPECT_EQ(raw[866], 1);
  for (int i = 4456; i < 5236; ++i) ASSERT_EQ(raw[i], 0) << i;
  EXPECT_TRUE(CheckSignature(t));
}

TEST(Trailer, SignatureCheckComparesLengthAndCharactersOnly) {
  TInstallTrailer t = MakeEmptyTrailer();
  t.signature.bytes[22] = 'z';  // bytes behind the text are not compared
  t.signature.bytes[23] = 'z';
  EXPECT_TRUE(CheckSignature(t));
  TInstallTrailer wrongLength = MakeEmptyTrailer();
  wrongLength.signature.bytes[0] = 22;
  EXPECT_FALSE(CheckSignature(wrongLength));
  TInstallTrailer wrongText = MakeEmptyTrailer();
  wrongText.signature.bytes[5] = 'Z';
  EXPECT_FALSE(CheckSignature(wrongText));
}

TEST(Trailer, ShortcutListEndsAtFirstEmptyTargetAndTakesAtMostSix) {
  TInstallTrailer t = MakeEmptyTrailer();
  EXPECT_EQ(ShortcutCount(t), 0);
  t.shortcuttargets[0].set("help.txt");
  t.shortcuttargets[1].set("readme.txt");
  // Entry 3 follows the empty entry 2, so it is not counted.
  t.shortcuttargets[3].set("ignored.txt");
  EXPECT_EQ(ShortcutCount(t), 2);
  for (int i = 0; i < kMaxShortcuts; ++i) t.shortcuttargets[i].set("f" + std::to_string(i));
  EXPECT_EQ(ShortcutCount(t), 6);
  // Entry i sits at 1379 + 256 i, its caption at 2915 + 256 i.
  const auto* raw = reinterpret_cast<const unsigned char*>(&t);
  // Entry 5 starts at 1379 + 256 * 5 = 2659; after its length byte come 'f' and '5'.
  EXPECT_EQ(raw[1379 + 256 * 5 + 1], 'f');
  EXPECT_EQ(raw[1379 + 256 * 5 + 2], '5');
}

TEST(Archive, RoundBitsToWholeEightByteUnits) {
  struct Case { std::int64_t bits, bytes; } cases[] = {
      {0, 0}, {1, 8}, {37, 8}, {64, 8}, {65, 16}, {1024, 128}, {524288, 65536}};
  // The bits are rounded up to a multiple of 64 and turned into bytes: 37 becomes 64 bits, which
  // is 8 bytes, and 65 becomes 128 bits, which is 16 bytes.
  for (const auto& c : cases) EXPECT_EQ(RoundBitsToBlockBytes(c.bits, 64), c.bytes) << c.bits;
}

TEST(Archive, DirectoryEntriesEndWhereTheRecordBegins) {
  // Three entries in a 10000-byte archive: the last one ends 8 bytes before the end.
  EXPECT_EQ(EntryOffset(10000, 3, 2), 10000 - 8 - 856);
  // Each entry is 856 bytes, and entry i starts at end - 8 - (count - i) * 856, so entry 0 of 3 is
  // at 10000 - 8 - 2568 = 7424.
  EXPECT_EQ(EntryOffset(10000, 3, 0), 10000 - 8 - 3 * 856);
}

// The checksum one bit at a time, as the polynomial defines it.
std::uint32_t BitwiseCrc(const std::uint8_t* data, std::size_t n) {
  // This is the reflected CRC-32 with polynomial 0xEDB88320, an all-ones start and a final
  // inversion.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

TEST(Crc32, MatchesTheCheckValueAndTheBitwiseDefinition) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
  // An empty input with start value 0 gives 0, so 0 is the start value of a fresh checksum.
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
  std::vector<std::uint8_t> data(70000);
  std::uint32_t s = 12345;
  // A fixed linear congruential sequence keeps its upper bits, which gives repeatable data.
  for (auto& b : data) b = static_cast<std::uint8_t>((s = s * 1103515245u + 12345u) >> 23);
  // Every start alignment and lengths around the eight-byte steps, and a whole block.
  for (std::size_t start = 0; start < 8; ++start)
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 1000u, 65536u})
      EXPECT_EQ(Crc32(0, data.data() + start, n), BitwiseCrc(data.data() + start, n)) << start << " " << n;
}

TEST(Crc32, ContinuesAcrossPiecesOfAnySize) {
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  const std::uint32_t whole = Crc32(0, data.data(), data.size());
  for (std::size_t piece : {1u, 3u, 8u, 13u, 4096u}) {
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < data.size(); at += piece)
      crc = Crc32(crc, data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(crc, whole) << piece;
  }
}

TEST(ProductVersion, OrdersVersionTextsAsPeopleReadThem) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of CompareVersions(a, b)
  };
  // Numeric parts compare as numbers, missing parts count as zero, a suffix ranks below the bare
  // version, letters ignore case and leading zeros do not matter.
  const Case cases[] = {
      {"2.0", "1.0", 1},       {"1.10", "1.9", 1},     {"1.0", "1.0.0", 0},       {"1.0.1", "1.0", 1},
      {"2.0", "2.0beta", 1},   {"2.0b", "2.0a", 1},    {"2.0RC1", "2.0rc1", 0},   {"01.2", "1.2", 0},
      {"", "0", 0},            {"", "1.0", -1},        {"10", "9.99", 1},         {"1.0.0.12", "1.0.0.3", 1},
      {"99999999999999999999.1", "99999999999999999999.0", 1},  // beyond any integer type
  };
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(CompareVersions(c.a, c.b)), c.order) << c.a << " vs " << c.b;
    // Each pair is also checked in reverse, so swapping the arguments must flip the sign.
    EXPECT_EQ(sign(CompareVersions(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
  }
}
