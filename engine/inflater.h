// Decoder of DEFLATE-coded blocks (coding 2): one raw DEFLATE stream (RFC 1951) per block, no zlib
// or gzip wrapper, independent of every other block. Portable; zlib's inflate does the decoding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantrel {

class BlockInflater {
 public:
  BlockInflater();
  ~BlockInflater();
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;

  // Decodes the n bytes at src into dst, which holds at least `expected` bytes. True only when the
  // stream is complete, ends with the last of the n bytes (nothing trails it) and yields exactly
  // `expected` bytes; anything else is damage. Never writes more than `expected` bytes to dst.
  bool Inflate(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t expected);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantrel
