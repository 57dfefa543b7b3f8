/*
 * Wraps the LZMA SDK's decoder so that one stream can be decoded in pieces. Start parses the
 * properties, sizes the dictionary and records how many content bytes remain. Each Decode decodes
 * into the dictionary and copies the new bytes out, so the dictionary serves as both history and
 * staging. Stop or the destructor frees it, and DecodeLzmaBuffer drives one stream over a whole
 * buffer.
 */
#include "engine/lzmastream.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include "LzmaDec.h"
}

namespace vantrel {

namespace {

void* Alloc(void*, size_t size) { return std::malloc(size); }
void Free(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {Alloc, Free};

}  // namespace

struct TLzmaStream::State {
  CLzmaDec dec;
  bool started = false;
  std::uint64_t left = 0;  // content bytes the stream has still to give
};

// calloc leaves every field zero and the SDK's construct call marks dictionary and probabilities
// absent, so Stop works even if Start never ran; a failed calloc leaves state_ null and every
// later call fails.
TLzmaStream::TLzmaStream() : state_(static_cast<State*>(std::calloc(1, sizeof(State)))) {
  if (state_) LzmaDec_Construct(&state_->dec);
}

TLzmaStream::~TLzmaStream() {
  Stop();
  std::free(state_);
}

void TLzmaStream::Stop() {
  if (!state_) return;
  LzmaDec_FreeProbs(&state_->dec, &g_alloc);
  std::free(state_->dec.dic);
  state_->dec.dic = nullptr;
  state_->started = false;
  dictionarySize_ = 0;
}

bool TLzmaStream::Start(const std::uint8_t (&props)[kLzmaPropsSize], std::uint64_t content) {
  if (!state_) return false;
  Stop();
  CLzmaProps parsed;
  if (LzmaProps_Decode(&parsed, props, kLzmaPropsSize) != SZ_OK || parsed.dicSize > kMaxSolidDictionary) return false;
  // The stream never reaches back further than its own content, so a smaller buffer does; it
  // then never wraps, as no more than the content is decoded into it.
  std::uint64_t size = parsed.dicSize < content ? parsed.dicSize : content;
  // An empty stream would otherwise ask malloc for zero bytes, which may return null and read as a
  // failure.
  if (size == 0) size = 1;
  CLzmaDec& dec = state_->dec;
  if (LzmaDec_AllocateProbs(&dec, props, kLzmaPropsSize, &g_alloc) != SZ_OK) return false;
  dec.dic = static_cast<Byte*>(std::malloc(static_cast<std::size_t>(size)));
  if (!dec.dic) {
    Stop();
    return false;
  }
  dec.dicBufSize = static_cast<SizeT>(size);
  LzmaDec_Init(&dec);
  dictionarySize_ = static_cast<std::size_t>(size);
  state_->left = content;
  state_->started = true;
  return true;
}

std::int64_t TLzmaStream::Decode(const std::uint8_t* in, std::size_t n, std::size_t& consumed, std::uint8_t* out,
                                 std::size_t want) {
  consumed = 0;
  if (!state_ || !state_->started || want > state_->left) return -1;
  CLzmaDec& dec = state_->dec;
  std::size_t produced = 0;
  while (produced < want) {
    // A full buffer is reused from its start; the decoder reaches back into the same buffer for
    // older bytes.
    if (dec.dicPos == dec.dicBufSize) dec.dicPos = 0;
    const SizeT start = dec.dicPos;
    const SizeT room = dec.dicBufSize - start;
    // Each pass stops at the buffer's end or at what is still wanted. Example: a 4096-byte buffer
    // at 4000 with 500 bytes wanted gives limit 4096, so 96 bytes; the next pass wraps to 0.
    const SizeT limit = start + (want - produced < room ? want - produced : room);
    SizeT taken = n - consumed;
    ELzmaStatus status;
    if (LzmaDec_DecodeToDic(&dec, limit, in + consumed, &taken, LZMA_FINISH_ANY, &status) != SZ_OK) return -1;
    consumed += taken;
    const SizeT got = dec.dicPos - start;
    std::memcpy(out + produced, dec.dic + start, got);
    produced += got;
    // A pass that made progress repeats, so fewer than want bytes come back only when input runs
    // out.
    if (got == 0 && taken == 0) break;  // the input is used up
  }
  state_->left -= produced;
  return static_cast<std::int64_t>(produced);
}

bool DecodeLzmaBuffer(const std::uint8_t (&props)[kLzmaPropsSize], const std::uint8_t* in, std::size_t n,
                      std::uint8_t* out, std::size_t size) {
  if (size == 0) return true;
  TLzmaStream lzma;
  if (!lzma.Start(props, size)) return false;
  std::size_t pos = 0, done = 0;
  while (done < size) {
    // Steps of a block's size, the most the stream is asked for elsewhere.
    const std::size_t want = size - done < kMaxBlockBytes ? size - done : kMaxBlockBytes;
    std::size_t consumed = 0;
    const std::int64_t got = lzma.Decode(in + pos, n - pos, consumed, out + done, want);
    // A stream that ends before size bytes yields 0 here and fails the whole decode.
    if (got <= 0) return false;
    pos += consumed;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace vantrel
