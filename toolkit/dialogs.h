// Modal message boxes with the icon and button sets the program uses.
#pragma once
#include <string>

#include "toolkit/controls.h"

namespace vantrel {

enum class TMsgIcon { Error, Warning, Information };
enum class TMsgButtons { Ok, YesNo };

// Shows the box over the active form, captioned with the application title; returns the button pressed.
TModalResult MessageDlg(const std::string& text, TMsgIcon icon, TMsgButtons buttons);

}  // namespace vantrel
