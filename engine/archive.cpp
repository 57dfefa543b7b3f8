#include "engine/archive.h"

#include <cstring>

namespace vantrel {

std::int64_t RoundBitsToBlockBytes(std::int64_t bits, std::int64_t blockBits) {
  // Quotient and remainder as signed 32-bit values, as the stored format defines them.
  const std::int32_t b = static_cast<std::int32_t>(bits);
  const std::int32_t u = static_cast<std::int32_t>(blockBits);
  std::int32_t blocks = b / u;
  if (b % u > 0) ++blocks;
  return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(u / 8);
}

bool HasDeflateBlocks(const ArchiveHeader& header) {
  return std::memcmp(header.featuretag, kFeatureTag, sizeof kFeatureTag) == 0 &&
         (header.features & kFeatureDeflate) != 0;
}

void MarkDeflateBlocks(ArchiveHeader& header) {
  std::memcpy(header.featuretag, kFeatureTag, sizeof kFeatureTag);
  header.features |= kFeatureDeflate;
}

BlockKind KindOfBlock(const ArchiveHeader& header, std::uint8_t coding) {
  if (coding == kCodingLz) return BlockKind::Lz;
  if (coding == kCodingDeflate && HasDeflateBlocks(header)) return BlockKind::Deflate;
  return BlockKind::Stored;
}

}  // namespace vantrel
