// Input: a whole package. Reading the directory and decoding every file must end in results or a
// PackError, never in a crash, a hang or a read outside the input.
#include <cstdint>
#include <vector>

#include "tools/pack/packlib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::pack;
  auto src = MemorySource(std::vector<std::uint8_t>(data, data + size));
  try {
    const PackageInfo info = ReadPackage(*src);
    std::uint64_t total = 0;
    DecodeFiles(*src, info, "fuzz", [&total](std::size_t, const std::uint8_t*, std::size_t n) { total += n; });
  } catch (const PackError&) {
  }
  return 0;
}
