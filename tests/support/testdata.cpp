/*
 * Implements the test data helpers with the standard library, zlib and the process id call. The
 * random and patterned blocks depend only on their seed or line, so a failing input can be
 * reproduced. The file helpers read and write whole files in binary mode, and RawDeflate
 * compresses in a single deflate call into a buffer sized by deflateBound.
 */
#include "tests/support/testdata.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vantrel_test {

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

Bytes PatternText(std::size_t n, const std::string& line) {
  Bytes v;
  v.reserve(n);
  for (std::size_t i = 0; v.size() < n; ++i)
    v.push_back(static_cast<std::uint8_t>(line[(i * 7 + i / line.size()) % line.size()]));
  return v;
}

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& p, const Bytes& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes MinimalPe() {
  Bytes pe(512, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x80;
  // The signature goes at 0x80, the offset stored at 0x3C; every other byte, the machine field
  // included, stays zero.
  std::memcpy(pe.data() + 0x80, "PE\0\0", 4);
  return pe;
}

Bytes RawDeflate(const Bytes& in) {
  z_stream z{};
  // Negative window bits ask zlib for raw DEFLATE with no header or checksum; memLevel 9 is its
  // largest.
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound leaves room for one Z_FINISH call to end the stream, so the unused tail given by
  // avail_out is cut off afterwards.
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish the stream");
  return out;
}

std::string TempName(const std::string& stem) {
#ifdef _WIN32
  return stem + "-" + std::to_string(_getpid());
#else
  return stem + "-" + std::to_string(getpid());
#endif
}

}  // namespace vantrel_test
