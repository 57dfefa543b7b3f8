// Encoder for the archive's LZ token format (see tsmufflz.h): one block of at most 65536 bytes at a
// time, references only inside the block, distances 1..4096, lengths 3..66.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {

enum class LzLevel {
  Greedy,  // the longest match found at each position, taken at once: a reference for the others
  Fast,    // short match search with one step of lazy evaluation
  Best,    // longest matches from a binary-tree search, then the parse with the fewest bits
};

class LzEncoder {
 public:
  static constexpr std::uint32_t kMaxInput = 65536;

  // searchDepth: candidates looked at per position; 0 takes the level's own.
  explicit LzEncoder(LzLevel level, std::uint32_t searchDepth = 0);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Codes n (at most kMaxInput) bytes; returns the bit length of the stream. data() then holds the
  // stream padded with zero bits to whole 8-byte units (size() bytes). Valid until the next call.
  std::uint32_t Encode(const std::uint8_t* in, std::uint32_t n);
  const std::uint8_t* data() const { return out_.data(); }
  std::uint32_t size() const { return outBytes_; }

 private:
  struct Tables;
  std::uint32_t EncodeGreedy(const std::uint8_t* in, std::uint32_t n, bool lazy);
  std::uint32_t EncodeOptimal(const std::uint8_t* in, std::uint32_t n);

  LzLevel level_;
  std::uint32_t depth_;
  std::unique_ptr<Tables> t_;
  std::vector<std::uint8_t> out_;
  std::uint32_t outBytes_ = 0;
};

}  // namespace vantrel
