#include "tests/support/lzreference.h"

namespace vantrel_test {

std::vector<std::uint8_t> ReferenceLzDecode(const std::uint8_t* src, std::uint32_t n) {
  auto bit = [&](std::uint32_t p) { return (src[p / 8] >> (7 - p % 8)) & 1u; };
  auto field = [&](std::uint32_t p, int w) {
    std::uint32_t v = 0;
    for (int k = 0; k < w; ++k) v = (v << 1) | bit(p + k);
    return v;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t p = 0;
  while (p < n) {
    if (bit(p)) {
      // A literal: flag and 8 bits, while the block has room.
      if (p + 9 > n || out.size() == 65536) break;
      out.push_back(static_cast<std::uint8_t>(field(p + 1, 8)));
      p += 9;
    } else if (p + 19 > n) {
      ++p;  // a match cut short by the end is skipped bit by bit
    } else {
      const std::uint32_t i = field(p + 1, 12), c = field(p + 13, 6);
      p += 19;
      if (i + 1 > out.size()) continue;  // reaches before the block: ignored
      for (std::uint32_t k = 0; k < c + 3; ++k) {
        if (out.size() == 65536) return out;
        out.push_back(out[out.size() - (i + 1)]);
      }
    }
  }
  return out;
}

}  // namespace vantrel_test
