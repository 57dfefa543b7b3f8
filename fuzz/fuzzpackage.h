// What the package-reading fuzz targets share: a sink that touches every byte it is handed, and
// the key of the seeds' password "fuzz" for an enciphered archive, derived as its header says when
// the header asks for a derivation cheap enough for many runs a second.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/archivereader.h"
#include "engine/keyderivation.h"

namespace vantrel_fuzz {

class CountingSink final : public vantrel::IFileSink {
 public:
  bool Write(const void* data, std::uint32_t count) override {
    // Touch every byte, so the sanitizer sees a sink handed memory it must not read.
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < count; ++i) sum += p[i];
    bytes += count;
    return true;
  }
  std::int64_t bytes = 0;
  std::uint32_t sum = 0;
};

// The seeds derive with 1000 iterations; a mutated count above this bound takes the plain key.
constexpr std::uint32_t kMaxFuzzIterations = 1000;

// Gives an enciphered archive the key of "fuzz"; the last derived key is kept, since mutations
// seldom touch the salt.
inline void SetFuzzKey(vantrel::TArchiveReader& archive) {
  using namespace vantrel;
  const ArchiveHeader& header = archive.Header();
  if (header.enciphered != 1) return;
  static const std::unique_ptr<TCipherContext> plain = MakeCipherContext("fuzz");
  static TKeyDerivation lastKdf;
  static std::unique_ptr<TCipherContext> derived;
  if (UsesKeyDerivation(header)) {
    const TKeyDerivation kdf = KeyDerivationOf(header);
    if (kdf.iterations > 0 && kdf.iterations <= kMaxFuzzIterations) {
      if (!derived || kdf.iterations != lastKdf.iterations ||
          std::memcmp(kdf.salt, lastKdf.salt, sizeof kdf.salt) != 0) {
        derived = MakeArchiveCipherContext("fuzz", header);
        lastKdf = kdf;
      }
      if (derived) {
        archive.SetCipherContext(std::make_unique<TCipherContext>(*derived));
        return;
      }
    }
  }
  archive.SetCipherContext(std::make_unique<TCipherContext>(*plain));
}

}  // namespace vantrel_fuzz
