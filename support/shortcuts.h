// Hands work to the Windows shell: shortcut files, opening documents, the error box.
#pragma once
#include <string>

#include "support/error.h"

namespace vantrel {

// Raised when the shell link object or one of its interfaces is unavailable.
class ShortcutError : public TError {
 public:
  using TError::TError;
};

// Writes a .lnk file. A shortcut that cannot be saved (say, its folder is missing) is silently not made.
void CreateShortcut(const std::string& target, const std::string& arguments, const std::string& description,
                    const std::string& workingFolder, const std::string& shortcutFile);

// Opens a program or document as the desktop would; does not wait and reports nothing.
void RunProgram(const std::string& path);

// Modal error box with the caption "Error" and one OK button.
void ShowErrorMessage(const std::string& message);

}  // namespace vantrel
