// Input: two bytes of expected size (little-endian, 0 meaning 65536), then a DEFLATE block's stream.
// The block decoder must accept exactly what zlib's general decoder finds to be a complete stream of
// exactly that size with nothing behind it, and must never write past the expected size.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/inflater.h"

namespace {

// The reference: the general decoder, with one byte of room more than expected.
bool Reference(const std::uint8_t* src, std::size_t n, std::vector<std::uint8_t>& out, std::size_t expected) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
  out.assign(expected + 1, 0);
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == expected;
  inflateEnd(&z);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t expected = data[0] | static_cast<std::size_t>(data[1]) << 8;
  if (expected == 0) expected = 65536;
  const std::uint8_t* stream = data + 2;
  const std::size_t n = size - 2;
  static vantrel::BlockInflater inflater;  // reused, as the readers do
  // Exactly the expected room, so the sanitizer sees any write beyond it.
  std::vector<std::uint8_t> out(expected);
  const bool ok = inflater.Inflate(stream, n, out.data(), expected);
  std::vector<std::uint8_t> want;
  if (ok != Reference(stream, n, want, expected)) std::abort();
  if (ok && std::memcmp(out.data(), want.data(), expected) != 0) std::abort();
  return 0;
}
