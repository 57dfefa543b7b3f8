// The LZ format's decoding rules taken literally, one bit at a time: the reference the fast block
// decoder is checked against, by the unit tests and by the fuzz target.
#pragma once
#include <cstdint>
#include <vector>

namespace vantrel_test {

// Decodes the first `bits` bits of `src` (which must hold at least (bits + 7) / 8 bytes).
std::vector<std::uint8_t> ReferenceLzDecode(const std::uint8_t* src, std::uint32_t bits);

}  // namespace vantrel_test
