// PBKDF2 with HMAC-SHA256 (RFC 8018), from the platform's own cryptography: Windows' bcrypt in the
// setup program, OpenSSL on the host. Portable declaration; one definition per platform.
// Thread-safe; no state between calls.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

// Fills out with outLength bytes derived from the password and salt. False when the platform's
// primitive is missing or refuses the arguments (iterations 0 among them); out is then unspecified.
bool Pbkdf2HmacSha256(const void* password, std::size_t passwordLength, const std::uint8_t* salt,
                      std::size_t saltLength, std::uint32_t iterations, std::uint8_t* out, std::size_t outLength);

}  // namespace vantrel
