// The package reading interfaces over LargeFile: the setup program reads its own file, and writes
// extracted files, through these.
#pragma once
#include <string>

#include "engine/packagereader.h"
#include "support/largefile.h"

namespace vantrel {

class LargeFileReader final : public IPackageReader {
 public:
  bool Open(const std::wstring& path) { return FileOpenRead(file_, path); }
  std::int64_t Size() override;
  std::int64_t ReadAt(std::int64_t position, void* buffer, std::uint32_t count) override;
  LargeFile& File() { return file_; }  // for the uninstaller copy, which reads the stub in sequence

 private:
  LargeFile file_;
};

class LargeFileSink final : public IFileSink {
 public:
  explicit LargeFileSink(LargeFile& file) : file_(file) {}
  bool Write(const void* data, std::uint32_t count) override { return FileWriteBlock(file_, data, count); }
  // The system's error code of the write that failed (ERROR_DISK_FULL, ...), 0 before any.
  unsigned long Error() const { return file_.error; }

 private:
  LargeFile& file_;
};

}  // namespace vantrel
