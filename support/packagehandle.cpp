#include "support/packagehandle.h"

#include <winternl.h>

namespace vantrel {

namespace {

// ntdll's read at an offset. ReadFile with an OVERLAPPED offset also queues a completion, which
// under Wine is one more call to its server per read: a small file costs two reads. Looked up by
// name since the import libraries lack it; without it ReadFile does the same.
using NtReadFileFn = LONG(WINAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                   PLARGE_INTEGER, PULONG);
constexpr LONG kStatusEndOfFile = static_cast<LONG>(0xC0000011);

NtReadFileFn NtReadFileEntry() {
  static const NtReadFileFn entry = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<NtReadFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtReadFile")))
                 : nullptr;
  }();
  return entry;
}

// ntdll's comparison of the files behind two mapped views (STATUS_SUCCESS when they are one file).
// Present since Windows XP and in Wine; looked up by name since the import libraries lack it.
using AreMappedFilesTheSameFn = LONG(WINAPI*)(PVOID, PVOID);

std::wstring ModulePath() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  return path;
}

}  // namespace

bool IsImageFile(HMODULE module, HANDLE file) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto same = ntdll ? reinterpret_cast<AreMappedFilesTheSameFn>(
                                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtAreMappedFilesTheSame")))
                          : nullptr;
  if (!same || !module) return false;  // cannot be told: never taken for the same file
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return false;
  // One page is enough to name the file; the package may be far larger than the address space.
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1);
  const bool result = view && same(module, view) == 0;
  if (view) UnmapViewOfFile(view);
  CloseHandle(mapping);
  return result;
}

TPackageHandle::~TPackageHandle() { Close(); }

void TPackageHandle::Close() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  size_ = -1;
}

bool TPackageHandle::Open(const std::wstring& path) {
  Close();
  path_ = path;
  if (path.empty()) return false;
  // Read sharing only: no one may write, rename or delete the package while the run holds it.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return false;
  }
  handle_ = h;
  size_ = size.QuadPart;
  return true;
}

TPackageHandle::OpenResult TPackageHandle::OpenRunningImage() {
  if (!Open(ModulePath())) return OpenResult::Unopenable;
  if (IsImageFile(GetModuleHandleW(nullptr), handle_)) return OpenResult::Ok;
  Close();
  return OpenResult::NotTheImage;
}

std::int64_t TPackageHandle::ReadAt(std::int64_t position, void* buffer, std::uint32_t count) {
  if (handle_ == INVALID_HANDLE_VALUE || position < 0) return -1;
  if (position >= size_ || count == 0) return 0;
  // The offset travels with the call: no file pointer is shared between readers.
  if (const NtReadFileFn read = NtReadFileEntry()) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER offset;
    offset.QuadPart = position;
    const LONG status = read(handle_, nullptr, nullptr, nullptr, &io, buffer, count, &offset, nullptr);
    if (status == kStatusEndOfFile) return 0;
    return status >= 0 ? static_cast<std::int64_t>(io.Information) : -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(position) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(position) >> 32);
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, count, &got, &at)) {
    const DWORD error = GetLastError();
    SetLastError(0);
    return error == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return static_cast<std::int64_t>(got);
}

}  // namespace vantrel
