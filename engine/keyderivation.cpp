/*
 * Reads and writes the key-derivation parameters as raw bytes at fixed header offsets, beside the
 * header's named fields, and turns a password into the archive's cipher context.
 * MakeArchiveCipherContext chooses the password itself when the header lacks tag or bit, and
 * otherwise MakeDerivedCipherContext on the parameters that KeyDerivationOf copies out.
 */
#include "engine/keyderivation.h"

#include <cstring>

#include "support/pbkdf2.h"

namespace vantrel {

// The salt's offset must coincide with the header field reserved296, so that copying at kKdfSaltAt
// lands inside that field's storage.
static_assert(offsetof(ArchiveHeader, reserved296) == kKdfSaltAt);

bool UsesKeyDerivation(const ArchiveHeader& header) {
  // Both must hold: a header with the bit set but a different tag is read as not derived.
  return std::memcmp(header.featuretag, kFeatureTag, sizeof kFeatureTag) == 0 &&
         (header.features & kFeatureKeyDerivation) != 0;
}

TKeyDerivation KeyDerivationOf(const ArchiveHeader& header) {
  TKeyDerivation kdf;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
  std::memcpy(kdf.salt, bytes + kKdfSaltAt, kKdfSaltSize);
  std::memcpy(&kdf.iterations, bytes + kKdfIterationsAt, sizeof kdf.iterations);  // little-endian, as all records
  return kdf;
}

void SetKeyDerivation(ArchiveHeader& header, const TKeyDerivation& kdf) {
  std::memcpy(header.featuretag, kFeatureTag, sizeof kFeatureTag);
  header.features |= kFeatureKeyDerivation;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&header);
  std::memcpy(bytes + kKdfSaltAt, kdf.salt, kKdfSaltSize);
  std::memcpy(bytes + kKdfIterationsAt, &kdf.iterations, sizeof kdf.iterations);
}

std::unique_ptr<TCipherContext> MakeDerivedCipherContext(std::string_view password, const TKeyDerivation& kdf) {
  std::uint8_t key[kDerivedKeySize];
  if (kdf.iterations == 0 || kdf.iterations > kMaxKdfIterations ||
      !Pbkdf2HmacSha256(password.data(), password.size(), kdf.salt, kKdfSaltSize, kdf.iterations, key, sizeof key))
    return nullptr;
  auto context = MakeCipherContext(std::string_view(reinterpret_cast<const char*>(key), sizeof key));
  std::memset(key, 0, sizeof key);
  return context;
}

std::unique_ptr<TCipherContext> MakeArchiveCipherContext(std::string_view password, const ArchiveHeader& header) {
  if (!UsesKeyDerivation(header)) return MakeCipherContext(password);
  return MakeDerivedCipherContext(password, KeyDerivationOf(header));
}

}  // namespace vantrel
