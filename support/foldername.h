// The spelling rules for a folder the installer writes to or deletes: portable, no file access.
// A path that passes names one folder in one way only (no relative part, no wildcard, no device
// or namespace prefix, no "." or "..", no name that Windows would silently shorten), so that the
// checks against system folders cannot be steered around by spelling.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// One name inside a path: not empty, no control or reserved character (\ / : * ? " < > |), not
// ending in a dot or a blank, not a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with
// an extension).
bool WellFormedName(std::string_view name);

// An absolute folder path: "X:\" followed by names, or "\\server\share" followed by names; one
// final backslash is allowed. At most 247 characters, the limit of a folder the ANSI calls create.
bool WellFormedFolderPath(std::string_view path);

// A file's full path by the same rules, up to 259 characters: the longest path the ANSI calls that
// write the installation's files accept, so every file an install recorded passes.
bool WellFormedFilePath(std::string_view path);

// A Start Menu folder below the Programs folder as a package or record gives it: empty, or
// "\name" repeated (one final backslash allowed).
bool WellFormedSubfolder(std::string_view sub);

// The names of a well-formed path after its root: "C:\A\B" gives {"A", "B"}. The root is
// "C:\" or "\\server\share\" (RootOf).
std::vector<std::string> PathNames(std::string_view path);
std::string RootOf(std::string_view path);

// Lower case of plain ASCII letters, for comparisons of spellings the system treats as one.
std::string LowerAscii(std::string_view text);

}  // namespace vantrel
