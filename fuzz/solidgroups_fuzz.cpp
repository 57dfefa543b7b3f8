// Input: a whole solid LZMA package (the seeds: several groups, pieces over two blocks, enciphered
// with password "fuzz", its key derived as the header says). The setup program's reading must end in a result for every file whatever
// the damage, also when files are asked for out of order (the group decoded up to each) and from two
// thread states at once; never a crash, a hang, a read or write outside a buffer, or a dictionary
// larger than the bound. A file reported extracted has exactly its entry's length.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/packagedata.h"
#include "engine/archivereader.h"
#include "fuzz/fuzzpackage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  MemoryPackageReader package(data, size);
  TInstallTrailer trailer;
  std::string license;
  if (ReadPackageData(package, trailer, license) != TPackageState::Ok) return 0;
  TArchiveReader archive;
  if (!archive.ReadDirectory(package, trailer.stubsize, trailer.licenseoffset)) return 0;
  if (archive.LargestDictionary() > kMaxSolidDictionary) std::abort();
  vantrel_fuzz::SetFuzzKey(archive);
  const int n = archive.EntryCount();
  if (n == 0) return 0;
  // The order comes from the input's first byte: forwards, backwards or strided, two states.
  const unsigned order = size > 0 ? data[0] : 0;
  const auto a = archive.MakeState();
  const auto b = archive.MakeState();
  for (int k = 0; k < n; ++k) {
    const int i = order % 3 == 0 ? k : order % 3 == 1 ? n - 1 - k : (k * 7 + static_cast<int>(order)) % n;
    const FileEntry& entry = archive.Entry(i);
    vantrel_fuzz::CountingSink sink;
    const TExtractResult result = archive.ExtractFile(i, sink, {}, (k + order) % 2 ? *a : *b);
    if (result == TExtractResult::Extracted && sink.bytes != entry.size) std::abort();
    if (sink.bytes > entry.size) std::abort();
  }
  return 0;
}
