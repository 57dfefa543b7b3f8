// Read access to a package (IPackageReader, shared with the support layer) and write access to an
// extracted file, as the setup program's reading code sees them, with their in-memory forms for host
// tests and fuzzing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/positionalreader.h"

namespace vantrel {

// True when exactly count bytes arrived.
bool ReadExactAt(IPackageReader& package, std::int64_t position, void* buffer, std::uint32_t count);

// A package held in memory; the bytes are not copied and must outlive the reader.
class MemoryPackageReader final : public IPackageReader {
 public:
  MemoryPackageReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
  std::int64_t ReadAt(std::int64_t position, void* buffer, std::uint32_t count) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Where extracted bytes go.
class IFileSink {
 public:
  virtual ~IFileSink() = default;
  virtual bool Write(const void* data, std::uint32_t count) = 0;  // false: not written whole
};

class MemoryFileSink final : public IFileSink {
 public:
  bool Write(const void* data, std::uint32_t count) override;
  std::vector<std::uint8_t> bytes;
};

}  // namespace vantrel
