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
#include "fuzz/fuzzpackage.h"
#include "engine/extractpath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  MemoryPackageReader package(data, size);
  TInstallTrailer trailer;
  std::string license;
  if (ReadPackageData(package, trailer, license) != TPackageState::Ok) return 0;
  if (license.size() + kTrailerSize > size) std::abort();

  TArchiveReader archive;
  if (!archive.ReadDirectory(package, trailer.stubsize, trailer.licenseoffset)) return 0;
  vantrel_fuzz::SetFuzzKey(archive);
  for (int i = 0; i < archive.EntryCount(); ++i) {
    const FileEntry& entry = archive.Entry(i);
    SafeEntryFileName(entry.name.get());
    SafeRelativeFolder(entry.relfolder.get());
    vantrel_fuzz::CountingSink sink;
    const TExtractResult result = archive.ExtractFile(i, sink);
    if (result == TExtractResult::Extracted && sink.bytes != entry.size) std::abort();
    if (sink.bytes > entry.size) std::abort();
  }
  return 0;
}
