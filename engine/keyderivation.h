// The password's key for archives with kFeatureKeyDerivation: PBKDF2-HMAC-SHA256 of the password
// with the archive's salt and iteration count, which live in header bytes 296..319 (16 bytes of
// salt, then the iteration count, then zero), so that a guess costs a full derivation. Archives
// without the bit keep the password itself as the key. The key check value is made from the
// context of whichever key applies. Portable; thread-safe.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/archive.h"
#include "engine/cipher.h"

namespace vantrel {

constexpr std::size_t kKdfSaltSize = 16;
constexpr std::size_t kKdfSaltAt = 296;        // header offsets
constexpr std::size_t kKdfIterationsAt = 312;
constexpr std::size_t kDerivedKeySize = 32;    // bytes of key material handed to the key schedule
// A hostile header must not hold the installer for hours: more iterations than this (some seconds'
// work) yield no key.
constexpr std::uint32_t kMaxKdfIterations = 10000000;

struct TKeyDerivation {
  std::uint8_t salt[kKdfSaltSize] = {};
  std::uint32_t iterations = 0;
};

// The header asks for a derived key (feature tag and bit).
bool UsesKeyDerivation(const ArchiveHeader& header);
// Its parameters; meaningful only when UsesKeyDerivation.
TKeyDerivation KeyDerivationOf(const ArchiveHeader& header);
// Records the parameters and sets the feature bit.
void SetKeyDerivation(ArchiveHeader& header, const TKeyDerivation& kdf);

// The archive's cipher context for the password: derived as the header says, or from the password
// itself. Null when the derivation fails (no iterations or more than kMaxKdfIterations, or the
// platform's primitive is missing).
std::unique_ptr<TCipherContext> MakeArchiveCipherContext(std::string_view password, const ArchiveHeader& header);
// The context for a derived key, for the builder.
std::unique_ptr<TCipherContext> MakeDerivedCipherContext(std::string_view password, const TKeyDerivation& kdf);

}  // namespace vantrel
