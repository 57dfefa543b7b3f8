// The package file, opened once and held for the whole run. While it is open nobody can write to
// the file, rename it or delete it, so every read of the run (trailer, license, archive, the
// uninstaller copy) sees the same bytes, the ones the program was started from.
//
// Reads are positional (each names its offset; no shared file pointer), so several threads may
// read through one handle at once. Failures are results: -1, false or an OpenResult.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "support/positionalreader.h"

namespace vantrel {

class TPackageHandle final : public IPackageReader {
 public:
  enum class OpenResult {
    Ok,
    Unopenable,    // missing, unreadable, or held open for writing by someone else
    NotTheImage,   // opened, but it is not the file the running program was mapped from
  };

  TPackageHandle() = default;
  TPackageHandle(const TPackageHandle&) = delete;
  TPackageHandle& operator=(const TPackageHandle&) = delete;
  ~TPackageHandle() override;

  // The running program's own file, checked against the image the system mapped: a file put in
  // its place after the start is refused, whatever its name or contents.
  OpenResult OpenRunningImage();
  // Any package by path, for tools and tests; the same sharing, no identity check.
  bool Open(const std::wstring& path);
  void Close();

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  const std::wstring& Path() const { return path_; }  // as opened; for messages and logs only
  HANDLE Handle() const { return handle_; }

  // IPackageReader. Size is taken once at open: with writing denied it cannot change.
  std::int64_t Size() override { return size_; }
  std::int64_t ReadAt(std::int64_t position, void* buffer, std::uint32_t count) override;

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::int64_t size_ = -1;
  std::wstring path_;
};

// True when `file` is the file that the image loaded at `module` was mapped from. Compares the
// files behind the two mappings in the kernel, not their names.
bool IsImageFile(HMODULE module, HANDLE file);

}  // namespace vantrel
