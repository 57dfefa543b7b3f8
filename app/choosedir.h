// The folder chooser: a small modal dialog with the shell's folder tree, OK and Cancel. Made once
// at start (wizard runs only) and shown again by every click of the destination page's Change.
#pragma once
#include <memory>

#include "shell/UPTShellControls.h"
#include "toolkit/forms.h"

namespace vantrel {

class Tdir : public TForm {
 public:
  Tdir();
  ~Tdir() override;

  // Controls, in keyboard order.
  std::unique_ptr<TPanel> Panel1;
  std::unique_ptr<TPTShellTree> directory;
  std::unique_ptr<TButton> OK, cancel;

  void FormCreate();
  void FormResize();
  void FormShow();
  void okClick();
};

// The chooser of the process; null in runs without windows.
extern Tdir* dir;

}  // namespace vantrel
