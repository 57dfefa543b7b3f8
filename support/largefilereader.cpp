#include "support/largefilereader.h"

namespace vantrel {

std::int64_t LargeFileReader::Size() { return file_.isOpen() ? FileSize64(file_) : -1; }

std::int64_t LargeFileReader::ReadAt(std::int64_t position, void* buffer, std::uint32_t count) {
  if (position < 0 || !FileSeek64(file_, position)) return -1;
  // ReadFile itself, not FileReadBlock: a failed read must not pass for the end of the file.
  DWORD got = 0;
  const BOOL ok = ReadFile(file_.handle, buffer, count, &got, nullptr);
  SetLastError(0);
  return ok ? static_cast<std::int64_t>(got) : -1;
}

}  // namespace vantrel
