// 64-bit file access through a small record. Failures are results, never exceptions.
// Uses GetFileSizeEx and SetFilePointerEx where the system has them, else the 32-bit calls.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/archive.h"  // RoundBitsToBlockBytes

namespace vantrel {

struct LargeFile {
  enum class Mode { Closed, Read, ReadWrite };
  HANDLE handle = INVALID_HANDLE_VALUE;
  Mode mode = Mode::Closed;
  int recordSize = 1;
  std::string name;  // at most 259 characters
  // The system's code of the last open or write that failed (ERROR_DISK_FULL, ...): the operations
  // leave no error pending, so the reason is kept here.
  DWORD error = 0;

  LargeFile() = default;
  LargeFile(const LargeFile&) = delete;
  LargeFile& operator=(const LargeFile&) = delete;
  ~LargeFile();  // closes quietly: a record never leaks its handle
  bool isOpen() const { return mode != Mode::Closed; }
};

bool FileOpenRead(LargeFile& f, const std::string& path);
// The same through the wide API, for paths the ANSI code page cannot spell (the program's own file).
bool FileOpenRead(LargeFile& f, const std::wstring& path);
bool FileCreateWrite(LargeFile& f, const std::string& path);
std::int64_t FileSize64(LargeFile& f);
std::int64_t FilePos64(LargeFile& f);
bool FileSeek64(LargeFile& f, std::int64_t position);
std::uint32_t FileReadBlock(LargeFile& f, void* buffer, std::uint32_t& count);
std::uint32_t FileReadBlockAt(LargeFile& f, void* buffer, std::uint32_t& count, std::int64_t position);
bool FileWriteBlock(LargeFile& f, const void* buffer, std::uint32_t count);
void FileCloseQuiet(LargeFile& f);

// Resolves the 64-bit entry points once per process; later calls do nothing.
void LargeFileStartup();

// For tests: pretend the 64-bit entry points are absent (true) or use what the system has (false).
void LargeFileForceFallback(bool fallback);

}  // namespace vantrel
