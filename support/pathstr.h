// Pure string routines on 8-bit Windows paths and captions (1-based positions where noted).
#pragma once
#include <string>
#include <string_view>

namespace vantrel {

std::string AddTrailingBackslash(std::string_view path);     // empty stays empty
std::string RemoveTrailingBackslash(std::string_view path);  // removes one final backslash only

std::string LeftChars(std::string_view text, long count);
std::string CharsFrom(std::string_view text, long position);  // 1-based
long FindFrom(std::string_view needle, std::string_view text, long position);  // 1-based, 0 = none
long LastPos(std::string_view needle, std::string_view text);                   // 1-based, 0 = none

// COM1-4, LPT1-9 and AUX, as a whole text or as the last component of a path.
bool IsReservedDeviceName(std::string_view path);

// Leaves out \ / : * ? " < > | and keeps everything else.
std::string CleanShortcutCaption(std::string_view caption);

// Leading then trailing blanks, then leading then trailing carriage returns.
std::string TrimSpacesAndReturns(std::string_view text);

}  // namespace vantrel
