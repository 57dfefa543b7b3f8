/*
 * Tests for three extraction helpers. ExtractionProgress maps a read position between the end of
 * the stub and the end of the package onto a percentage from 0 to 90. EntryFolder joins the chosen
 * destination with an entry's relative folder, and falls back to a default folder.
 * SafeEntryFileName, SafeRelativeFolder and IsDeviceName decide which names taken from a package
 * may be written below that folder.
 */
#include <gtest/gtest.h>

#include "engine/extractpath.h"

using namespace vantrel;

TEST(ExtractionProgress, IsTheShareOfThePackageBehindTheStubScaledTo90) {
  const std::int64_t s = 200000;
  // 450 of the 1000 bytes behind the stub gives 450 * 90 / 1000 = 40.5, which comes out as 40.
  EXPECT_EQ(ExtractionProgress(s + 450, s, s + 1000), 40);
  EXPECT_EQ(ExtractionProgress(s + 999, s, s + 1000), 89);  // truncated, never 90 during extraction
  EXPECT_EQ(ExtractionProgress(s, s, s + 1000), 0);
  // Positions beyond 4 GiB keep their 64-bit precision.
  const std::int64_t big = std::int64_t{6} << 30;
  // 6 GiB does not fit in 32 bits; half of it must still give 45.
  EXPECT_EQ(ExtractionProgress(s + big / 2, s, s + big), 45);
}

TEST(ExtractionProgress, StaysInRangeForImpossiblePositions) {
  // A position before the stub gives 0, one past the end gives 90, and an empty span gives 0
  // instead of dividing by zero.
  EXPECT_EQ(ExtractionProgress(-1, 100, 1000), 0);    // position unknown
  EXPECT_EQ(ExtractionProgress(5000, 100, 1000), 90);  // beyond the end
  EXPECT_EQ(ExtractionProgress(500, 100, 100), 0);     // nothing behind the stub
}

TEST(EntryFolder, JoinsDestinationAndRelativeFolder) {
  EXPECT_EQ(EntryFolder("C:\\App\\", "\\Docs", "D:\\x"), "C:\\App\\Docs\\");
  EXPECT_EQ(EntryFolder("C:\\App", "\\Docs", "D:\\x"), "C:\\App\\Docs\\");
  EXPECT_EQ(EntryFolder("C:\\App", "", "D:\\x"), "C:\\App\\");
  // With no destination, the default is used and the relative folder is dropped.
  EXPECT_EQ(EntryFolder("", "\\Docs", "D:\\Default"), "D:\\Default\\");
  EXPECT_EQ(EntryFolder("", "\\Docs", ""), "");
}

TEST(SafeNames, FileNamesNameAFileInsideTheFolder) {
  for (const char* ok : {"a.txt", "x..y", "...a", "readme", "a b.txt"}) EXPECT_TRUE(SafeEntryFileName(ok)) << ok;
  // Names made only of dots and spaces are refused, as are separators, drive colons and stream
  // colons.
  for (const char* bad : {"", ".", "..", "...", ". .", "..\\a", "a\\b", "a/b", "C:a", "a:stream", "\\a"})
    EXPECT_FALSE(SafeEntryFileName(bad)) << bad;
}

TEST(SafeNames, RelativeFoldersStayBelow) {
  for (const char* ok : {"", "\\a", "\\a\\b", "\\.\\a", "\\a.b\\c..d", "\\..a", "\\a..", "\\a\\"})
    EXPECT_TRUE(SafeRelativeFolder(ok)) << ok;
  // A ".." component, dot-and-space names, forward slashes, a missing leading backslash and any
  // prefix are refused.
  for (const char* bad : {"\\..", "\\..\\a", "\\a\\..", "\\a\\..\\..\\b", "\\a/../b", "\\. .", "\\...", "\\.. ",
                          "a", "C:\\a", "\\a:b", "\\\\?\\C:\\a", "/a"})
    EXPECT_FALSE(SafeRelativeFolder(bad)) << bad;
}

TEST(SafeNames, DeviceNamesAreRefusedInAnyForm) {
  for (const char* device : {"CON", "con", "Prn", "AUX", "nul", "COM1", "com9", "LPT1", "lpt9", "CON.txt",
                             "nul.tar.gz", "COM1.", "LPT1 ", "con .txt", "AUX...", "CONIN$", "conout$",
                             "COM\xB9", "LPT\xB2"}) {
    EXPECT_TRUE(IsDeviceName(device)) << device;
    EXPECT_FALSE(SafeEntryFileName(device)) << device;
    EXPECT_FALSE(SafeRelativeFolder(std::string("\\a\\") + device)) << device;
  }
  // Names that only begin or end like a device are files.
  for (const char* file : {"CONSOLE", "xCON", "COM", "COM0", "COM10", "LPT", "NULL.txt", "con_", "auxiliary.h",
                           ".con", "a.CON", "COM1x"}) {
    EXPECT_FALSE(IsDeviceName(file)) << file;
    EXPECT_TRUE(SafeEntryFileName(file)) << file;
  }
}
