#include "app/packagedata.h"

#include <vector>

#include "support/largefile.h"

namespace vantrel {

namespace {

// Reads the license text, or returns false when it cannot be read whole.
bool ReadLicense(LargeFile& package, std::int64_t size, const TInstallTrailer& trailer, std::string& license) {
  const std::int64_t length = size - static_cast<std::int64_t>(kTrailerSize) - trailer.licenseoffset;
  if (length < 0 || length > 0x7FFFFFFE) return false;
  std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
  std::uint32_t count = static_cast<std::uint32_t>(length);
  if (FileReadBlockAt(package, text.data(), count, trailer.licenseoffset) != static_cast<std::uint32_t>(length))
    return false;
  text[static_cast<std::size_t>(length)] = '\0';
  license = text.data();  // up to the first zero byte
  return true;
}

}  // namespace

TPackageState ReadPackageData(const std::string& path, TInstallTrailer& trailer, std::string& license) {
  LargeFile package;
  if (!FileOpenRead(package, path)) return TPackageState::Unreadable;
  const std::int64_t size = FileSize64(package);
  std::uint32_t count = kTrailerSize;
  // A file shorter than a trailer has none; never read before its first byte.
  if (size < static_cast<std::int64_t>(kTrailerSize) ||
      FileReadBlockAt(package, &trailer, count, size - static_cast<std::int64_t>(kTrailerSize)) != kTrailerSize)
    return TPackageState::Unreadable;
  if (!CheckSignature(trailer)) return TPackageState::NoSignature;
  license.clear();
  if (trailer.haslicense != 0 && !ReadLicense(package, size, trailer, license)) trailer.haslicense = 0;
  return TPackageState::Ok;
}

}  // namespace vantrel
