// The package's code page: every text the setup program reads from a package (names, folders,
// captions, the license) is 8-bit Windows-1252, the ANSI code page the program's file calls use on
// Western systems. The builder takes UTF-8 and converts.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::pack {

// The Windows-1252 bytes of a UTF-8 text, or nothing when the text is not valid UTF-8 or holds a
// character Windows-1252 has no byte for; `offending` then names that character (as UTF-8) or
// says the text is not UTF-8.
std::optional<std::string> Utf8ToCp1252(std::string_view utf8, std::string* offending = nullptr);

// UTF-8 of a Windows-1252 text; the five bytes the code page leaves undefined stand for the C1
// controls of the same value, as Windows maps them.
std::string Cp1252ToUtf8(std::string_view cp1252);

// Lower case of a Windows-1252 text by the letters Windows folds when it compares file names: A-Z,
// the accented capitals C0-DE (but not the multiplication sign D7), S, OE and Z with caron, Y with
// diaeresis.
std::string FoldCase1252(std::string cp1252);

}  // namespace vantrel::pack
