#include "engine/inflater.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace vantrel {

// zlib's call-back decoder: raw DEFLATE only, so no checksum code comes along (half the size of the
// general decoder in the setup program). Output goes through its 32 KiB window to the caller's buffer.
struct BlockInflater::State {
  z_stream stream{};
  std::vector<unsigned char> window;
  bool ready = false;
  ~State() {
    if (ready) inflateBackEnd(&stream);
  }
};

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
};

struct Output {
  std::uint8_t* dst;
  std::size_t room;  // bytes still free in dst
};

// The whole block is the input; asking again means the stream is cut short.
unsigned GiveInput(void* desc, z_const unsigned char** buf) {
  Input& in = *static_cast<Input*>(desc);
  *buf = const_cast<unsigned char*>(in.data);
  const auto n = static_cast<unsigned>(in.size);
  in.size = 0;
  return n;
}

// Non-zero stops the decoder: more bytes than the block may hold.
int TakeOutput(void* desc, unsigned char* buf, unsigned n) {
  Output& out = *static_cast<Output*>(desc);
  if (n > out.room) return 1;
  std::memcpy(out.dst, buf, n);
  out.dst += n;
  out.room -= n;
  return 0;
}

}  // namespace

BlockInflater::BlockInflater() : state_(new State) {}

BlockInflater::~BlockInflater() = default;

bool BlockInflater::Inflate(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t expected) {
  State& s = *state_;
  if (!s.ready) {
    s.window.resize(1u << MAX_WBITS);
    if (inflateBackInit(&s.stream, MAX_WBITS, s.window.data()) != Z_OK) return false;
    s.ready = true;
  }
  if (n == 0) return false;
  Input in{src, n};
  Output out{dst, expected};
  s.stream.next_in = Z_NULL;
  s.stream.avail_in = 0;
  const int rc = inflateBack(&s.stream, GiveInput, &in, TakeOutput, &out);
  // Complete, nothing left over behind the stream, and exactly the block's size.
  return rc == Z_STREAM_END && s.stream.avail_in == 0 && in.size == 0 && out.room == 0;
}

}  // namespace vantrel
