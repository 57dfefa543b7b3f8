#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/tsmufflz.h"
#include "tests/support/lzreference.h"

using namespace vantrel;

namespace {

// Builds token streams bit by bit, most significant bit first.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;

  Stream& put(std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() |= static_cast<std::uint8_t>(0x80u >> (bits % 8));
      ++bits;
    }
    return *this;
  }
  Stream& lit(std::uint8_t b) { return put(1, 1).put(b, 8); }
  Stream& match(std::uint32_t i, std::uint32_t c) { return put(0, 1).put(i, 12).put(c, 6); }
  // The stored data: padded with zero bytes to whole 8-byte units.
  std::vector<std::uint8_t> stored() const {
    std::vector<std::uint8_t> out = bytes;
    out.resize((out.size() + 7) / 8 * 8, 0);
    return out;
  }
};

struct Decoded {
  std::vector<std::uint8_t> dst = std::vector<std::uint8_t>(65537, 0xEE);
  std::uint32_t count = 0;
  std::string text() const { return std::string(dst.begin(), dst.begin() + count); }
};

Decoded Decode(const std::vector<std::uint8_t>& src, std::uint32_t bits) {
  Decoded d;
  d.count = bits;
  tsmufflz codec;
  codec.DecodeBlock(src.data(), d.dst.data(), d.count);
  return d;
}

}  // namespace

TEST(DecodeBlock, WorkedExampleGivesABABABAB) {
  const std::vector<std::uint8_t> src = {0xA0, 0xD0, 0x80, 0x02, 0x18, 0x00, 0x00, 0x00};
  Decoded d = Decode(src, 37);
  EXPECT_EQ(d.count, 8u);
  EXPECT_EQ(d.text(), "ABABABAB");
}

TEST(DecodeBlock, RulesForShortAndDamagedStreams) {
  struct Case {
    const char* what;
    Stream s;
    long bits;  // -1: the stream's own length
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one literal in 9 bits", Stream().lit('q'), -1, "q"},
      {"overlapping match repeats the last byte", Stream().lit('x').match(0, 63), -1, std::string(67, 'x')},
      {"a match before any output produces nothing and decoding goes on", Stream().match(0, 5).lit('a').lit('b'),
       -1, "ab"},
      {"a match reaching one byte too far back is skipped",
       Stream().lit('a').lit('b').match(2, 0).lit('c').match(2, 0), -1, "abcabc"},
      {"bit length 0 produces nothing", Stream().lit('a'), 0, ""},
      {"trailing zero bits shorter than a match produce nothing", Stream().lit('z').put(0, 18), -1, "z"},
      {"a literal cut off by the end stops decoding", Stream().lit('a').lit('b'), 17, "a"},
      // The match flag at bit 9 leaves too few bits for a match, so only the flag is consumed and the
      // next bit starts a literal.
      {"a cut-off match consumes only its flag", Stream().lit('a').put(0, 1).lit('B').put(0, 5), -1, "aB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = Decode(c.s.stored(), c.bits < 0 ? c.s.bits : static_cast<std::uint32_t>(c.bits));
    EXPECT_EQ(d.text(), c.expected);
  }
}

TEST(DecodeBlock, LongestDistanceReachesTheFirstByte) {
  Stream s;
  s.lit('F');
  for (int k = 0; k < 4095; ++k) s.lit(static_cast<std::uint8_t>('0' + k % 10));
  s.match(4095, 0);  // 4096 back from 4096 bytes: the very first one
  s.match(4095, 0);  // the next three follow on
  Decoded d = Decode(s.stored(), s.bits);
  ASSERT_EQ(d.count, 4102u);
  EXPECT_EQ(d.text().substr(4096), "F01234");
}

TEST(DecodeBlock, NeverProducesMoreThan65536BytesNorTouchesTheLastBufferByte) {
  Stream s;
  s.lit('x');
  for (int k = 0; k < 1000; ++k) s.match(0, 63);  // would give 66001 bytes
  ASSERT_EQ(s.bits, 19009u);
  Decoded d = Decode(s.stored(), s.bits);
  EXPECT_EQ(d.count, 65536u);
  EXPECT_EQ(d.dst[65535], 'x');
  EXPECT_EQ(d.dst[65536], 0xEE);

  Stream lits;  // a literal that would be the 65537th byte ends decoding
  for (int k = 0; k < 65537; ++k) lits.lit(static_cast<std::uint8_t>(k));
  Decoded l = Decode(lits.stored(), lits.bits > tsmufflz::kMaxBits ? tsmufflz::kMaxBits : lits.bits);
  EXPECT_EQ(l.count, 58254u);  // 524288 bits hold 58254 whole literals
  EXPECT_EQ(l.dst[58253], static_cast<std::uint8_t>(58253));
}

TEST(DecodeBlock, BitLengthBeyondABlockReadsNoFurtherThan65536Bytes) {
  // All-zero data is an endless run of skipped matches; a damaged header may claim ~4 Gbit.
  std::vector<std::uint8_t> src(65536, 0);
  src[65535] = 0x01;  // the last bit of a full block
  Decoded d = Decode(src, 0xFFFFFFFFu);
  EXPECT_EQ(d.count, 0u);
  std::vector<std::uint8_t> lits(65536, 0xFF);  // all literals 0xFF, the last one cut off
  Decoded l = Decode(lits, 0x80000000u);
  EXPECT_EQ(l.count, 58254u);
}

TEST(DecodeBlock, AgreesWithTheRulesOnRandomStreams) {
  std::mt19937 rng(12345);
#ifdef _WIN32
  const int rounds = 60;
#else
  const int rounds = 600;
#endif
  for (int r = 0; r < rounds; ++r) {
    Stream s;
    const int tokens = static_cast<int>(rng() % (r % 10 == 0 ? 30000 : 400));
    for (int k = 0; k < tokens; ++k) {
      const std::uint32_t kind = rng() % 8;
      if (kind < 3) {
        s.lit(static_cast<std::uint8_t>(rng()));
      } else if (kind < 6) {
        s.match(rng() % 16, rng() % 64);  // short distances, often overlapping
      } else if (kind < 7) {
        s.match(rng() % 4096, rng() % 64);  // often before the start of the output
      } else {
        s.put(rng() & 1, 1);  // stray bits shift the token grid
      }
    }
    std::vector<std::uint8_t> src = s.stored();
    src.resize(src.size() + 8, 0);
    std::uint32_t bits = s.bits;
    if (r % 3 == 1 && bits > 0) bits -= rng() % (bits < 40 ? bits : 40);  // cut inside a token
    const std::vector<std::uint8_t> want = vantrel_test::ReferenceLzDecode(src.data(), bits);
    Decoded d = Decode(src, bits);
    ASSERT_EQ(d.count, want.size()) << "round " << r;
    ASSERT_TRUE(std::equal(want.begin(), want.end(), d.dst.begin())) << "round " << r;
  }
}
