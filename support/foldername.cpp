/*
 * Checks the spelling of folder and file paths as text only, touching no file. A path is cut into
 * a root and the names after it. RootLength finds the root, which is either "X:\" or
 * "\\server\share". Split cuts the rest at backslashes, and WellFormedName must pass each piece.
 * The public checks first cap the length and drop one final backslash. PathNames and RootOf cut a
 * path at the same root, so callers get the split the checks used.
 */
#include "support/foldername.h"

#include <cstring>

namespace vantrel {

namespace {

constexpr std::size_t kMaxFolderPath = 247;
constexpr std::size_t kMaxFilePath = 259;

bool IsUnc(std::string_view path) { return path.size() >= 2 && path[0] == '\\' && path[1] == '\\'; }

bool IsDrivePath(std::string_view path) {
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && path[2] == '\\';
}

// Empty pieces are kept: "A\\B" with two backslashes gives {"A", "", "B"}, so a doubled separator
// reaches WellFormedName as an empty name and fails.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find('\\', start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Length of the root: "C:\" is 3, "\\server\share\" up to and including the backslash after
// the share (or the whole text when nothing follows). 0 when there is no well-formed root.
std::size_t RootLength(std::string_view path) {
  if (IsDrivePath(path)) return 3;
  if (!IsUnc(path)) return 0;
  // Traced for "\\srv\share\a": the server name ends at index 5, the share runs from 6 to the
  // backslash at 11, and 12 is returned.
  const std::size_t server = path.find('\\', 2);
  if (server == std::string_view::npos || !WellFormedName(path.substr(2, server - 2))) return 0;
  const std::size_t share = path.find('\\', server + 1);
  const std::string_view shareName =
      path.substr(server + 1, share == std::string_view::npos ? std::string_view::npos : share - server - 1);
  if (!WellFormedName(shareName)) return 0;
  return share == std::string_view::npos ? path.size() : share + 1;
}

bool NamesWellFormed(std::string_view rest) {
  if (rest.empty()) return true;
  for (std::string_view name : Split(rest))
    if (!WellFormedName(name)) return false;
  return true;
}

std::string_view WithoutFinalBackslash(std::string_view path) {
  // Only above 3 characters, so a bare "C:\" keeps its backslash. "C:\A\" becomes "C:\A", and
  // "\\srv\share\" becomes "\\srv\share", whose root is then the whole text.
  if (path.size() > 3 && path.back() == '\\') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool WellFormedName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 || std::strchr("\\/:*?\"<>|", c)) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;  // "." and ".." among them
  // A device name stays a device with any extension and with blanks before it.
  std::string base = LowerAscii(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // base is the part before the first dot, with its trailing blanks trimmed. "nul.txt" gives
  // "nul", and "com1 .log" gives "com1", so both are refused. A name without a dot is taken whole.
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
  for (const char* d : kDevices)
    if (base == d) return false;
  if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '0' &&
      base[3] <= '9')
    return false;
  return true;
}

bool WellFormedFolderPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxFolderPath) return false;
  path = WithoutFinalBackslash(path);
  const std::size_t root = RootLength(path);
  if (root == 0) return false;
  return NamesWellFormed(path.substr(root));
}

bool WellFormedFilePath(std::string_view path) {
  if (path.empty() || path.size() > kMaxFilePath || path.back() == '\\') return false;
  const std::size_t root = RootLength(path);
  // root < size demands at least one name after the root, so a bare "C:\" or "\\srv\share" is
  // never a file path.
  return root != 0 && root < path.size() && NamesWellFormed(path.substr(root));
}

bool WellFormedSubfolder(std::string_view sub) {
  if (sub.empty()) return true;
  // "\" alone cuts to nothing and fails. "\A\\" keeps one backslash after the cut and gives an
  // empty last name, so it fails too.
  if (sub.front() != '\\' || sub.size() > kMaxFolderPath) return false;
  sub.remove_prefix(1);
  if (!sub.empty() && sub.back() == '\\') sub.remove_suffix(1);
  return !sub.empty() && NamesWellFormed(sub);
}

std::vector<std::string> PathNames(std::string_view path) {
  path = WithoutFinalBackslash(path);
  const std::size_t root = RootLength(path);
  std::vector<std::string> names;
  if (root == 0 || root >= path.size()) return names;
  for (std::string_view name : Split(path.substr(root))) names.emplace_back(name);
  return names;
}

std::string RootOf(std::string_view path) {
  path = WithoutFinalBackslash(path);
  const std::size_t root = RootLength(path);
  std::string r(path.substr(0, root));
  // A UNC root taken whole, as from "\\srv\share", gets its backslash here, so both kinds of root
  // end in one. A malformed path gives an empty string.
  if (!r.empty() && r.back() != '\\') r.push_back('\\');
  return r;
}

}  // namespace vantrel
