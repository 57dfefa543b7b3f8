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
  return dots >= 2;
}

bool IsDotsOnly(std::string_view component) {
  if (component.empty()) return false;
  for (char c : component)
    if (c != '.' && c != ' ') return false;
  return true;
}

}  // namespace

bool SafeEntryFileName(std::string_view name) {
  if (name.empty() || IsDotsOnly(name)) return false;
  for (char c : name)
    if (IsSeparator(c) || c == ':') return false;
  return true;
}

bool SafeRelativeFolder(std::string_view relfolder) {
  if (relfolder.empty()) return true;
  if (relfolder.front() != '\\') return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relfolder.size(); ++i) {
    if (i < relfolder.size() && relfolder[i] == ':') return false;
    if (i == relfolder.size() || IsSeparator(relfolder[i])) {
      if (IsParentLike(relfolder.substr(start, i - start))) return false;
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
  return static_cast<int>(90 * done / total);
}

}  // namespace vantrel
