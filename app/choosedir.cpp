/*
 * Builds the modal folder chooser: a panel holding a read-only shell folder tree with OK and
 * Cancel buttons, laid out from the client size and laid out again on each resize. The constructor
 * sets the tree's options before calling Loaded, then records the first chooser in the global dir,
 * which the destructor clears only while it still points at that form. OK keeps the dialog open
 * with an error while no folder is selected.
 */
#include "app/choosedir.h"

#include "support/shortcuts.h"

namespace vantrel {

// Set by the first Tdir constructed; later ones leave it unchanged.
Tdir* dir = nullptr;

namespace {
// Everything but context menus and OLE drag and drop; hidden folders shown.
constexpr TPTShellTreeOptions kChooserOptions = OptionBit(ptstoAutoFill) | OptionBit(ptstoVirtualFolders) |
                                                OptionBit(ptstoDefaultKeyHandling) |
                                                OptionBit(ptstoDynamicRefresh) | OptionBit(ptstoShowHidden);
// Fails the build if the combined option bits ever change value.
static_assert(kChooserOptions == 555, "the chooser's option set");
}  // namespace

Tdir::Tdir() : TForm("Select Folder", 271, 306, true) {
  Panel1 = std::make_unique<TPanel>(this, 0, 0, ClientWidth(), ClientHeight());
  directory = std::make_unique<TPTShellTree>(Panel1.get(), 6, 6, 259, 262);
  OK = std::make_unique<TButton>(Panel1.get(), "OK", 97, 274, 81, 26);
  cancel = std::make_unique<TButton>(Panel1.get(), "Cancel", 184, 274, 81, 26);
  directory->SetOptions(kChooserOptions);
  directory->SetReadOnly(true);
  directory->SetIndent(19);
  OK->ModalResult = TModalResult::Ok;
  OK->OnClick = [this] { okClick(); };
  cancel->ModalResult = TModalResult::Cancel;
  cancel->Cancel = true;
  CancelButton = cancel.get();
  OnShow = [this] { FormShow(); };
  OnResize = [this] { FormResize(); };
  FormCreate();
  // The end of the set-up: the tree fills from the desktop down and starts watching the drives.
  directory->Loaded();
  if (dir == nullptr) dir = this;
}

Tdir::~Tdir() {
  if (dir == this) dir = nullptr;
}

void Tdir::FormCreate() { FormResize(); }

void Tdir::FormResize() {
  // Nothing to lay out before the tree exists, since the layout below reads the tree's and
  // buttons' sizes.
  if (!directory) return;
  Panel1->SetBounds(0, 0, ClientWidth(), ClientHeight());
  const int pw = Panel1->ClientWidth(), ph = Panel1->ClientHeight();
  // Leaves 6-pixel gaps around the tree and room for the buttons: with buttons 26 high, the tree
  // ends at ph - 38 and the buttons run from ph - 32 to ph - 6.
  directory->SetBounds(6, 6, pw - 12, ph - OK->Height() - 18);
  cancel->SetBounds(pw - cancel->Width() - 6, directory->Top() + directory->Height() + 6, cancel->Width(),
                    cancel->Height());
  OK->SetBounds(cancel->Left() - OK->Width() - 6, cancel->Top(), OK->Width(), OK->Height());
}

void Tdir::FormShow() { directory->SetFocus(); }

void Tdir::okClick() {
  if (directory->GetSelectedPath().empty()) {
    ShowErrorMessage("You have not specified a valid folder.\nPlease select a folder and click OK.");
    // Overrides the Ok that the button's ModalResult sets, so the dialog stays open.
    SetModalResult(TModalResult::None);
  }
}

}  // namespace vantrel
