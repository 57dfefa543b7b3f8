// Input: 4 bytes of bit length (little-endian), then the stream. The stream is copied into a buffer of
// exactly the bytes the bit length covers, so the sanitizer sees any read past it, and the result is
// compared with the decoding rules applied one bit at a time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/tsmufflz.h"

namespace {

std::vector<std::uint8_t> Reference(const std::uint8_t* src, std::uint32_t n) {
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
      if (p + 9 > n || out.size() == 65536) break;
      out.push_back(static_cast<std::uint8_t>(field(p + 1, 8)));
      p += 9;
    } else if (p + 19 > n) {
      ++p;
    } else {
      const std::uint32_t i = field(p + 1, 12), c = field(p + 13, 6);
      p += 19;
      if (i + 1 > out.size()) continue;
      for (std::uint32_t k = 0; k < c + 3; ++k) {
        if (out.size() == 65536) return out;
        out.push_back(out[out.size() - (i + 1)]);
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t bits;
  std::memcpy(&bits, data, 4);
  const std::size_t avail = size - 4;
  // Short inputs stand for zero padding up to the claimed length, within what a block can hold.
  std::uint32_t limit = bits < vantrel::tsmufflz::kMaxBits ? bits : vantrel::tsmufflz::kMaxBits;
  const std::size_t need = (limit + 7) / 8;
  std::vector<std::uint8_t> src(need, 0);
  if (need > 0 && avail > 0) std::memcpy(src.data(), data + 4, avail < need ? avail : need);
  std::vector<std::uint8_t> dst(65537, 0xA5);
  std::uint32_t count = bits;
  vantrel::tsmufflz().DecodeBlock(src.data(), dst.data(), count);
  const std::vector<std::uint8_t> want = Reference(src.data(), limit);
  if (count != want.size() || (!want.empty() && std::memcmp(dst.data(), want.data(), want.size()) != 0) ||
      dst[65536] != 0xA5) {
    std::abort();
  }
  return 0;
}
