// The archive's block cipher: 64-bit blocks with the Blowfish round structure (16 rounds, 18-word
// P-array, four S-boxes), little-endian halves, and a round function whose first S-box takes the
// least significant byte. Stored data is chained block by block with a per-file initial value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vantrel {

// S-boxes first, then the P-array: the order the context is kept in.
struct TCipherContext {
  std::uint32_t S[4][256];
  std::uint32_t P[18];
};
static_assert(sizeof(TCipherContext) == (4 * 256 + 18) * 4);

void EncipherBlock(const TCipherContext& ctx, std::uint32_t& L, std::uint32_t& R);
void DecipherBlock(const TCipherContext& ctx, std::uint32_t& L, std::uint32_t& R);

// Chained (cipher block chaining) work on n bytes in place; n is a multiple of 8 (a trailing
// remainder is left untouched). The chain starts from (ivL, ivR) at every call: one call per block.
void EncipherChain(const TCipherContext& ctx, std::uint8_t* buf, std::size_t n, std::uint32_t ivL,
                   std::uint32_t ivR);
void DecipherChain(const TCipherContext& ctx, std::uint8_t* buf, std::size_t n, std::uint32_t ivL,
                   std::uint32_t ivR);

// The unkeyed context: P-array and S-boxes filled with the hexadecimal fraction digits of pi.
std::unique_ptr<TCipherContext> MakeInitialCipherContext();

// Key expansion: the password's bytes, taken four at a time as big-endian words and repeated
// cyclically, are XORed into P0..P17, so only the first 72 bytes count (an empty password leaves P as
// it is); then the zero block is enciphered again and again, each result replacing the next two words
// of P, then of S0..S3.
std::unique_ptr<TCipherContext> MakeCipherContext(std::string_view password);

}  // namespace vantrel

namespace vantrel {

// The key check value kept in the archive header: a fixed block enciphered with the context, so a
// password can be checked before any file is written without the password itself being stored.
constexpr std::size_t kKeyCheckSize = 8;
void MakeKeyCheck(const TCipherContext& ctx, std::uint8_t out[kKeyCheckSize]);
// All zero: the package carries no check value (made by an older builder).
bool HasKeyCheck(const std::uint8_t stored[kKeyCheckSize]);
bool KeyCheckMatches(const TCipherContext& ctx, const std::uint8_t stored[kKeyCheckSize]);

}  // namespace vantrel
