/*
 * Tests the LargeFile helpers: 64-bit size, seek and position on a sparse 5 GiB file, and a forced
 * fallback mode in which positions lose their upper 32 bits. It also covers reads clamped at end
 * of file, calls on a record that is not open or is open only for reading, and creation that
 * truncates but needs an existing folder. FallbackGuard switches the fallback on for one test's
 * scope and off again on exit, so later tests use the normal path.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/largefile.h"

using namespace vantrel;

namespace {

// GetTempPathA returns the directory with a trailing backslash, so the name is appended directly.
std::string TempPath(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + name;
}

// A failed ASSERT here only leaves this helper. The calling test carries on and fails later on the
// content it reads.
void WriteBytes(const std::string& path, const std::string& bytes) {
  LargeFile f;
  ASSERT_TRUE(FileCreateWrite(f, path));
  ASSERT_TRUE(FileWriteBlock(f, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

// A sparse file of the given size whose last bytes are "END!".
std::string MakeSparse(const char* name, std::int64_t size) {
  const std::string path = TempPath(name);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD ret = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret, nullptr);
  LARGE_INTEGER pos;
  pos.QuadPart = size - 4;
  SetFilePointerEx(h, pos, nullptr, FILE_BEGIN);
  DWORD written = 0;
  WriteFile(h, "END!", 4, &written, nullptr);
  CloseHandle(h);
  return path;
}

class FallbackGuard {
 public:
  explicit FallbackGuard(bool on) { LargeFileForceFallback(on); }
  ~FallbackGuard() { LargeFileForceFallback(false); }
};

}  // namespace

TEST(LargeFile, SizeAndSeekBeyondFourGiB) {
  // 3 GiB plus 2 GiB is 5,368,709,120, above 2^32 = 4,294,967,296, so both the size and the seek
  // need the high 32 bits.
  const std::int64_t size = (std::int64_t{3} << 30) + (std::int64_t{2} << 30);  // 5 GiB
  const std::string path = MakeSparse("vantrel_big.bin", size);
  LargeFile f;
  ASSERT_TRUE(FileOpenRead(f, path));
  EXPECT_EQ(FileSize64(f), size);
  ASSERT_TRUE(FileSeek64(f, size - 4));
  EXPECT_EQ(FilePos64(f), size - 4);
  char buf[8] = {};
  std::uint32_t count = 8;
  // Asking for 8 bytes at size - 4 yields the 4 that remain, and count is lowered to match.
  EXPECT_EQ(FileReadBlock(f, buf, count), 4u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(buf, 4), "END!");
  count = 4;
  // Offset 2^32 + 100 lies in the sparse gap, so the four bytes read are zeros.
  EXPECT_EQ(FileReadBlockAt(f, buf, count, (std::int64_t{1} << 32) + 100), 4u);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  FileCloseQuiet(f);
  DeleteFileA(path.c_str());
}

TEST(LargeFile, FallbackDropsTheHighHalfOfPositions) {
  const std::string path = TempPath("vantrel_small.bin");
  std::string data(200, '.');
  data[100] = 'X';
  WriteBytes(path, data);
  FallbackGuard fallback(true);
  LargeFile f;
  ASSERT_TRUE(FileOpenRead(f, path));
  EXPECT_EQ(FileSize64(f), 200);
  // With the high half dropped, 2^32 + 100 becomes 100, where data[100] is 'X'.
  ASSERT_TRUE(FileSeek64(f, (std::int64_t{1} << 32) + 100));  // lands at byte 100
  EXPECT_EQ(FilePos64(f), 100);
  char c = 0;
  std::uint32_t count = 1;
  EXPECT_EQ(FileReadBlock(f, &c, count), 1u);
  EXPECT_EQ(c, 'X');
}

TEST(LargeFile, ShortReadsAndClosedRecords) {
  const std::string path = TempPath("vantrel_short.bin");
  WriteBytes(path, std::string(140, 'a'));
  LargeFile f;
  char buf[100];
  std::uint32_t count = 100;
  // A default-constructed LargeFile is not open, so reads return 0 and writes fail.
  EXPECT_EQ(FileReadBlock(f, buf, count), 0u);  // not open
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(FileWriteBlock(f, buf, 1));
  ASSERT_TRUE(FileOpenRead(f, path));
  count = 100;
  // Reading 100 bytes at offset 100 of a 140-byte file returns 140 - 100 = 40.
  EXPECT_EQ(FileReadBlockAt(f, buf, count, 100), 40u);  // 40 bytes before the end
  EXPECT_EQ(count, 40u);
  EXPECT_FALSE(FileWriteBlock(f, buf, 1));  // opened for reading only
  FileCloseQuiet(f);
  FileCloseQuiet(f);  // twice is harmless
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(GetLastError(), 0u);  // nothing left pending
}

TEST(LargeFile, CreateWriteTruncatesAndNeedsAnExistingFolder) {
  const std::string path = TempPath("vantrel_trunc.bin");
  WriteBytes(path, std::string(500, 'a'));
  LargeFile f;
  ASSERT_TRUE(FileCreateWrite(f, path));
  EXPECT_EQ(FileSize64(f), 0);
  FileCloseQuiet(f);
  // The parent folder does not exist, so creation fails and the record stays closed.
  EXPECT_FALSE(FileCreateWrite(f, TempPath("no_such_folder_vantrel\\x.bin")));
  EXPECT_FALSE(f.isOpen());
  EXPECT_FALSE(FileOpenRead(f, TempPath("no_such_file_vantrel.bin")));
}
