/*
 * Turns shortcut texts into key codes and back, and maps key codes to the tree's commands.
 * TextToShortCut strips modifier prefixes and then finds the key by comparing the rest with the
 * KeyCodeName of every code from 8 to 597, so the two functions have to agree on the names. The
 * default table is parsed once, on first use, and TreeKeyCommand matches a code against it.
 */
#include "shell/shellkeys.h"

#include <cctype>
#include <cstring>

namespace vantrel {

namespace {

bool StartsWithNoCase(const std::string& text, std::size_t at, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  // Callers never pass an at beyond the end of text, so the subtraction does not wrap.
  if (text.size() - at < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  // The lengths are checked first, so a prefix match of the full length means the two texts are
  // equal.
  return a.size() == b.size() && StartsWithNoCase(a, 0, b.c_str());
}

const struct {
  int code;
  const char* name;
} kSpecialNames[] = {
    {VK_BACK, "BkSp"},  {VK_TAB, "Tab"},    {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"},  {VK_SPACE, "Space"},
    {VK_PRIOR, "PgUp"}, {VK_NEXT, "PgDn"},  {VK_END, "End"},      {VK_HOME, "Home"},   {VK_LEFT, "Left"},
    {VK_UP, "Up"},      {VK_RIGHT, "Right"}, {VK_DOWN, "Down"},   {VK_INSERT, "Ins"},  {VK_DELETE, "Del"},
};

// Key codes whose names are looked up: 8 to 597 (0x255).
constexpr int kFirstNamedKey = 8;
constexpr int kLastNamedKey = 597;

TPTShellControlDefKeyRec g_keys[skCount] = {
    {"Ctrl+A", 0}, {"Del", 0}, {"Ctrl+C", 0}, {"Ctrl+X", 0}, {"Ctrl+V", 0}, {"F5", 0}, {"F2", 0},
};

}  // namespace

std::string KeyCodeName(int code) {
  for (const auto& s : kSpecialNames)
    if (s.code == code) return s.name;
  // Digits and letters are named by their own character, since their virtual-key codes are their
  // ASCII codes.
  if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return std::string(1, static_cast<char>(code));
  // Keypad digits share the top-row names, so the scan in TextToShortCut always reaches the
  // top-row code first: "5" gives 0x35, not VK_NUMPAD5.
  if (code >= VK_NUMPAD0 && code <= VK_NUMPAD9) return std::string(1, static_cast<char>('0' + code - VK_NUMPAD0));
  if (code >= VK_F1 && code <= VK_F24) return "F" + std::to_string(code - VK_F1 + 1);
  // Every other code is named "#" and its number, so "#145" reads back as 145.
  return "#" + std::to_string(code);
}

WORD TextToShortCut(const std::string& text) {
  WORD modifiers = 0;
  std::size_t at = 0;
  // Prefixes may come in any order and may repeat; "^" counts as Ctrl.
  for (;;) {
    if (StartsWithNoCase(text, at, "Shift+")) {
      modifiers |= scShift;
      at += 6;
    } else if (StartsWithNoCase(text, at, "Ctrl+")) {
      modifiers |= scCtrl;
      at += 5;
    } else if (StartsWithNoCase(text, at, "^")) {
      modifiers |= scCtrl;
      at += 1;
    } else if (StartsWithNoCase(text, at, "Alt+")) {
      modifiers |= scAlt;
      at += 4;
    } else {
      break;
    }
  }
  const std::string name = text.substr(at);
  if (name.empty()) return 0;
  for (int code = kFirstNamedKey; code <= kLastNamedKey; ++code) {
    // For example, "Shift+Del" gives scShift | VK_DELETE = 0x2000 | 0x2E = 0x202E.
    if (EqualNoCase(name, KeyCodeName(code))) return static_cast<WORD>(code | modifiers);
  }
  return 0;
}

WORD ShortCutOf(WORD key, bool shift, bool ctrl, bool alt) {
  WORD code = key;
  if (shift) code |= scShift;
  if (ctrl) code |= scCtrl;
  if (alt) code |= scAlt;
  return code;
}

const TPTShellControlDefKeyRec* DefaultShellKeys() {
  // The static initializer runs once, so the table's codes are computed on the first call only.
  static const bool parsed = [] {
    for (auto& k : g_keys) k.shortCut = TextToShortCut(k.text);
    return true;
  }();
  (void)parsed;
  return g_keys;
}

TPTShellKey TreeKeyCommand(WORD shortCut) {
  if (shortCut == 0) return skCount;
  const TPTShellControlDefKeyRec* keys = DefaultShellKeys();
  // Select All is not in the order, so it never comes back as a tree command.
  const TPTShellKey order[] = {skRename, skRefresh, skCut, skCopy, skPaste};
  for (TPTShellKey k : order)
    if (keys[k].shortCut == shortCut) return k;
  // Delete also matches with Shift held: 0x202E with scShift removed is 0x2E, the code of plain
  // Del.
  if (keys[skDelete].shortCut == shortCut || keys[skDelete].shortCut == (shortCut & ~scShift)) return skDelete;
  return skCount;
}

}  // namespace vantrel
