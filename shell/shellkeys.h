// The keys of the shell controls: the default key table and shortcut texts turned into codes.
#pragma once
#include <windows.h>

#include <string>

namespace vantrel {

// Shortcut code: virtual key in the low byte, plus these modifier bits.
enum : WORD { scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000 };

// The code of a shortcut text such as "Ctrl+C", "Shift+Del", "^V", "F5" or "#145": any number of
// "Shift+", "Ctrl+" (or "^") and "Alt+" prefixes, then a key name; case does not matter. 0 when the
// text names no key.
WORD TextToShortCut(const std::string& text);
// The name of a key code as TextToShortCut reads it ("Del", "A", "F5", "#145").
std::string KeyCodeName(int code);
// The shortcut code of a key event: the key with the modifiers held.
WORD ShortCutOf(WORD key, bool shift, bool ctrl, bool alt);

struct TPTShellControlDefKeyRec {
  const char* text;
  WORD shortCut;  // computed from text on first use
};

enum TPTShellKey {
  skSelectAll = 0,
  skDelete = 1,
  skCopy = 2,
  skCut = 3,
  skPaste = 4,
  skRefresh = 5,
  skRename = 6,
  skCount = 7,
};

// The process-wide table, codes filled in.
const TPTShellControlDefKeyRec* DefaultShellKeys();

// What the tree does with a key, looked up in the table in the tree's order (rename, refresh, cut,
// copy, paste, delete; delete also with Shift). skCount when the key is none of these.
TPTShellKey TreeKeyCommand(WORD shortCut);

}  // namespace vantrel
