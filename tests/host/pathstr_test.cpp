/*
 * Checks the string helpers for Windows paths, mostly through tables of inputs and expected
 * results: trailing backslashes, clamped substrings, 1-based search positions, reserved device
 * names, shortcut captions and trimming.
 */
#include <gtest/gtest.h>

#include "support/pathstr.h"

using namespace vantrel;

TEST(PathStr, TrailingBackslash) {
  // Adding keeps an existing trailing backslash, and removing takes off at most one.
  struct Case { const char *in, *added, *removed; } cases[] = {
      {"", "", ""},
      {"C:\\A", "C:\\A\\", "C:\\A"},
      {"C:\\A\\", "C:\\A\\", "C:\\A"},
      {"C:\\A\\\\", "C:\\A\\\\", "C:\\A\\"},  // only one backslash goes
      {"\\", "\\", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddTrailingBackslash(c.in), c.added) << c.in;
    EXPECT_EQ(RemoveTrailingBackslash(c.in), c.removed) << c.in;
  }
}

TEST(PathStr, SubstringsClampAtTheEnds) {
  EXPECT_EQ(LeftChars("abc", 2), "ab");
  EXPECT_EQ(LeftChars("abc", 10), "abc");
  EXPECT_EQ(LeftChars("abc", 0), "");
  // Counts of zero or below give an empty string instead of failing.
  EXPECT_EQ(LeftChars("abc", -1), "");
  EXPECT_EQ(CharsFrom("abc", 2), "bc");
  EXPECT_EQ(CharsFrom("abc", 0), "abc");
  EXPECT_EQ(CharsFrom("abc", 4), "");
}

TEST(PathStr, FindFromAndLastPos) {
  // Positions are 1-based and 0 means not found. In C:\A\B the backslashes sit at 3 and 5, and a
  // start past the last one, or past the end, gives 0.
  EXPECT_EQ(FindFrom("\\", "C:\\A\\B", 1), 3);
  EXPECT_EQ(FindFrom("\\", "C:\\A\\B", 4), 5);
  EXPECT_EQ(FindFrom("\\", "C:\\A\\B", 6), 0);
  EXPECT_EQ(FindFrom("\\", "C:\\A\\B", 99), 0);
  EXPECT_EQ(LastPos("\\", "C:\\A\\B"), 5);
  EXPECT_EQ(LastPos("\\", "abc"), 0);
  EXPECT_EQ(LastPos("\\", ""), 0);
  // "\\\\" has backslashes at 1 and 2, and LastPos gives the later one.
  EXPECT_EQ(LastPos("\\", "\\\\"), 2);
}

TEST(PathStr, ReservedDeviceNames) {
  struct Case { const char* text; bool reserved; } cases[] = {
      {"AUX", true},        {"aux", true},          {"AU", false},          {"COM1", true},
      {"com4", true},       {"COM5", false},        {"LPT0", false},        {"CON", false},
      {"PRN", false},       {"NUL", false},         {"D:\\LPT9", true},     {"D:\\LPT10", false},
      {"D:\\x\\AUX", true}, {"C:\\Temp\\com3", true}, {"C:\\Temp\\COM3.txt", false},
      {"C:\\Temp\\COM0", false}, {"C:\\Temp\\xCOM3", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsReservedDeviceName(c.text), c.reserved) << c.text;
}

TEST(PathStr, CleanShortcutCaptionDropsTheNineIllegalCharacters) {
  EXPECT_EQ(CleanShortcutCaption("Tool: Fast? Edition"), "Tool Fast Edition");
  EXPECT_EQ(CleanShortcutCaption("a\\b/c:d*e?f\"g<h>i|j"), "abcdefghij");
  EXPECT_EQ(CleanShortcutCaption("  keep  blanks . and-dots  "), "  keep  blanks . and-dots  ");
}

TEST(PathStr, TrimBlanksThenReturns) {
  struct Case { const char *in, *out; } cases[] = {
      {"  Pelwick  ", "Pelwick"},
      {"\r x", " x"},          // the blank hidden behind the return stays
      {"x \r", "x "},
      {" \rx\r ", "x"},
      {"\tx\n", "\tx\n"},      // tabs and line feeds are not touched
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpacesAndReturns(c.in), c.out) << c.in;
}
