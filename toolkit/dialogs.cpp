/*
 * Shows a modal MessageBoxA box, turning the icon and button choice into MB_ flags and captioning
 * it with the application title.
 */
#include "toolkit/dialogs.h"

#include "toolkit/application.h"
#include "toolkit/forms.h"

namespace vantrel {

TModalResult MessageDlg(const std::string& text, TMsgIcon icon, TMsgButtons buttons) {
  UINT type = buttons == TMsgButtons::YesNo ? MB_YESNO : MB_OK;
  switch (icon) {
    case TMsgIcon::Error: type |= MB_ICONERROR; break;
    case TMsgIcon::Warning: type |= MB_ICONWARNING; break;
    case TMsgIcon::Information: type |= MB_ICONINFORMATION; break;
  }
  HWND owner = GetActiveWindow();
  if (!owner && Application.MainForm() && Application.MainForm()->Showing()) owner = Application.MainForm()->Handle();
  const int r = MessageBoxA(owner, text.c_str(), Application.Title().c_str(), type | MB_SETFOREGROUND);
  // MessageBoxA returns IDOK, IDYES or IDNO, the same values TModalResult's members are given, so
  // the cast maps them directly.
  return static_cast<TModalResult>(r);
}

}  // namespace vantrel
