// Conversions between the program's 8-bit text (system code page) and the UTF-16 the shell takes.
#pragma once
#include <string>

namespace vantrel {

std::wstring ToWide(const std::string& text);
// As ToWide, cut to the 259 characters a shell path buffer holds.
std::wstring ToWidePath(const std::string& path);
std::string FromWide(const wchar_t* text);  // null or empty gives ""

}  // namespace vantrel
