// Shell folders reached from item ID lists: binding, splitting, paths, special folders,
// comparison, display names, icons and the system image list.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <string>

#include "shell/pidl.h"
#include "support/comptr.h"
#include "support/error.h"

namespace vantrel {

// A failed shell call; the text is the system's message for the code.
class ShellError : public TError {
 public:
  explicit ShellError(HRESULT code);
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};
std::string SystemMessage(HRESULT code);

// Display-name kinds: indexes into the shell's display flags.
enum : int {
  dnNormal = 0,      // SHGDN_NORMAL
  dnInFolder = 1,    // SHGDN_INFOLDER
  dnForParsing = 2,  // SHGDN_FORPARSING
  dnForEditing = 3,  // SHGDN_INFOLDER | SHGDN_FOREDITING
};
// Image-list sizes.
enum : int { ilSmall = 0, ilLarge = 1 };
// The special-folder answer for a list that is none of them.
constexpr int kNoSpecialFolder = 50;

HRESULT GetDesktopFolder(ComPtr<IShellFolder>& folder);
// The folder of an absolute list; null or empty gives the desktop.
HRESULT BindToFolder(LPCITEMIDLIST pidl, ComPtr<IShellFolder>& folder);
// The folder holding the item, the list of that folder (null for the desktop) and the item's own
// one-item list. The desktop itself splits as the file-system folder that holds it. On failure
// all three outputs are empty.
HRESULT SplitPidl(LPCITEMIDLIST pidl, ComPtr<IShellFolder>& parentFolder, PidlPtr& parentPidl, PidlPtr& lastItem);
// An interface of the item, asked of the folder that holds it, with no owner window.
HRESULT GetUIObjectOfPidl(LPCITEMIDLIST pidl, REFIID iid, void** object);
HRESULT DesktopDropTarget(ComPtr<IDropTarget>& target);

// Parses a path (cut to 259 characters) in the desktop; pidl is null on failure.
HRESULT PathToPidl(const std::string& path, PidlPtr& pidl);
// The file-system path of a list (null means the desktop), or empty.
std::string PidlToPath(LPCITEMIDLIST pidl);

HRESULT GetSpecialFolderPidl(HWND owner, int code, PidlPtr& pidl);
std::string SpecialFolderPath(HWND owner, int code);
// The lowest special-folder code naming the same object, kNoSpecialFolder for none.
int SpecialFolderOfPidl(LPCITEMIDLIST pidl);

// 0 when both lists name the same object. Null and empty lists are told apart from each other and
// from the rest (-1); a failed comparison gives 2147483647, which callers take as a difference.
int ComparePidls(LPCITEMIDLIST a, LPCITEMIDLIST b);

// The name of a relative list in a folder (null folder: the desktop) of the given kind, or empty.
std::string FolderDisplayName(IShellFolder* folder, LPCITEMIDLIST relative, int kind);
// The in-folder name of an absolute list; raises ShellError when its parent cannot be bound.
std::string PidlDisplayName(LPCITEMIDLIST pidl);
// Text of a shell string record in any of its three forms; an offset is read within relative only.
std::string StrRetToString(LPCITEMIDLIST relative, const STRRET& str);
void FreeStrRet(STRRET& str);

// System image list index of an absolute list (null: the desktop) with extra SHGFI_ flags; 0 on error.
int PidlIconIndex(LPCITEMIDLIST pidl, UINT flags);
// The system image list of a size; the shell's overlay marks are added on first use where supported.
HIMAGELIST SystemImageList(int sizeIndex);
// Adds the shared-folder and shortcut marks of "shell32.dll" as overlays 1 and 2 of both lists.
void InstallShellOverlays();
bool ShellOverlaysInstalled();

}  // namespace vantrel
