#include "engine/crc32.h"

namespace vantrel {

namespace {

// Eight tables: eight bytes per step instead of one, about five times the speed of the one-table
// loop. Without them the checksum took close to half of an install's extraction time.
using CrcTables = std::uint32_t[8][256];

CrcTables* MakeTables() {
  auto* tables = new CrcTables[1];
  std::uint32_t(&t)[8][256] = tables[0];
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return tables;
}

// Made when the program starts and kept for its life: the setup program's file carries no 8 KiB
// of tables (the size-optimised build stores even zeroed statics in the file).
const CrcTables* const g_tables = MakeTables();

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
  const auto& t = *g_tables;
  crc = ~crc;
  for (; n >= 8; n -= 8, data += 8) {
    const std::uint32_t a = Load32(data) ^ crc, b = Load32(data + 4);
    crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
          t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
  }
  for (; n > 0; --n) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace vantrel
