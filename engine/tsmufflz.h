// The LZ codec of the archive: decodes one block's token stream into at most 65536 bytes.
//
// Token stream, most significant bit first: flag 1 + 8 bits is a literal byte; flag 0 + 12-bit index i
// + 6-bit code c copies c + 3 bytes from i + 1 bytes back (overlapping copies repeat recent bytes).
// Blocks are independent: a reference never reaches into an earlier block.
#pragma once
#include <cstdint>

namespace vantrel {

class tsmufflz {
 public:
  // Largest bit length a block can carry: 65536 stored bytes.
  static constexpr std::uint32_t kMaxBits = 65536u * 8u;
  static constexpr std::uint32_t kMaxOutput = 65536;

  tsmufflz() = default;
  virtual ~tsmufflz() = default;

  // src holds the block's (deciphered) stored data, dst is a 65537-byte buffer.
  // On entry count is the bit length of the stream, on return the number of bytes produced.
  // Damaged data never produces more than 65536 bytes: references before the start of the output are
  // skipped, a token cut off by the end of the stream is not decoded, and a bit length beyond what a
  // block can hold is taken as kMaxBits so that src is never read past 65536 bytes.
  // Reads at most ceil(min(count, kMaxBits) / 8) bytes of src; allocates nothing.
  void DecodeBlock(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t& count) const;
};

}  // namespace vantrel
