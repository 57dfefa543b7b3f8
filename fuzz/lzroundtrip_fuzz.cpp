// Input: up to one block of plain bytes. Every encoder level must produce a stream that decodes to the
// input exactly, or one too long for a block (which the builder then stores).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/lzencode.h"
#include "engine/tsmufflz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  if (size > LzEncoder::kMaxInput) return 0;
  static LzEncoder encoders[] = {LzEncoder(LzLevel::Greedy), LzEncoder(LzLevel::Fast), LzEncoder(LzLevel::Best)};
  std::vector<std::uint8_t> out(65537);
  for (LzEncoder& enc : encoders) {
    const std::uint32_t bits = enc.Encode(data, static_cast<std::uint32_t>(size));
    if (bits > size * 9) std::abort();
    if (bits > tsmufflz::kMaxBits) continue;
    std::uint32_t count = bits;
    tsmufflz().DecodeBlock(enc.data(), out.data(), count);
    if (count != size || (size > 0 && std::memcmp(out.data(), data, size) != 0)) std::abort();
  }
  return 0;
}
