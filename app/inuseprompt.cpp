/*
 * Asks the user what to do about running programs that hold files the installation replaces. The
 * question lists one program name per line and is shown in a task dialog with three buttons worded
 * here, when comctl32 exposes TaskDialogIndirect. Otherwise it falls back to a plain Retry/Cancel
 * message box. The pressed button is mapped to a TInUseChoice.
 */
#include "app/inuseprompt.h"

#include <commctrl.h>

#include "support/widetext.h"
#include "toolkit/application.h"
#include "toolkit/syslibs.h"

namespace vantrel {

namespace {

// Ids of our own for the two custom buttons. They stay apart from IDCANCEL, which the third button
// keeps so that Escape and the close box, allowed by TDF_ALLOW_DIALOG_CANCELLATION, also read as
// Cancel.
constexpr int kRetryId = 1001;
constexpr int kCloseId = 1002;

using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

}  // namespace

TInUseChoice AskFilesInUse(HWND owner, const std::vector<std::string>& programs) {
  std::string text = kInUseQuestion;
  text += "\n";
  for (const std::string& p : programs) text += "\n" + p;
  const std::wstring wtext = ToWide(text), title = ToWide(Application.Title());
  // The task dialog takes buttons of our own wording; it comes with version 6 of the common
  // controls, which the program's manifest asks for.
  if (auto taskDialog = SystemProc<TaskDialogFn>("comctl32.dll", "TaskDialogIndirect")) {
    const std::wstring retry = L"&Retry", close = ToWide(kCloseThem), cancel = L"Cancel";
    const TASKDIALOG_BUTTON buttons[] = {{kRetryId, retry.c_str()}, {kCloseId, close.c_str()}, {IDCANCEL, cancel.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = wtext.c_str();
    config.cButtons = 3;
    config.pButtons = buttons;
    config.nDefaultButton = kRetryId;
    int pressed = IDCANCEL;
    // A failed call is not taken as Cancel; it falls through to the message box below.
    if (SUCCEEDED(taskDialog(&config, &pressed, nullptr, nullptr)))
      return pressed == kRetryId ? TInUseChoice::Retry : pressed == kCloseId ? TInUseChoice::CloseThem : TInUseChoice::Cancel;
  }
  // Without it: the user closes them, then retries.
  const int r = MessageBoxA(owner, text.c_str(), Application.Title().c_str(), MB_RETRYCANCEL | MB_ICONWARNING);
  return r == IDRETRY ? TInUseChoice::Retry : TInUseChoice::Cancel;
}

}  // namespace vantrel
