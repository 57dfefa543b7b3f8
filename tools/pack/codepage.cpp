/*
 * Converts package texts between UTF-8 and the 8-bit Windows-1252 code page and folds their case.
 * Bytes outside 0x80..0x9F stand for the code point of the same value, and the 32-entry table
 * gives the rest in both directions. Utf8ToCp1252 decodes one UTF-8 character at a time with
 * NextUtf8 and turns it into a byte with ToByte, failing on the first one that cannot be
 * converted. Cp1252ToUtf8 does the reverse and cannot fail.
 */
#include "tools/pack/codepage.h"

#include <cstdint>

namespace vantrel::pack {

namespace {

// Unicode of the bytes 0x80..0x9F; 0 for none (the rest map to themselves).
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only the 32 bytes 0x80..0x9F go through the table; any other byte is its own code point.
char32_t FromByte(unsigned char b) { return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b; }

// The inverse of FromByte: a direct return where the value equals the byte, else a linear search
// of the table; -1 when no byte has this character.
int ToByte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return 0x80 + i;
  return -1;
}

// The number of bytes follows the size of the code point; for 0xE9 the two bytes are 0xC0|0x03 =
// 0xC3 and 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one character at i (advancing i); -1 for a malformed, overlong or surrogate sequence.
long NextUtf8(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int more;
  char32_t c, min;
  if ((b & 0xE0) == 0xC0) {
    more = 1, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    more = 2, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    more = 3, c = b & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  for (int k = 0; k < more; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return -1;
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // Rejects overlong forms through the smallest value each length may hold: C0 80 decodes to 0,
  // below 0x80, and gives -1.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  return static_cast<long>(c);
}

}  // namespace

std::optional<std::string> Utf8ToCp1252(std::string_view utf8, std::string* offending) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    const long c = NextUtf8(utf8, i);
    if (c < 0) {
      if (offending) *offending = "a byte sequence that is not UTF-8";
      return std::nullopt;
    }
    const int b = ToByte(static_cast<char32_t>(c));
    if (b < 0) {
      // Quotes the raw UTF-8 bytes of the one character that has no byte, from where its decoding
      // began up to i.
      if (offending) *offending = "\"" + std::string(utf8.substr(at, i - at)) + "\"";
      return std::nullopt;
    }
    out += static_cast<char>(b);
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  for (char ch : cp1252) AppendUtf8(out, FromByte(static_cast<unsigned char>(ch)));
  return out;
}

std::string FoldCase1252(std::string cp1252) {
  for (char& ch : cp1252) {
    const auto b = static_cast<unsigned char>(ch);
    int lower = b;
    // Letters move by a fixed step: A-Z and C0-DE by 0x20, so 0xC9 becomes 0xE9; 0x8A becomes
    // 0x9A, and 0x9F becomes 0xFF.
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
      lower = b + 0x20;
    else if (b == 0x8A || b == 0x8C || b == 0x8E)
      lower = b + 0x10;
    else if (b == 0x9F)
      lower = 0xFF;
    ch = static_cast<char>(lower);
  }
  return cp1252;
}

}  // namespace vantrel::pack
