// The shell tree in step with the namespace: refresh by difference and the drive watches.
#include "shell/pidllist.h"
#include "shell/shellsystem.h"
#include "shell/shelltree.h"

namespace vantrel {

namespace {

bool IsSameOrBelow(TTreeNode* node, TTreeNode* ancestor) {
  for (TTreeNode* n = node; n; n = n->Parent())
    if (n == ancestor) return true;
  return false;
}

}  // namespace

void TPTCustomShellTree::RefreshTree() {
  if (shellOperation_ || Editing()) {
    refreshPending_ = true;
    return;
  }
  if (NodeCount() == 0) {
    FillTree();
    return;
  }
  struct Cursor {
    HCURSOR old = SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
    ~Cursor() { SetCursor(old); }
  } hourglass;
  if (OnFillStart) OnFillStart();
  ++selectionSuppression_;
  refreshSelection_ = Selected();
  SetSelected(nullptr);
  BeginUpdate();
  try {
    if (TTreeNode* first = GetFirstNode()) RefreshNode(first);
  } catch (...) {
    EndUpdate();
    --selectionSuppression_;
    refreshSelection_ = nullptr;
    if (OnFillComplete) OnFillComplete();
    throw;
  }
  EndUpdate();
  --selectionSuppression_;
  if (TTreeNode* again = refreshSelection_) {
    refreshSelection_ = nullptr;
    userInitiated_ = true;
    SetSelected(again);
  }
  if (OnFillComplete) OnFillComplete();
}

void TPTCustomShellTree::RefreshNode(TTreeNode* node) {
  // A node never expanded is left for its first expansion.
  if (node->HasChildren() && !node->HasChildNodes()) return;
  TPTShTreeData* data = ShData(node);
  if (!data) return;
  IShellFolder* borrowed = data->GetFolder();
  if (!borrowed) return;
  borrowed->AddRef();
  ComPtr<IShellFolder> folder(borrowed);

  // What the tree shows, ordered for lookup.
  TPTPidlList shown;
  shown.SetShellFolder(folder.get());
  shown.SetDuplicates(dupAccept);
  for (TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
    if (TPTShTreeData* cd = ShData(c)) shown.AddObject(const_cast<LPITEMIDLIST>(cd->RelIdList()), c);
  shown.SetSorted(true);

  // What the folder holds now, in enumeration order.
  TPTPidlList present;
  present.SetShellFolder(folder.get());
  present.SetMalloc(GetShellMalloc());
  {
    ComPtr<IEnumIDList> items;
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    if (SUCCEEDED(folder->EnumObjects(nullptr, EnumFlags(), items.put())) && items) {
      for (;;) {
        LPITEMIDLIST item = nullptr;
        ULONG fetched = 0;
        if (items->Next(1, &item, &fetched) != S_OK || fetched == 0) {
          ShellFree(item);
          break;
        }
        present.Add(item);
      }
    }
    SetErrorMode(oldMode);
  }

  // Unchanged items leave both lists.
  for (int j = present.Count() - 1; j >= 0; --j) {
    const int i = shown.IndexOf(present.Pidls(j));
    if (i >= 0) {
      shown.Delete(i);
      present.Delete(j);
    }
  }
  // What is left shown has vanished.
  for (int i = shown.Count() - 1; i >= 0; --i) {
    auto* gone = static_cast<TTreeNode*>(shown.Objects(i));
    shown.Delete(i);
    if (refreshSelection_ && IsSameOrBelow(refreshSelection_, gone)) refreshSelection_ = gone->Parent();
    gone->Delete();
  }
  // What is left present is new.
  bool added = false;
  for (int j = 0; j < present.Count(); ++j) {
    lastInserted_ = nullptr;
    if (SUCCEEDED(AddShellItem(folder.get(), data->GetAbsIdList(), present.Pidls(j), node)) && lastInserted_)
      added = true;
  }
  if (added) SortChildren(node);
  for (TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) RefreshNode(c);
}

void TPTCustomShellTree::WatchAllDrives() {
  if (!hwnd_) return;
  if (!changeThread_) changeThread_ = std::make_unique<TChangeHandlerThread>(hwnd_, WM_PT_CHANGENOTIFY);
  changeThread_->RemoveAllWatches();
  const DWORD drives = GetLogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    if ((drives & (1u << bit)) == 0) continue;
    std::string root = "?:\\";
    root[0] = static_cast<char>('A' + bit);
    const UINT type = GetDriveTypeA(root.c_str());
    if (type == DRIVE_FIXED || type == DRIVE_RAMDISK || (type == DRIVE_REMOTE && IsNetDriveConnected(root[0])))
      WatchDrive(root);
  }
}

void TPTCustomShellTree::WatchDrive(const std::string& path) {
  if (!hwnd_) return;
  if (!changeThread_) changeThread_ = std::make_unique<TChangeHandlerThread>(hwnd_, WM_PT_CHANGENOTIFY);
  if (path.empty()) {
    changeThread_->RemoveAllWatches();
    return;
  }
  // The drive part: "C:" or "\\server\share".
  std::string root;
  if (path.size() >= 2 && path[1] == ':') {
    root = path.substr(0, 2);
  } else if (path.rfind("\\\\", 0) == 0) {
    const std::size_t share = path.find('\\', 2);
    const std::size_t end = share == std::string::npos ? std::string::npos : path.find('\\', share + 1);
    root = path.substr(0, end);
  } else {
    return;
  }
  const DWORD filter = HasOption(ptstoIncludeNonFolders) ? (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)
                                                         : FILE_NOTIFY_CHANGE_DIR_NAME;
  int slot = -1;
  changeThread_->AddWatch(root + "\\", filter, slot, true);
}

}  // namespace vantrel
