#include "app/packagedata.h"

#include <vector>

#include "engine/pefile.h"

namespace vantrel {

namespace {

// Reads the license text, or returns false when it cannot be read whole. The text lies between
// licenseoffset and the trailer; an offset outside that range is damage, and is refused before
// anything is allocated.
bool ReadLicense(IPackageReader& package, std::int64_t trailerAt, const TInstallTrailer& trailer,
                 std::string& license) {
  const std::int64_t offset = trailer.licenseoffset;
  if (offset < 0 || offset > trailerAt) return false;
  const std::int64_t length = trailerAt - offset;
  if (length > 0x7FFFFFFE) return false;
  std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
  if (!ReadExactAt(package, offset, text.data(), static_cast<std::uint32_t>(length))) return false;
  license = text.data();  // up to the first zero byte
  return true;
}

}  // namespace

TPackageState ReadPackageData(IPackageReader& package, TInstallTrailer& trailer, std::string& license) {
  const std::int64_t size = package.Size();
  const ReadAtFn read = [&package](std::int64_t pos, void* buffer, std::size_t n) -> std::size_t {
    const std::int64_t got = package.ReadAt(pos, buffer, static_cast<std::uint32_t>(n));
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  };
  // A signed package has its trailer before the certificate table; a file shorter than a trailer
  // has none, and nothing is ever read before its first byte.
  std::int64_t trailerAt = 0;
  switch (LocateTrailer(size, read, trailer, trailerAt)) {
    case TTrailerSearch::Found:
      break;
    case TTrailerSearch::Unreadable:
      return TPackageState::Unreadable;
    case TTrailerSearch::NoSignature:
      return TPackageState::NoSignature;
  }
  // The archive and the license lie before the trailer, and so under a signature that covers it.
  if (trailer.stubsize < 0 || trailer.stubsize > trailer.licenseoffset || trailer.licenseoffset > trailerAt)
    return TPackageState::Damaged;
  license.clear();
  if (trailer.haslicense != 0 && !ReadLicense(package, trailerAt, trailer, license)) trailer.haslicense = 0;
  return TPackageState::Ok;
}

bool ReadArchiveHeader(IPackageReader& package, std::int64_t at, ArchiveHeader& header) {
  return at > 0 && ReadExactAt(package, at, &header, sizeof header);
}

}  // namespace vantrel
