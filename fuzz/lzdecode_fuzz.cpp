// Input: 4 bytes of bit length (little-endian), then the stream. The stream is copied into a buffer of
// exactly the bytes the bit length covers, so the sanitizer sees any read past it, and the result is
// compared with the decoding rules applied one bit at a time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/tsmufflz.h"
#include "tests/support/lzreference.h"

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
  const std::vector<std::uint8_t> want = vantrel_test::ReferenceLzDecode(src.data(), limit);
  if (count != want.size() || (!want.empty() && std::memcmp(dst.data(), want.data(), want.size()) != 0) ||
      dst[65536] != 0xA5) {
    std::abort();
  }
  return 0;
}
