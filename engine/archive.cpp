/*
 * Reads and writes the archive header's feature bits and the solid LZMA layout kept in reserved
 * bytes of the header and of file entries, and turns block bit lengths into stored byte counts. A
 * feature bit counts only while the header carries the feature tag, and KindOfBlock uses those
 * bits to decide how each coding byte is read.
 */
#include "engine/archive.h"

#include <cstddef>
#include <cstring>

namespace vantrel {

// Example: 65 bits in 64-bit units gives 1 block plus a remainder, so 2 blocks of 8 bytes, 16
// bytes.
std::int64_t RoundBitsToBlockBytes(std::int64_t bits, std::int64_t blockBits) {
  // Quotient and remainder as signed 32-bit values, as the stored format defines them.
  const std::int32_t b = static_cast<std::int32_t>(bits);
  const std::int32_t u = static_cast<std::int32_t>(blockBits);
  std::int32_t blocks = b / u;
  if (b % u > 0) ++blocks;
  return static_cast<std::int64_t>(blocks) * static_cast<std::int64_t>(u / 8);
}

namespace {

// Feature bits count only behind the tag: older builders left those bytes zero.
bool HasFeature(const ArchiveHeader& header, std::uint32_t bit) {
  return std::memcmp(header.featuretag, kFeatureTag, sizeof kFeatureTag) == 0 && (header.features & bit) != 0;
}

void MarkFeature(ArchiveHeader& header, std::uint32_t bit) {
  std::memcpy(header.featuretag, kFeatureTag, sizeof kFeatureTag);
  header.features |= bit;
}

}  // namespace

bool HasDeflateBlocks(const ArchiveHeader& header) { return HasFeature(header, kFeatureDeflate); }
void MarkDeflateBlocks(ArchiveHeader& header) { MarkFeature(header, kFeatureDeflate); }
bool HasPackedDirectory(const ArchiveHeader& header) { return HasFeature(header, kFeaturePackedDirectory); }
void MarkPackedDirectory(ArchiveHeader& header) { MarkFeature(header, kFeaturePackedDirectory); }

// LZ is always honoured; codings 2 and 3 need their feature bit, and any other coding byte falls
// through to stored.
BlockKind KindOfBlock(const ArchiveHeader& header, std::uint8_t coding) {
  if (coding == kCodingLz) return BlockKind::Lz;
  if (coding == kCodingDeflate && HasDeflateBlocks(header)) return BlockKind::Deflate;
  if (coding == kCodingSolidLzma && HasSolidLzma(header)) return BlockKind::SolidLzma;
  return BlockKind::Stored;
}

namespace {
// Header byte 320 lies 24 bytes into reserved296; entry byte 824 lies 8 bytes into reserved816.
constexpr std::size_t kGroupCountAt = 320 - offsetof(ArchiveHeader, reserved296);
constexpr std::size_t kSolidPlaceAt = 824 - offsetof(FileEntry, reserved816);
}  // namespace

bool HasSolidLzma(const ArchiveHeader& header) { return HasFeature(header, kFeatureSolidLzma); }

std::uint32_t SolidGroupCount(const ArchiveHeader& header) {
  std::uint32_t groups = 0;
  std::memcpy(&groups, header.reserved296 + kGroupCountAt, sizeof groups);
  return groups;
}

// Sets the feature and writes the group count at header bytes 320..323, which SolidGroupCount
// reads back.
void MarkSolidLzma(ArchiveHeader& header, std::uint32_t groups) {
  MarkFeature(header, kFeatureSolidLzma);
  std::memcpy(header.reserved296 + kGroupCountAt, &groups, sizeof groups);
}

SolidPlace ReadSolidPlace(const FileEntry& entry) {
  const std::uint8_t* at = entry.reserved816 + kSolidPlaceAt;
  SolidPlace place;
  // Entry bytes 824..827 hold the group, 828 the filter and 829..833 the LZMA properties.
  std::memcpy(&place.group, at, 4);
  place.filter = at[4];
  std::memcpy(place.props, at + 5, kLzmaPropsSize);
  return place;
}

void WriteSolidPlace(FileEntry& entry, const SolidPlace& place) {
  std::uint8_t* at = entry.reserved816 + kSolidPlaceAt;
  std::memcpy(at, &place.group, 4);
  at[4] = place.filter;
  std::memcpy(at + 5, place.props, kLzmaPropsSize);
}

}  // namespace vantrel
