/*
 * Checks the LZ encoder at its three levels against the block decoder. Each corpus entry is
 * encoded, and the test checks its bit count against the 9-bits-per-byte ceiling and its zero
 * padding to whole 8-byte units. Streams that fit a block are decoded back and compared with the
 * input. A second test checks that the Best level never spends more bits than Greedy or Fast at
 * the same search depth. A third checks that data repeated exactly 4096 bytes back is coded as
 * matches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/lzencode.h"
#include "engine/tsmufflz.h"
#include "tests/support/testdata.h"

using namespace vantrel;
using vantrel_test::Bytes;
using vantrel_test::RandomBytes;

namespace {

// The same seed always gives the same bytes, and the final resize cuts the last word so the result
// has exactly n bytes.
Bytes Text(std::size_t n, unsigned seed) {
  static const char* words[] = {"the ",   "install ", "folder ", "of ",     "Pelwick ", "and ",   "a ",
                                "shortcut ", "to ",   "readme ", "license ", "files\r\n", "program ", "is "};
  std::mt19937 rng(seed);
  Bytes v;
  while (v.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof *words)];
    v.insert(v.end(), w, w + std::strlen(w));
  }
  v.resize(n);
  return v;
}

struct Corpus {
  const char* name;
  Bytes data;
};

std::vector<Corpus> MakeCorpus() {
  std::vector<Corpus> c;
  c.push_back({"empty", {}});
  c.push_back({"one byte", {0x42}});
  c.push_back({"two equal bytes", {7, 7}});
  c.push_back({"a run", Bytes(65536, 'r')});
  c.push_back({"random", RandomBytes(65536, 1)});
  c.push_back({"text", Text(65536, 2)});
  c.push_back({"text, odd length", Text(40001, 3)});
  Bytes far = RandomBytes(4096, 4);
  far.insert(far.end(), far.begin(), far.end());  // every byte of the copy lies exactly 4096 back
  c.push_back({"distance 4096", far});
  Bytes beyond = RandomBytes(4097, 5);
  beyond.insert(beyond.end(), beyond.begin(), beyond.begin() + 4097);  // just out of reach
  c.push_back({"distance 4097", beyond});
  Bytes mixed = Text(30000, 6);
  Bytes noise = RandomBytes(20000, 7);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  // 30000 text bytes, 20000 random bytes and 15536 zeros add up to 65536, one full block.
  mixed.insert(mixed.end(), 15536, 0);
  c.push_back({"text, noise and zeros", mixed});
  Bytes period;
  for (int i = 0; i < 65536; ++i) period.push_back(static_cast<std::uint8_t>("abcde"[i % 5]));
  c.push_back({"short period", period});
  return c;
}

// count goes in as the stream's bit length and comes back as the number of bytes produced; the
// buffer has one byte more than the 65536 a block can produce, and the vector is then trimmed to
// count.
Bytes Decode(const LzEncoder& enc, std::uint32_t bits) {
  Bytes out(65537);
  std::uint32_t count = bits;
  tsmufflz().DecodeBlock(enc.data(), out.data(), count);
  out.resize(count);
  return out;
}

}  // namespace

TEST(LzEncoder, EveryLevelRoundTripsAndPadsToWholeUnits) {
  for (LzLevel level : {LzLevel::Greedy, LzLevel::Fast, LzLevel::Best}) {
    LzEncoder enc(level);
    for (const auto& c : MakeCorpus()) {
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(static_cast<int>(level)));
      const std::uint32_t bits = enc.Encode(c.data.data(), static_cast<std::uint32_t>(c.data.size()));
      // The stored size is the bit count rounded up to whole 64-bit units, in bytes: 37 bits give
      // (37 + 63) / 64 * 8 = 8 bytes, and 65 bits give 16.
      EXPECT_EQ(enc.size(), (bits + 63) / 64 * 8);
      // A literal costs 9 bits (one flag bit and 8 data bits), so coding every byte as a literal
      // is the worst any level may do.
      EXPECT_LE(bits, c.data.size() * 9);
      // Every byte after the last one holding a used bit must be zero, up to the end of the stored
      // data.
      for (std::uint32_t i = (bits + 7) / 8; i < enc.size(); ++i) ASSERT_EQ(enc.data()[i], 0);
      // A stream longer than a block can hold is never used: the builder stores such a block.
      if (bits <= tsmufflz::kMaxBits) {
        EXPECT_EQ(Decode(enc, bits), c.data);
      }
    }
  }
}

TEST(LzEncoder, OptimalParseIsNeverLongerThanGreedyOrLazy) {
  // The optimal parse finds matches at least as long at every position, so every greedy or lazy parse
  // is one of the paths it weighs.
  constexpr std::uint32_t kDepth = 1024;
  // All three encoders get the same search depth, so Best weighs at least the candidates the other
  // two can pick from.
  LzEncoder best(LzLevel::Best, kDepth), greedy(LzLevel::Greedy, kDepth), fast(LzLevel::Fast, kDepth);
  for (const auto& c : MakeCorpus()) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::uint32_t>(c.data.size());
    const std::uint32_t b = best.Encode(c.data.data(), n);
    EXPECT_LE(b, greedy.Encode(c.data.data(), n));
    EXPECT_LE(b, fast.Encode(c.data.data(), n));
  }
  const std::string s = "xyzxyzxyzxyzxyzxyz";
  const std::uint32_t bits = best.Encode(reinterpret_cast<const std::uint8_t*>(s.data()), 18);
  // Three 9-bit literals give 27 bits; a match costs 19 bits (flag, 12-bit distance, 6-bit
  // length), and one match copies the remaining 15 bytes starting 3 back, reading bytes it is
  // still writing.
  EXPECT_EQ(bits, 3u * 9 + 19);  // three literals, then one overlapping match of 15
}

TEST(LzEncoder, FindsMatchesExactly4096Back) {
  const Bytes half = RandomBytes(4096, 9);
  Bytes data = half;
  data.insert(data.end(), half.begin(), half.end());
  LzEncoder enc(LzLevel::Best);
  const std::uint32_t bits = enc.Encode(data.data(), static_cast<std::uint32_t>(data.size()));
  // The copy costs 63 matches of up to 66 bytes instead of 4096 literals.
  EXPECT_LE(bits, 4096u * 9 + 63 * 19);
}
