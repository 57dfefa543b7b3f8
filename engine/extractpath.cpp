/*
 * Checks archive entry names and relative folders against Windows path rules before they are
 * joined to a destination, builds the entry's folder string, and scales a read position into a
 * progress value. IsDeviceName serves both the file-name check and the folder check. The letter
 * comparisons treat ASCII letters only.
 */
#include "engine/extractpath.h"

#include "support/pathstr.h"

namespace vantrel {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Windows drops trailing dots and blanks from a path component, so ". ." or "..." can act as "..".
bool IsParentLike(std::string_view component) {
  int dots = 0;
  for (char c : component) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      return false;
  }
  // A lone dot passes. Two or more dots mixed with any blanks, such as ". .", count as a parent
  // step.
  return dots >= 2;
}

bool IsDotsOnly(std::string_view component) {
  if (component.empty()) return false;
  for (char c : component)
    if (c != '.' && c != ' ') return false;
  return true;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != upper[i]) return false;
  return true;
}

// Digits Windows accepts after COM and LPT: 1 to 9 and, in the ANSI code page, superscript 1, 2, 3.
bool IsPortDigit(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= '1' && c <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
}

}  // namespace

bool IsDeviceName(std::string_view component) {
  // Windows ignores everything from the first dot and the blanks before it: "con .txt" is CON.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (SameLetters(base, device)) return true;
  // Exactly four characters are required, so COM0 and COM10 are not devices.
  return base.size() == 4 && (SameLetters(base.substr(0, 3), "COM") || SameLetters(base.substr(0, 3), "LPT")) &&
         IsPortDigit(base[3]);
}

bool SafeEntryFileName(std::string_view name) {
  if (name.empty() || IsDotsOnly(name) || IsDeviceName(name)) return false;
  for (char c : name)
    if (IsSeparator(c) || c == ':') return false;
  return true;
}

bool SafeRelativeFolder(std::string_view relfolder) {
  if (relfolder.empty()) return true;
  if (relfolder.front() != '\\') return false;
  std::size_t start = 0;
  // i runs up to size inclusive so that the last component, which has no separator after it, is
  // checked too. The empty component before the leading backslash passes both tests.
  for (std::size_t i = 0; i <= relfolder.size(); ++i) {
    if (i < relfolder.size() && relfolder[i] == ':') return false;
    if (i == relfolder.size() || IsSeparator(relfolder[i])) {
      const std::string_view component = relfolder.substr(start, i - start);
      if (IsParentLike(component) || IsDeviceName(component)) return false;
      start = i + 1;
    }
  }
  return true;
}

std::string EntryFolder(std::string_view destFolder, std::string_view relfolder, std::string_view deffolder) {
  if (destFolder.empty()) return AddTrailingBackslash(deffolder);
  return AddTrailingBackslash(RemoveTrailingBackslash(destFolder) + std::string(relfolder));
}

int ExtractionProgress(std::int64_t position, std::int64_t stubsize, std::int64_t size) {
  const std::int64_t total = size - stubsize;
  const std::int64_t done = position - stubsize;
  if (total <= 0 || done <= 0) return 0;
  if (done >= total) return 90;
  // For example, stubsize 1000, size 11000 and position 6000 give 90 x 5000 / 10000 = 45. A
  // position still inside the stub gives 0.
  return static_cast<int>(90 * done / total);
}

}  // namespace vantrel
