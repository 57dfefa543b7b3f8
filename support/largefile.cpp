/*
 * Gives file sizes and positions in 64 bits through LargeFile records. GetFileSizeEx and
 * SetFilePointerEx are found in kernel32 once per process, with the 32-bit calls used where they
 * are missing. Every operation gets the entry points through Current, which runs the one-time
 * startup itself, so callers need not call LargeFileStartup first. Each operation returns failure
 * as a value and clears the thread's last error. A failed open or write leaves its code in the
 * record's error field.
 */
#include "support/largefile.h"

#include "support/winlock.h"

#include "support/widetext.h"

namespace vantrel {

namespace {

using GetFileSizeExFn = BOOL(WINAPI*)(HANDLE, PLARGE_INTEGER);
using SetFilePointerExFn = BOOL(WINAPI*)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);

// Each pointer is tested on its own; a null one means its 32-bit counterpart is used.
struct EntryPoints {
  GetFileSizeExFn getFileSizeEx = nullptr;
  SetFilePointerExFn setFilePointerEx = nullptr;
};

INIT_ONCE g_init = INIT_ONCE_STATIC_INIT;
EntryPoints g_resolved;
bool g_forceFallback = false;

EntryPoints Current() {
  LargeFileStartup();
  // The test switch hides the resolved pointers without forgetting them, so turning it off
  // restores them.
  return g_forceFallback ? EntryPoints{} : g_resolved;
}

// Every operation leaves no error pending for a later one.
template <typename T>
T Cleared(T result) {
  SetLastError(0);
  return result;
}

bool Adopt(LargeFile& f, HANDLE h, LargeFile::Mode mode) {
  if (h == INVALID_HANDLE_VALUE) {
    // The code is copied before Cleared resets the last error, which would otherwise lose it.
    f.error = GetLastError();
    return Cleared(false);
  }
  f.handle = h;
  f.mode = mode;
  return Cleared(true);
}

bool Open(LargeFile& f, const std::string& path, DWORD access, DWORD disposition, LargeFile::Mode mode) {
  // Opening a record that is already open closes its old handle first.
  FileCloseQuiet(f);
  f.name = path.substr(0, 259);
  return Adopt(f, CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr), mode);
}

}  // namespace

LargeFile::~LargeFile() { FileCloseQuiet(*this); }

void LargeFileStartup() {
  // Once per process, whichever thread comes first; later calls do nothing.
  auto resolve = [] {
    // kernel32 is always mapped from the system folder; the handle is kept for the process's life.
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    // If kernel32 does not load, both pointers stay null and every call takes the 32-bit path.
    if (!kernel) return true;
    g_resolved.getFileSizeEx = reinterpret_cast<GetFileSizeExFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetFileSizeEx")));
    g_resolved.setFilePointerEx = reinterpret_cast<SetFilePointerExFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetFilePointerEx")));
    return true;
  };
  RunOnce(g_init, resolve);
}

void LargeFileForceFallback(bool fallback) { g_forceFallback = fallback; }

bool FileOpenRead(LargeFile& f, const std::string& path) {
  return Open(f, path, GENERIC_READ, OPEN_EXISTING, LargeFile::Mode::Read);
}

bool FileOpenRead(LargeFile& f, const std::wstring& path) {
  FileCloseQuiet(f);
  f.name = FromWide(path.c_str()).substr(0, 259);
  return Adopt(f, CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr), LargeFile::Mode::Read);
}

bool FileCreateWrite(LargeFile& f, const std::string& path) {
  return Open(f, path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, LargeFile::Mode::ReadWrite);
}

std::int64_t FileSize64(LargeFile& f) {
  if (!f.isOpen()) return Cleared<std::int64_t>(0);
  const EntryPoints ep = Current();
  if (ep.getFileSizeEx) {
    LARGE_INTEGER size;
    if (!ep.getFileSizeEx(f.handle, &size)) return Cleared<std::int64_t>(0);
    return Cleared<std::int64_t>(size.QuadPart);
  }
  // Only the low 32 bits are asked for. A failure reads as size 0, the same as an empty file.
  const DWORD low = GetFileSize(f.handle, nullptr);
  if (low == INVALID_FILE_SIZE) return Cleared<std::int64_t>(0);
  return Cleared<std::int64_t>(static_cast<std::int32_t>(low));
}

std::int64_t FilePos64(LargeFile& f) {
  // -1 means no position: a closed file or a failed call.
  if (!f.isOpen()) return Cleared<std::int64_t>(-1);
  const EntryPoints ep = Current();
  if (ep.setFilePointerEx) {
    LARGE_INTEGER zero, pos;
    zero.QuadPart = 0;
    if (!ep.setFilePointerEx(f.handle, zero, &pos, FILE_CURRENT)) return Cleared<std::int64_t>(-1);
    return Cleared<std::int64_t>(pos.QuadPart);
  }
  const DWORD low = SetFilePointer(f.handle, 0, nullptr, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER) return Cleared<std::int64_t>(-1);
  return Cleared<std::int64_t>(static_cast<std::int32_t>(low));
}

bool FileSeek64(LargeFile& f, std::int64_t position) {
  if (!f.isOpen()) return Cleared(false);
  const EntryPoints ep = Current();
  if (ep.setFilePointerEx) {
    LARGE_INTEGER pos;
    pos.QuadPart = position;
    return Cleared(ep.setFilePointerEx(f.handle, pos, nullptr, FILE_BEGIN) != 0);
  }
  // Without the 64-bit call only the low half of the position is used.
  const DWORD r = SetFilePointer(f.handle, static_cast<LONG>(static_cast<std::uint32_t>(position)), nullptr,
                                 FILE_BEGIN);
  return Cleared(r != INVALID_SET_FILE_POINTER);
}

std::uint32_t FileReadBlock(LargeFile& f, void* buffer, std::uint32_t& count) {
  DWORD got = 0;
  // count is both input and output. It is set to the bytes read, or 0 on failure, so a failed read
  // and the end of the file both give 0.
  if (!f.isOpen() || !ReadFile(f.handle, buffer, count, &got, nullptr)) {
    count = 0;
    return Cleared<std::uint32_t>(0);
  }
  count = got;
  return Cleared<std::uint32_t>(got);
}

std::uint32_t FileReadBlockAt(LargeFile& f, void* buffer, std::uint32_t& count, std::int64_t position) {
  FileSeek64(f, position);
  return FileReadBlock(f, buffer, count);
}

bool FileWriteBlock(LargeFile& f, const void* buffer, std::uint32_t count) {
  // A record that is closed or open only for reading refuses the write without setting error.
  if (f.mode != LargeFile::Mode::ReadWrite) return Cleared(false);
  DWORD written = 0;
  const BOOL ok = WriteFile(f.handle, buffer, count, &written, nullptr);
  if (!ok || written != count) f.error = ok ? ERROR_DISK_FULL : GetLastError();  // a short write: no room left
  return Cleared(ok && written == count);
}

void FileCloseQuiet(LargeFile& f) {
  // Calling this again on a closed record only resets its fields.
  if (f.handle != INVALID_HANDLE_VALUE) CloseHandle(f.handle);
  f.handle = INVALID_HANDLE_VALUE;
  f.mode = LargeFile::Mode::Closed;
  SetLastError(0);
}

}  // namespace vantrel
