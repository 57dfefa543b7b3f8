/*
 * In-memory forms of the package reader and the file sink: reads are bounds-checked copies from a
 * borrowed buffer, and writes append to a vector.
 */
#include "engine/packagereader.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

bool ReadExactAt(IPackageReader& package, std::int64_t position, void* buffer, std::uint32_t count) {
  return package.ReadAt(position, buffer, count) == static_cast<std::int64_t>(count);
}

std::int64_t MemoryPackageReader::ReadAt(std::int64_t position, void* buffer, std::uint32_t count) {
  if (position < 0) return -1;
  const std::uint64_t at = static_cast<std::uint64_t>(position);
  // Reading at or past the end gives 0, and a read crossing it is cut short: 20 bytes at 90 of 100
  // give 10.
  if (at >= size_) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(count, size_ - at);
  if (n > 0) std::memcpy(buffer, data_ + at, static_cast<std::size_t>(n));
  return static_cast<std::int64_t>(n);
}

bool MemoryFileSink::Write(const void* data, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + count);
  return true;
}

}  // namespace vantrel
