/*
 * Path-based front ends: each opens the file with a LargeFileReader and passes it to the
 * reader-based ReadPackageData or ReadArchiveHeader, so a file that cannot be opened yields
 * Unreadable or false.
 */
#include "app/packagedata.h"
#include "support/largefilereader.h"

namespace vantrel {

TPackageState ReadPackageData(const std::wstring& path, TInstallTrailer& trailer, std::string& license) {
  LargeFileReader package;
  if (!package.Open(path)) return TPackageState::Unreadable;
  return ReadPackageData(package, trailer, license);
}

bool ReadArchiveHeader(const std::wstring& path, std::int64_t at, ArchiveHeader& header) {
  LargeFileReader package;
  return package.Open(path) && ReadArchiveHeader(package, at, header);
}

}  // namespace vantrel
