// Decoder of one solid group's LZMA stream (coding 3), fed block by block: each block's bytes
// continue the stream, and the caller asks for the bytes the block decodes to (at most 64 KiB).
// LZMA decoding is the LZMA SDK's decoder as Debian installs it (lzma-dev).
//
// The dictionary is allocated once per stream, by Start, and is never larger than the stream's
// content or kMaxSolidDictionary (larger properties are refused), so a hostile package cannot
// make the decoder allocate more. Damaged data gives a failed Decode, never a read or write
// outside the buffers. One object per thread; nothing is shared.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/archive.h"

namespace vantrel {

class TLzmaStream {
 public:
  TLzmaStream();
  ~TLzmaStream();
  TLzmaStream(const TLzmaStream&) = delete;
  TLzmaStream& operator=(const TLzmaStream&) = delete;

  // Begins a stream with these properties that decodes to `content` bytes in all. False when the
  // properties are invalid, name a dictionary beyond kMaxSolidDictionary, or memory is short.
  bool Start(const std::uint8_t (&props)[kLzmaPropsSize], std::uint64_t content);
  // Decodes from the n bytes at in until `want` bytes are in out or the input is used up (bytes
  // the decoder needs for its next step are kept inside it). consumed: input bytes taken. Returns
  // the bytes produced, or -1 for damaged data, a call before Start, or more than the content.
  std::int64_t Decode(const std::uint8_t* in, std::size_t n, std::size_t& consumed, std::uint8_t* out, std::size_t want);
  // Releases the dictionary.
  void Stop();

  std::size_t DictionaryBytes() const { return dictionarySize_; }

 private:
  struct State;
  State* state_;
  std::size_t dictionarySize_ = 0;
};

// Decodes a whole stream of `size` content bytes held in memory; false for invalid properties,
// short memory, damaged data or a stream that ends early.
bool DecodeLzmaBuffer(const std::uint8_t (&props)[kLzmaPropsSize], const std::uint8_t* in, std::size_t n,
                      std::uint8_t* out, std::size_t size);

}  // namespace vantrel
