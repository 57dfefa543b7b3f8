// The shell's commands on the nodes of the shell tree: keys, verbs, renaming in place, the shell's
// context menu and the Send To fallback. What a command does, asks and reports is the shell's.
#include <cstring>

#include "shell/dataobject.h"
#include "shell/sendto.h"
#include "shell/shellfolder.h"
#include "shell/shelltreeops.h"
#include "shell/shellkeys.h"
#include "shell/shellmenu.h"
#include "shell/shellverbs.h"
#include "toolkit/waitcursor.h"

namespace vantrel {

namespace {

// Verbs that only fill the clipboard: the disk does not change, so no refresh follows.
bool ClipboardVerb(const char* verb) {
  return !IS_INTRESOURCE(verb) && (lstrcmpiA(verb, "copy") == 0 || lstrcmpiA(verb, "cut") == 0);
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

void InvalidateSubtree(TTreeNode* node) {
  if (TPTShTreeData* data = TPTCustomShellTree::ShData(node)) data->InvalidateCache();
  for (TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) InvalidateSubtree(c);
}

}  // namespace

// ---- keys and verbs

void TPTShellTree::KeyDown(WORD& key, unsigned shift) {
  TPTCustomShellTree::KeyDown(key, shift);
  if (key == 0 || Editing() || !HasOption(ptstoDefaultKeyHandling)) return;
  const WORD code = ShortCutOf(key, (shift & ssShift) != 0, (shift & ssCtrl) != 0, (shift & ssAlt) != 0);
  const TPTShellKey command = TreeKeyCommand(code);
  if (command == skCount) return;  // not ours: the control handles it as usual
  key = 0;
  TTreeNode* node = Selected();
  switch (command) {
    case skRename:
      EditLabel(node);
      break;
    case skRefresh:
      RefreshTree();
      break;
    case skCut:
      InvokeVerb(node, "cut");
      break;
    case skCopy:
      InvokeVerb(node, "copy");
      break;
    // Refreshed also when no verb ran (the root, or no such command): once, not twice.
    case skPaste:
      if (!InvokeVerb(node, "paste")) RefreshTree();
      break;
    case skDelete:
      if (!InvokeVerb(node, "delete")) RefreshTree();
      break;
    default:
      break;
  }
}

bool TPTShellTree::InvokeVerb(TTreeNode* node, const char* verb) {
  TPTShTreeData* data = ShData(node);
  if (!data || !node->Parent()) return false;  // the root has no verbs
  IShellFolder* folder = data->GetParentFolder();
  if (!folder) throw ShellError(E_FAIL);
  const HRESULT hr = InvokeItemVerb(folder, OwnerWindow(), data->RelIdList(), verb);
  if (hr == S_FALSE) return false;  // no command offers the verb: nothing ran
  if (!ClipboardVerb(verb)) RefreshTree();
  return true;
}

void TPTShellTree::EditLabel(TTreeNode* node) {
  if (!node || !Handle() || ReadOnly()) return;
  ::SetFocus(Handle());
  SendMessageA(Handle(), TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(node->ItemId()));
}

// ---- renaming in place

LRESULT TPTShellTree::Notify(NMHDR* header) {
  switch (header->code) {
    case TVN_BEGINLABELEDITA:
      return BeginLabelEdit(reinterpret_cast<NMTVDISPINFOA*>(header)) ? FALSE : TRUE;
    case TVN_ENDLABELEDITA:
      EndLabelEdit(reinterpret_cast<NMTVDISPINFOA*>(header));
      return FALSE;  // the node's text is set here, never by the control
    default:
      return TPTCustomShellTree::Notify(header);
  }
}

bool TPTShellTree::BeginLabelEdit(NMTVDISPINFOA* info) {
  TTreeNode* node = NodeFromItem(info->item.hItem);
  if (!node) return false;
  bool allow = true;
  if (OnEditing) OnEditing(*this, node, allow);
  TPTShTreeData* data = ShData(node);
  if (!data) {
    if (allow) editedNode_ = node;
    return allow;
  }
  allow = allow && data->CanRename();
  if (allow) {
    // The name as the user types it (for files: with its extension), not as it is shown.
    const std::string name = FolderDisplayName(data->GetParentFolder(), data->RelIdList(), dnForEditing);
    if (HWND edit = reinterpret_cast<HWND>(SendMessageA(Handle(), TVM_GETEDITCONTROL, 0, 0)))
      SetWindowTextA(edit, name.c_str());
  }
  if (allow) editedNode_ = node;
  return allow;
}

void TPTShellTree::EndLabelEdit(NMTVDISPINFOA* info) {
  TTreeNode* node = NodeFromItem(info->item.hItem);
  // One answer per edit: the control may report the end again while its edit box goes away.
  if (!node || node != editedNode_) return;
  editedNode_ = nullptr;
  if (!info->item.pszText) return;  // cancelled
  std::string text = Trim(info->item.pszText);
  TPTShTreeData* data = ShData(node);
  if (!data) {
    node->SetText(text);
    return;
  }
  if (OnEdited) OnEdited(*this, node, text);
  IShellFolder* folder = data->GetParentFolder();
  if (!folder) return;
  {
    TWaitCursor wait;
    renaming_ = true;
    ++selectionSuppression_;
    PidlPtr renamed;
    const HRESULT hr = RenameItem(folder, OwnerWindow(), data->RelIdList(), text, renamed);
    try {
      if (SUCCEEDED(hr)) {
        if (renamed) {
          InvalidateSubtree(node);
          node->SetText(FolderDisplayName(folder, renamed.get(), dnInFolder));
          data->SetRelIdList(renamed.get());
          CurrentFolder().SetIdList(data->GetAbsIdList());
        } else {
          node->SetText(FolderDisplayName(folder, data->RelIdList(), dnInFolder));
        }
        if (node->Parent()) SortChildren(node->Parent());
      } else {
        // Nothing changed on disk, so no notification comes for the flag to swallow.
        renaming_ = false;
      }
    } catch (...) {
      --selectionSuppression_;
      throw;
    }
    --selectionSuppression_;
  }
  if (refreshPending_) {
    // The edit control goes only after this notification; refresh once it has.
    refreshPending_ = false;
    StartTimer(2, 1);
  }
}

void TPTShellTree::Delete(TTreeNode* node) {
  if (editedNode_ == node) editedNode_ = nullptr;
  if (dragNode_ == node) dragNode_ = nullptr;
  TPTCustomShellTree::Delete(node);
}

LRESULT TPTShellTree::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_GETDLGCODE && Editing()) {
    // Enter and Escape belong to the label being edited, not to the form's default buttons.
    return TPTCustomShellTree::WndProc(msg, wp, lp) | DLGC_WANTALLKEYS;
  }
  return TPTCustomShellTree::WndProc(msg, wp, lp);
}

// ---- the shell's context menu

void TPTShellTree::NodeContextMenuHook(TTreeNode* node, POINT& pos, TPopupMenu*& menu) {
  TPTCustomShellTree::NodeContextMenuHook(node, pos, menu);
  if (!HasOption(ptstoContextMenus)) return;
  TPTShTreeData* data = ShData(node);
  if (!data || !node->Parent()) return;  // no menu for the root
  LPCITEMIDLIST absolute = data->GetAbsIdList();
  if (!absolute || PidlIsEmpty(absolute)) return;
  menu = nullptr;  // the shell's menu stands in for the control's
  ShowShellMenu(node, pos);
}

void TPTShellTree::ShowShellMenu(TTreeNode* node, POINT client) {
  TPTShTreeData* data = ShData(node);
  IShellFolder* folder = data->GetParentFolder();
  if (!folder) return;
  POINT screen = client;
  ClientToScreen(Handle(), &screen);
  TPTShellContextMenu menu;
  menu.onPopupHint = [this](const std::string& hint) {
    if (OnPopupHint) OnPopupHint(*this, hint);
  };
  BeginShellOperation();
  TPTShellContextMenu::Result result;
  try {
    result = menu.Show(folder, data->RelIdList(), OwnerWindow(), Handle(), screen, ReadOnly());
  } catch (...) {
    EndShellOperation();
    throw;
  }
  EndShellOperation();
  switch (result.choice) {
    case TPTShellContextMenu::chRename:
      EditLabel(node);
      break;
    case TPTShellContextMenu::chCommand:
      RefreshTree();
      break;
    case TPTShellContextMenu::chSendTo:
      SendTo(node, result.sendToIndex);
      break;
    default:
      break;
  }
}

void TPTShellTree::SendTo(TTreeNode* node, int index) {
  const std::vector<TPTSendToEntry>& entries = SendToEntries();
  TPTShTreeData* data = ShData(node);
  if (!data || index < 0 || index >= static_cast<int>(entries.size())) return;
  TPTShTreeData* parentData = ShData(node->Parent());
  ComPtr<IDataObject> object(TDataObject_shtv::Create(data->GetParentFolder(),
                                                      parentData ? parentData->GetAbsIdList() : nullptr,
                                                      data->RelIdList()));
  if (!object) throw ShellError(E_OUTOFMEMORY);
  SendToTarget(entries[static_cast<std::size_t>(index)].name, object.get());
}

}  // namespace vantrel
