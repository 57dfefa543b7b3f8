#include "support/largefilereader.h"

namespace vantrel {

std::int64_t LargeFileReader::Size() { return file_.isOpen() ? FileSize64(file_) : -1; }

std::int64_t LargeFileReader::ReadAt(std::int64_t position, void* buffer, std::uint32_t count) {
  if (position < 0 || !file_.isOpen()) return -1;
  // A positional read (the offset travels with the call), so threads extracting solid groups
  // share the handle without a seek of one landing between the seek and read of another.
  // ReadFile itself, not FileReadBlock: a failed read must not pass for the end of the file.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(position));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(position) >> 32);
  DWORD got = 0;
  const BOOL ok = ReadFile(file_.handle, buffer, count, &got, &at);
  const bool end = !ok && GetLastError() == ERROR_HANDLE_EOF;
  SetLastError(0);
  if (end) return 0;
  return ok ? static_cast<std::int64_t>(got) : -1;
}

}  // namespace vantrel
