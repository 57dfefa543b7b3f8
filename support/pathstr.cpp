/*
 * String routines for 8-bit paths and captions that keep no state and call no Windows function.
 * Positions are 1-based with 0 for none. FindFrom is the single search primitive, and LastPos is
 * built on it.
 */
#include "support/pathstr.h"

#include <cstring>

namespace vantrel {

std::string AddTrailingBackslash(std::string_view path) {
  std::string s(path);
  if (!s.empty() && s.back() != '\\') s.push_back('\\');
  return s;
}

std::string RemoveTrailingBackslash(std::string_view path) {
  std::string s(path);
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

std::string LeftChars(std::string_view text, long count) {
  // A count past the end is clamped by substr, so LeftChars("abc", 9) is "abc".
  if (count <= 0) return {};
  return std::string(text.substr(0, static_cast<std::size_t>(count)));
}

std::string CharsFrom(std::string_view text, long position) {
  if (position < 1) position = 1;
  if (static_cast<std::size_t>(position) > text.size()) return {};
  return std::string(text.substr(static_cast<std::size_t>(position - 1)));
}

long FindFrom(std::string_view needle, std::string_view text, long position) {
  if (position < 1) position = 1;
  // An empty needle finds nothing. FindFrom("\", "C:\A", 1) finds index 2 and returns 3.
  if (needle.empty() || static_cast<std::size_t>(position) > text.size()) return 0;
  const std::size_t k = text.find(needle, static_cast<std::size_t>(position - 1));
  return k == std::string_view::npos ? 0 : static_cast<long>(k) + 1;
}

long LastPos(std::string_view needle, std::string_view text) {
  long current = 1;
  // Each search restarts one past the previous hit. In C:\A\B the hits are 3 then 5, the search
  // from 6 fails, and 5 is returned. With no hit, current stays 1 and 0 comes back.
  for (long hit; (hit = FindFrom(needle, text, current)) > 0;) current = hit + 1;
  return current - 1;
}

static std::string UpperAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool IsReservedDeviceName(std::string_view path) {
  if (path.size() < 3) return false;
  static const char* const kNames[] = {"COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3",
                                       "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "AUX"};
  // Upper-casing is ASCII only. A name counts only when it ends the text, either as the whole text
  // or after a backslash.
  const std::string up = UpperAscii(path);
  for (const char* name : kNames)
    if (up == name) return true;
  const std::size_t n = up.size();
  if (n >= 5) {
    const char last = up[n - 1];
    const std::string_view tail4 = std::string_view(up).substr(n - 5, 4);
    if (tail4 == "\\COM" && last >= '1' && last <= '4') return true;
    if (tail4 == "\\LPT" && last >= '1' && last <= '9') return true;
  }
  return n >= 4 && std::string_view(up).substr(n - 4) == "\\AUX";
}

std::string CleanShortcutCaption(std::string_view caption) {
  std::string s;
  s.reserve(caption.size());
  for (char c : caption)
    if (!std::strchr("\\/:*?\"<>|", c) || c == '\0') s.push_back(c);
  return s;
}

static std::string_view TrimChar(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string TrimSpacesAndReturns(std::string_view text) {
  // Spaces go first, so ' \r x \r ' becomes '\r x \r' and then ' x '. Spaces enclosed by the
  // returns stay.
  return std::string(TrimChar(TrimChar(text, ' '), '\r'));
}

}  // namespace vantrel
