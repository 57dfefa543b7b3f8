// The password's key derivation: PBKDF2-HMAC-SHA256 of the platform (OpenSSL natively, bcrypt
// under Wine) against published vectors, and the archive header's derivation data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/keyderivation.h"
#include "support/pbkdf2.h"

using namespace vantrel;

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

ArchiveHeader EmptyHeader() {
  ArchiveHeader h;
  std::memset(&h, 0, sizeof h);
  return h;
}

}  // namespace

// RFC 7914, section 11: the two PBKDF2-HMAC-SHA256 vectors, 64 bytes each.
TEST(KeyDerivation, PublishedVectors) {
  struct Vector {
    const char *password, *salt;
    std::uint32_t iterations;
    const char* expected;
  };
  const Vector vectors[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.password);
    std::vector<std::uint8_t> out(64);
    ASSERT_TRUE(Pbkdf2HmacSha256(v.password, std::strlen(v.password), reinterpret_cast<const std::uint8_t*>(v.salt),
                                 std::strlen(v.salt), v.iterations, out.data(), out.size()));
    EXPECT_EQ(Hex(out), v.expected);
  }
  std::uint8_t out[32];
  EXPECT_FALSE(Pbkdf2HmacSha256("x", 1, out, 4, 0, out, sizeof out));  // no iterations: refused
}

TEST(KeyDerivation, HeaderBytesAndTheKeyThatFollows) {
  ArchiveHeader plain = EmptyHeader();
  EXPECT_FALSE(UsesKeyDerivation(plain));
  TKeyDerivation kdf;
  for (std::size_t i = 0; i < kKdfSaltSize; ++i) kdf.salt[i] = static_cast<std::uint8_t>(0xA0 + i);
  kdf.iterations = 1000;
  ArchiveHeader derived = EmptyHeader();
  derived.features = kFeatureDeflate;
  SetKeyDerivation(derived, kdf);
  EXPECT_TRUE(UsesKeyDerivation(derived));
  EXPECT_EQ(derived.features, kFeatureDeflate | kFeatureKeyDerivation);  // other bits kept
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&derived);
  EXPECT_EQ(bytes[296], 0xA0);
  EXPECT_EQ(bytes[311], 0xAF);
  EXPECT_EQ(bytes[312], 1000 & 0xFF);
  EXPECT_EQ(bytes[313], 1000 >> 8);
  for (std::size_t i = 316; i < 320; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(KeyDerivationOf(derived).iterations, 1000u);
  EXPECT_EQ(std::memcmp(KeyDerivationOf(derived).salt, kdf.salt, kKdfSaltSize), 0);

  // Without the bit the password is the key, as before; with it, the derived key, which depends on
  // salt and iterations, and so does the key check value made from it.
  std::uint8_t checkPlain[kKeyCheckSize], checkPassword[kKeyCheckSize], checkDerived[kKeyCheckSize],
      checkOtherSalt[kKeyCheckSize];
  MakeKeyCheck(*MakeArchiveCipherContext("secret", plain), checkPlain);
  MakeKeyCheck(*MakeCipherContext("secret"), checkPassword);
  EXPECT_EQ(std::memcmp(checkPlain, checkPassword, kKeyCheckSize), 0);
  const auto context = MakeArchiveCipherContext("secret", derived);
  ASSERT_NE(context, nullptr);
  MakeKeyCheck(*context, checkDerived);
  EXPECT_NE(std::memcmp(checkPlain, checkDerived, kKeyCheckSize), 0);
  EXPECT_TRUE(KeyCheckMatches(*MakeDerivedCipherContext("secret", kdf), checkDerived));
  EXPECT_FALSE(KeyCheckMatches(*MakeArchiveCipherContext("Secret", derived), checkDerived));
  TKeyDerivation otherSalt = kdf;
  otherSalt.salt[0] ^= 1;
  MakeKeyCheck(*MakeDerivedCipherContext("secret", otherSalt), checkOtherSalt);
  EXPECT_NE(std::memcmp(checkOtherSalt, checkDerived, kKeyCheckSize), 0);

  // A header asking for a derivation without iterations, or for more than some seconds' work,
  // yields no key at all.
  for (const std::uint32_t iterations : {0u, kMaxKdfIterations + 1, 0xFFFFFFFFu}) {
    TKeyDerivation bad = kdf;
    bad.iterations = iterations;
    SetKeyDerivation(derived, bad);
    EXPECT_EQ(MakeArchiveCipherContext("secret", derived), nullptr) << iterations;
  }
}
