#include "engine/archive.h"

namespace vantrel {

std::int64_t RoundBitsToBlockBytes(std::int64_t bits, std::int64_t blockBits) {
  // Quotient and remainder as signed 32-bit values, as the stored format defines them.
  const std::int32_t b = static_cast<std::int32_t>(bits);
  const std::int32_t u = static_cast<std::int32_t>(blockBits);
  std::int32_t blocks = b / u;
  if (b % u > 0) ++blocks;
  return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(u / 8);
}

}  // namespace vantrel
