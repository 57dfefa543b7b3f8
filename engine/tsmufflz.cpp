#include "engine/tsmufflz.h"

#include <cstring>

namespace vantrel {

namespace {

// Eight stream bytes as one word whose most significant bit is the first bit of the stream.
inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);  // the records are little-endian only (see trailer.h)
}

// `width` (at most 25) bits starting at bit position p, reading no byte at or past `bytes`.
inline std::uint32_t ReadBitsSafe(const std::uint8_t* src, std::uint32_t bytes, std::uint32_t p, int width) {
  const std::uint32_t first = p >> 3;
  std::uint32_t v = 0;
  for (std::uint32_t j = 0; j < 4; ++j) v = (v << 8) | (first + j < bytes ? src[first + j] : 0u);
  v <<= (p & 7);
  return v >> (32 - width);
}

// Copies len bytes from dist back, with the result of a one-byte-at-a-time copy.
// May write up to 15 bytes past out + len; the caller leaves room for that.
inline void CopyMatchWide(std::uint8_t* out, std::uint32_t dist, std::uint32_t len) {
  const std::uint8_t* from = out - dist;
  if (dist >= 16) {
    // Each 16-byte chunk reads only bytes that are already final, since the distance is at least 16.
    std::uint8_t chunk[16];
    for (std::uint32_t k = 0; k < len; k += 16) {
      std::memcpy(chunk, from + k, 16);
      std::memcpy(out + k, chunk, 16);
    }
  } else if (dist >= 8) {
    for (std::uint32_t k = 0; k < len; k += 8) {
      std::uint64_t t;
      std::memcpy(&t, from + k, 8);
      std::memcpy(out + k, &t, 8);
    }
  } else if (dist == 1) {
    std::memset(out, out[-1], len);
  } else {
    for (std::uint32_t k = 0; k < len; ++k) out[k] = from[k];
  }
}

constexpr std::uint32_t kLiteralBits = 9;
constexpr std::uint32_t kMatchBits = 19;
constexpr std::uint32_t kMaxMatch = 66;
// While n stays at or below this, a full match plus the wide copy's overrun stays inside 65536 bytes.
constexpr std::uint32_t kFastOutputLimit = tsmufflz::kMaxOutput - kMaxMatch - 16;

}  // namespace

void tsmufflz::DecodeBlock(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t& count) const {
  const std::uint32_t bits = count < kMaxBits ? count : kMaxBits;
  const std::uint32_t bytes = (bits + 7) / 8;
  std::uint32_t p = 0;
  std::uint32_t n = 0;

  // Fast part: a whole token lies inside the stream, eight bytes can be loaded at p / 8, and the
  // output cannot reach its bound within one token. One load serves several tokens: after the shift
  // at least 57 bits of the window are stream bits, enough for two matches or six literals.
  if (bytes >= 8 && bits >= kMatchBits) {
    const std::uint32_t lastLoadBit = (bytes - 8) * 8 + 7;  // p / 8 + 8 <= bytes
    const std::uint32_t lastTokenBit = bits - kMatchBits;  // p + 19 <= bits
    const std::uint32_t pLimit = lastLoadBit < lastTokenBit ? lastLoadBit : lastTokenBit;
    while (p <= pLimit && n <= kFastOutputLimit) {
      std::uint64_t w = LoadBigEndian64(src + (p >> 3)) << (p & 7);
      std::uint32_t used = 0;
      do {
        if (w >> 63) {
          dst[n++] = static_cast<std::uint8_t>(w >> 55);
          w <<= kLiteralBits;
          p += kLiteralBits;
          used += kLiteralBits;
          continue;
        }
        const std::uint32_t dist = static_cast<std::uint32_t>((w >> 51) & 0xFFF) + 1;
        const std::uint32_t len = static_cast<std::uint32_t>((w >> 45) & 0x3F) + 3;
        w <<= kMatchBits;
        p += kMatchBits;
        used += kMatchBits;
        if (dist <= n) {  // else it would reach before the block's output: produces nothing
          CopyMatchWide(dst + n, dist, len);
          n += len;
        }
      } while (used <= 57 - kMatchBits && p <= pLimit && n <= kFastOutputLimit);
    }
  }

  // Careful part: the end of the stream and the output bound, one rule at a time.
  while (p < bits) {
    const bool literal = ReadBitsSafe(src, bytes, p, 1) != 0;
    if (literal) {
      if (p + kLiteralBits > bits || n >= kMaxOutput) break;
      dst[n++] = static_cast<std::uint8_t>(ReadBitsSafe(src, bytes, p + 1, 8));
      p += kLiteralBits;
      continue;
    }
    if (p + kMatchBits > bits) {
      ++p;  // a cut-off match: only its flag is consumed
      continue;
    }
    const std::uint32_t dist = ReadBitsSafe(src, bytes, p + 1, 12) + 1;
    const std::uint32_t len = ReadBitsSafe(src, bytes, p + 13, 6) + 3;
    p += kMatchBits;
    if (dist > n) continue;
    for (std::uint32_t k = 0; k < len; ++k) {
      if (n >= kMaxOutput) {
        count = n;
        return;
      }
      dst[n] = dst[n - dist];
      ++n;
    }
  }
  count = n;
}

}  // namespace vantrel
