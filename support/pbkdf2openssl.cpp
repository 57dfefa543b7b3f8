// Host: OpenSSL's PBKDF2.
#include <openssl/evp.h>

#include <climits>

#include "support/pbkdf2.h"

namespace vantrel {

bool Pbkdf2HmacSha256(const void* password, std::size_t passwordLength, const std::uint8_t* salt,
                      std::size_t saltLength, std::uint32_t iterations, std::uint8_t* out, std::size_t outLength) {
  // OpenSSL takes these as int, so each size above INT_MAX is refused here before the casts below
  // could narrow it.
  if (iterations == 0 || iterations > INT_MAX || outLength == 0 || passwordLength > INT_MAX ||
      saltLength > INT_MAX || outLength > INT_MAX)
    return false;
  // PKCS5_PBKDF2_HMAC returns 1 on success; anything else becomes false.
  return PKCS5_PBKDF2_HMAC(static_cast<const char*>(password), static_cast<int>(passwordLength), salt,
                           static_cast<int>(saltLength), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(outLength), out) == 1;
}

}  // namespace vantrel
