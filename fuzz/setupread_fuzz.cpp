// Input: a whole package. The setup program's own reading (trailer, license text, archive header,
// directory, every file's blocks through the cipher and the decoders) must end in a result, never in
// a crash, a hang, a read outside the input or an allocation the input's size does not bound; a file
// reported as extracted has exactly its entry's length. Enciphered packages are read with the key of
// password "fuzz", the seeds' password.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/packagedata.h"
#include "engine/archivereader.h"
#include "engine/extractpath.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  static const std::unique_ptr<TCipherContext> key = MakeCipherContext("fuzz");
  MemoryPackageReader package(data, size);
  TInstallTrailer trailer;
  std::string license;
  if (ReadPackageData(package, trailer, license) != TPackageState::Ok) return 0;
  if (license.size() + kTrailerSize > size) std::abort();

  TArchiveReader archive;
  if (!archive.ReadDirectory(package, trailer.stubsize, trailer.licenseoffset)) return 0;
  if (archive.Header().enciphered == 1) archive.SetCipherContext(std::make_unique<TCipherContext>(*key));
  for (int i = 0; i < archive.EntryCount(); ++i) {
    const FileEntry& entry = archive.Entry(i);
    SafeEntryFileName(entry.name.get());
    SafeRelativeFolder(entry.relfolder.get());
    CountingSink sink;
    const TExtractResult result = archive.ExtractFile(i, sink);
    if (result == TExtractResult::Extracted && sink.bytes != entry.size) std::abort();
    if (sink.bytes > entry.size) std::abort();
  }
  return 0;
}
