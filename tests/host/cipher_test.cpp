#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/cipher.h"
#include "tests/support/testdata.h"

using namespace vantrel;
using vantrel_test::RandomBytes;

namespace {

void StoreLE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(Cipher, InitialContextHoldsTheDigitsOfPi) {
  auto ctx = MakeInitialCipherContext();
  EXPECT_EQ(ctx->P[0], 0x243F6A88u);
  EXPECT_EQ(ctx->P[1], 0x85A308D3u);
  EXPECT_EQ(ctx->P[17], 0x8979FB1Bu);
  EXPECT_EQ(ctx->S[0][0], 0xD1310BA6u);
  EXPECT_EQ(ctx->S[0][1], 0x98DFB5ACu);
  EXPECT_EQ(ctx->S[3][255], 0x3AC372E6u);
  // The context is laid out S-boxes first, then P.
  EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(ctx.get())[1024], 0x243F6A88u);
}

TEST(Cipher, DecipherBlockUndoesEncipherBlock) {
  auto ctx = MakeCipherContext("Pelwick");
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t l0 = rng(), r0 = rng();
    std::uint32_t l = l0, r = r0;
    EncipherBlock(*ctx, l, r);
    EXPECT_FALSE(l == l0 && r == r0);
    DecipherBlock(*ctx, l, r);
    ASSERT_EQ(l, l0);
    ASSERT_EQ(r, r0);
  }
}

TEST(Cipher, OneUnitIsTheDecipheredUnitXorTheInitialValue) {
  auto ctx = MakeCipherContext("key");
  std::uint32_t l = 0x01234567, r = 0x89ABCDEF;  // the enciphered unit, halves little-endian in memory
  std::uint8_t buf[8];
  StoreLE(buf, l);
  StoreLE(buf + 4, r);
  const std::uint32_t ivL = 0xDEADBEEF, ivR = 0x0BADF00D;
  DecipherChain(*ctx, buf, 8, ivL, ivR);
  DecipherBlock(*ctx, l, r);
  std::uint8_t want[8];
  StoreLE(want, l ^ ivL);
  StoreLE(want + 4, r ^ ivR);
  EXPECT_EQ(std::memcmp(buf, want, 8), 0);
}

TEST(Cipher, ChainingLinksUnitsAndRestartsAtEveryCall) {
  auto ctx = MakeCipherContext("chain");
  std::vector<std::uint8_t> data(16);
  for (int i = 0; i < 8; ++i) data[i] = data[8 + i] = static_cast<std::uint8_t>(0x30 + i);  // two equal units
  DecipherChain(*ctx, data.data(), data.size(), 1, 2);
  EXPECT_NE(std::memcmp(data.data(), data.data() + 8, 8), 0);

  // Equal stored data in two blocks of one file deciphers to the same bytes.
  std::vector<std::uint8_t> a = RandomBytes(64, 1), b = a;
  DecipherChain(*ctx, a.data(), a.size(), 5, 6);
  DecipherChain(*ctx, b.data(), b.size(), 5, 6);
  EXPECT_EQ(a, b);

  // A changed ciphertext unit spoils its own plaintext and the next one only.
  std::vector<std::uint8_t> c = RandomBytes(64, 1), d = c;
  d[17] ^= 0x40;
  DecipherChain(*ctx, c.data(), c.size(), 5, 6);
  DecipherChain(*ctx, d.data(), d.size(), 5, 6);
  EXPECT_EQ(std::memcmp(c.data(), d.data(), 16), 0);
  EXPECT_NE(std::memcmp(c.data() + 16, d.data() + 16, 8), 0);
  EXPECT_EQ(c[24 + 1], d[24 + 1] ^ 0x40);  // the next unit differs exactly by the flipped bit
  EXPECT_EQ(std::memcmp(c.data() + 32, d.data() + 32, 32), 0);
}

TEST(Cipher, EncipherChainRoundTripsAndDependsOnTheInitialValue) {
  auto ctx = MakeCipherContext("round trip");
  const std::vector<std::uint8_t> plain = RandomBytes(65536, 3);
  std::vector<std::uint8_t> buf = plain;
  EncipherChain(*ctx, buf.data(), buf.size(), 0x11111111, 0x22222222);
  EXPECT_NE(buf, plain);
  std::vector<std::uint8_t> other = plain;
  EncipherChain(*ctx, other.data(), other.size(), 0x11111111, 0x22222223);
  EXPECT_NE(std::memcmp(buf.data(), other.data(), 8), 0);
  DecipherChain(*ctx, buf.data(), buf.size(), 0x11111111, 0x22222222);
  EXPECT_EQ(buf, plain);
}

TEST(Cipher, KeyScheduleIsDeterministicAndKeyed) {
  auto a = MakeCipherContext("secret");
  auto b = MakeCipherContext("secret");
  auto c = MakeCipherContext("secreT");
  auto none = MakeCipherContext("");
  EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(TCipherContext)), 0);
  EXPECT_NE(std::memcmp(a.get(), c.get(), sizeof(TCipherContext)), 0);
  EXPECT_NE(std::memcmp(a.get(), none.get(), sizeof(TCipherContext)), 0);
  // The schedule rewrites every word of the initial context.
  auto init = MakeInitialCipherContext();
  EXPECT_NE(a->P[0], init->P[0]);
  EXPECT_NE(a->S[3][255], init->S[3][255]);
  // Packages already built depend on this exact schedule: pin one result.
  std::uint32_t l = 0, r = 0;
  EncipherBlock(*a, l, r);
  EXPECT_EQ(l, 0x6A9B66EBu);
  EXPECT_EQ(r, 0xEF13F8B0u);
}
