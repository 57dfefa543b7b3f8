#include "engine/inflater.h"

#include <zlib.h>

namespace vantrel {

struct BlockInflater::State {
  z_stream stream{};
  bool ready = false;
  ~State() {
    if (ready) inflateEnd(&stream);
  }
};

BlockInflater::BlockInflater() : state_(new State) {}

BlockInflater::~BlockInflater() = default;

bool BlockInflater::Inflate(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t expected) {
  z_stream& z = state_->stream;
  // One set-up for all blocks: later blocks only reset the state, which keeps the window's memory.
  if (!state_->ready) {
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    state_->ready = true;
  } else if (inflateReset(&z) != Z_OK) {
    return false;
  }
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = dst;
  z.avail_out = static_cast<uInt>(expected);
  // With all input and all room given at once, Z_STREAM_END is the only result of a sound block;
  // a stream needing more room than `expected` stops with Z_BUF_ERROR.
  const int rc = inflate(&z, Z_FINISH);
  return rc == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
}

}  // namespace vantrel
