/*
 * Converts between the system ANSI code page and UTF-16 in two passes: one call measures the
 * result, a second fills a buffer of exactly that size.
 */
#include "support/widetext.h"

#include <windows.h>

namespace vantrel {

std::wstring ToWide(const std::string& text) {
  if (text.empty()) return {};
  // With an explicit length no terminator is counted, so n is the exact wide length.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &w[0], n);
  return w;
}

std::wstring ToWidePath(const std::string& path) {
  std::wstring w = ToWide(path);
  // Cuts to MAX_PATH - 1 characters, leaving room for the terminator in a MAX_PATH buffer.
  if (w.size() > MAX_PATH - 1) w.resize(MAX_PATH - 1);
  return w;
}

std::string FromWide(const wchar_t* text) {
  if (!text || !*text) return {};
  // With -1 the count includes the terminator; the string is sized for it and then shortened by
  // one.
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n - 1));
  return s;
}

}  // namespace vantrel
