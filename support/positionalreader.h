// Read access to a package by position, as the setup program's reading code sees it. The reading
// code runs unchanged on the package file (Windows) and on memory (host tests and fuzzing).
// Portable: nothing here needs Windows.
#pragma once
#include <cstdint>

namespace vantrel {

class IPackageReader {
 public:
  virtual ~IPackageReader() = default;
  // Length of the package in bytes; -1 when it cannot be told.
  virtual std::int64_t Size() = 0;
  // Reads up to count bytes at position: the number read (fewer only at the end of the package),
  // or -1 when the position cannot be reached or the read fails.
  virtual std::int64_t ReadAt(std::int64_t position, void* buffer, std::uint32_t count) = 0;
};

}  // namespace vantrel
