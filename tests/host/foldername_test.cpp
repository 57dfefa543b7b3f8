// Spelling rules for folders the installer writes to or deletes.
#include <gtest/gtest.h>

#include "support/foldername.h"

using namespace vantrel;

TEST(FolderName, AbsolutePathsOnlyAndOneSpellingPerFolder) {
  const char* good[] = {"C:\\", "c:\\Program Files\\Pelwick", "D:\\Games\\", "\\\\server\\share",
                        "\\\\server\\share\\Apps\\Tool", "C:\\a b\\.hidden", "C:\\con tent", "C:\\COM10"};
  // UNC share paths pass; names that only contain a device word, like "con tent", also pass.
  for (const char* p : good) EXPECT_TRUE(WellFormedFolderPath(p)) << p;
  const char* bad[] = {
      "",                                     // nothing
      "reltest", "C:reltest", "\\reltest",    // relative, drive-relative, rooted without a drive
      "C:\\Program Files\\*", "C:\\Program File?",  // wildcards
      "\\\\?\\C:\\Program Files\\Common Files", "\\\\.\\C:\\x",  // namespace prefixes
      "C:\\a\\..\\..\\victim", "C:\\a\\.\\b", "C:\\a\\..",         // dot components
      "C:\\a\\\\b", "C:\\a\\\\",              // empty names
      "C:\\Program Files.", "C:\\Program Files ", "C:\\a.\\b",     // names Windows shortens silently
      "C:\\a:stream", "C:\\a<b", "C:\\a|b", "C:\\a\"b", "C:/Windows", "C:\\a\tb",
      "C:\\CON", "C:\\x\\nul.txt", "C:\\LPT1", "C:\\com3 .log", "C:\\aux",  // devices
      "\\\\server", "\\\\server\\", "\\\\\\share", "\\\\server\\..",
  };
  // Each case here is refused, even though Windows would accept many of them by rewriting the
  // path.
  for (const char* p : bad) EXPECT_FALSE(WellFormedFolderPath(p)) << p;
  // "C:\" plus 250 letters is 253 characters and is refused, while the 247-character folder below
  // passes.
  EXPECT_FALSE(WellFormedFolderPath("C:\\" + std::string(250, 'a')));
}

TEST(FolderName, FilePathsUpTo259Characters) {
  // What an install may write (a folder of 247 characters and a name filling the path to 259)
  // is what an uninstall must accept.
  const std::string folder = "C:\\" + std::string(244, 'f');
  ASSERT_TRUE(WellFormedFolderPath(folder));
  // 259 - 247 - 1 = 11 letters, so with the backslash the path is exactly 259 characters.
  const std::string longest = folder + "\\" + std::string(259 - folder.size() - 1, 'n');
  ASSERT_EQ(longest.size(), 259u);
  EXPECT_TRUE(WellFormedFilePath(longest));
  // At 260 characters the path is refused, so the limit is 259 inclusive.
  EXPECT_FALSE(WellFormedFilePath(longest + "n"));
  for (const char* p : {"C:\\a\\b.txt", "\\\\server\\share\\x.dll"}) EXPECT_TRUE(WellFormedFilePath(p)) << p;
  // A file path must end in a name after a folder, so a bare root, a share, or a trailing
  // backslash fails.
  for (const char* p : {"", "C:\\", "C:\\a\\", "a.txt", "C:\\a\\..\\b.txt", "C:\\a\\nul.txt", "\\\\server\\share"})
    EXPECT_FALSE(WellFormedFilePath(p)) << p;
}

TEST(FolderName, StartMenuSubfolders) {
  // An empty subfolder means none; a trailing backslash is fine, but a lone backslash is not.
  for (const char* s : {"", "\\Tolvara\\Pelwick", "\\Tolvara\\Pelwick\\", "\\One"}) EXPECT_TRUE(WellFormedSubfolder(s)) << s;
  for (const char* s : {"\\", "Tolvara", "\\..\\..\\..\\victim", "\\a\\..", "\\a\\\\b", "\\C:\\x", "\\a*", "\\\\srv\\s"})
    EXPECT_FALSE(WellFormedSubfolder(s)) << s;
}

TEST(FolderName, RootAndNames) {
  EXPECT_EQ(RootOf("C:\\A\\B\\"), "C:\\");
  EXPECT_EQ(PathNames("C:\\A\\B\\"), (std::vector<std::string>{"A", "B"}));
  // A UNC root takes in both server and share, ending with a backslash.
  EXPECT_EQ(RootOf("\\\\srv\\share\\A"), "\\\\srv\\share\\");
  EXPECT_EQ(PathNames("\\\\srv\\share\\A"), (std::vector<std::string>{"A"}));
  // A share with no folder below it yields no names, just as a drive root does.
  EXPECT_TRUE(PathNames("\\\\srv\\share").empty());
  EXPECT_TRUE(PathNames("C:\\").empty());
  EXPECT_EQ(LowerAscii("C:\\Program FILES"), "c:\\program files");
}
