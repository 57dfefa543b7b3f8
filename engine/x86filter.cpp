#include "engine/x86filter.h"

namespace vantrel {

namespace {

constexpr std::uint32_t kOperandBits = 25;  // a sign bit and the 24 bits of a +-16 MiB displacement
constexpr std::uint32_t kOperandMask = (1u << kOperandBits) - 1;

bool IsBranch(std::uint8_t b) { return b == 0xE8 || b == 0xE9; }
bool SmallOperand(std::uint8_t top) { return top == 0x00 || top == 0xFF; }

// Walks the opcodes in order; adds (encode) or subtracts (decode) the address behind the instruction, modulo 2^25, and
// sign-extends the result from bit 24 so that its top byte is 00 or FF again.
void Convert(std::uint8_t* data, std::size_t n, std::uint32_t position, bool encode) {
  if (n < 5) return;
  for (std::size_t i = 0; i + 5 <= n;) {
    if (!IsBranch(data[i])) {
      ++i;
      continue;
    }
    // An opcode takes its four operand bytes along whether converted or not: no other window
    // overlaps them, so the decoder sees each opcode with the same top byte the encoder saw.
    if (!SmallOperand(data[i + 4])) {
      i += 5;
      continue;
    }
    std::uint8_t* p = data + i + 1;
    const std::uint32_t operand = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    const std::uint32_t next = position + static_cast<std::uint32_t>(i) + 5;
    std::uint32_t v = (encode ? operand + next : operand - next) & kOperandMask;
    if (v & (1u << (kOperandBits - 1))) v |= ~kOperandMask;
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
    i += 5;
  }
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void EncodeX86Branches(std::uint8_t* data, std::size_t n, std::uint32_t position) { Convert(data, n, position, true); }

void DecodeX86Branches(std::uint8_t* data, std::size_t n, std::uint32_t position) { Convert(data, n, position, false); }

bool IsX86Image(const std::uint8_t* data, std::size_t n) {
  if (n < 64 || data[0] != 'M' || data[1] != 'Z') return false;
  const std::uint32_t pe = Le32(data + 0x3C);
  if (pe > n || n - pe < 6) return false;
  return data[pe] == 'P' && data[pe + 1] == 'E' && data[pe + 2] == 0 && data[pe + 3] == 0 && data[pe + 4] == 0x4C &&
         data[pe + 5] == 0x01;
}

}  // namespace vantrel
