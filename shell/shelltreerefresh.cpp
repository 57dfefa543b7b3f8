// The shell tree in step with the namespace: refresh by difference and the drive watches.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/pidllist.h"
#include "toolkit/waitcursor.h"
#include "shell/shellsystem.h"
#include "shell/shelltree.h"

namespace vantrel {

namespace {

// Up to this many new items of one folder are inserted at their sorted place one by one.
constexpr std::size_t kInPlaceInserts = 64;

// The key is the raw bytes of the list, PidlSize long. It may hold zero bytes, and byte-identical
// lists share a key.
std::string PidlKey(LPCITEMIDLIST pidl) {
  return std::string(reinterpret_cast<const char*>(pidl), PidlSize(pidl));
}

// True when node is ancestor itself or lies beneath it.
bool IsSameOrBelow(TTreeNode* node, TTreeNode* ancestor) {
  for (TTreeNode* n = node; n; n = n->Parent())
    if (n == ancestor) return true;
  return false;
}

}  // namespace

void TPTCustomShellTree::RefreshTree() {
  // During a shell operation or a label edit, the refresh is only marked. It runs when that
  // operation or edit ends.
  if (shellOperation_ || Editing()) {
    refreshPending_ = true;
    return;
  }
  // An empty tree has nothing to compare against, so it is built in full.
  if (NodeCount() == 0) {
    FillTree();
    return;
  }
  TWaitCursor hourglass;
  if (OnFillStart) OnFillStart();
  ++selectionSuppression_;
  // The selection is cleared first so deletions do not move it node by node. RefreshNode moves
  // refreshSelection_ up when the selected node goes.
  refreshSelection_ = Selected();
  SetSelected(nullptr);
  BeginUpdate();
  // On failure, the update lock and suppression are undone, and OnFillComplete still pairs the
  // earlier OnFillStart.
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
    // The restored selection, possibly an ancestor of the old one, moves the current folder at
    // once.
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
  // GetFolder lends its pointer; the added reference gives the ComPtr its own. This keeps the
  // folder alive while children are deleted and inserted.
  borrowed->AddRef();
  ComPtr<IShellFolder> folder(borrowed);

  // What the folder holds now, in enumeration order.
  std::vector<PidlPtr> present;
  {
    ComPtr<IEnumIDList> items;
    // Enumerating a drive without media shows no system error box; the old mode is restored after.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    if (SUCCEEDED(folder->EnumObjects(nullptr, EnumFlags(), items.put())) && items) {
      for (;;) {
        PidlPtr item;
        ULONG fetched = 0;
        // The loop ends at the first answer other than S_OK. A failed enumeration leaves present
        // empty, and every shown child then counts as vanished.
        if (items->Next(1, item.put(), &fetched) != S_OK || fetched == 0) break;
        present.push_back(std::move(item));
      }
    }
    SetErrorMode(oldMode);
  }

  // Unchanged items leave both sides. Most come back with the very same bytes, found by hashing;
  // the rest are looked up in order by the folder's CompareIDs.
  std::unordered_map<std::string, std::vector<TTreeNode*>> shownByBytes;
  // Counts only children with shell data; the insertion choice below uses it.
  std::size_t shownCount = 0;
  for (TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (TPTShTreeData* cd = ShData(c)) {
      shownByBytes[PidlKey(cd->RelIdList())].push_back(c);
      ++shownCount;
    }
  }
  std::vector<bool> isNew(present.size(), true);
  for (std::size_t j = 0; j < present.size(); ++j) {
    auto it = shownByBytes.find(PidlKey(present[j].get()));
    if (it == shownByBytes.end() || it->second.empty()) continue;
    // Each byte match takes one node from its bucket, so duplicates pair one to one. Example: two
    // shown nodes with equal bytes and one present item leave one node for the next step.
    it->second.pop_back();
    isNew[j] = false;
  }
  // The leftover shown nodes are sorted by the folder's CompareIDs with duplicates kept. IndexOf
  // then matches items the folder calls equal even when their bytes differ.
  TPTPidlList shown;
  shown.SetShellFolder(folder.get());
  shown.SetDuplicates(dupAccept);
  for (auto& entry : shownByBytes)
    for (TTreeNode* c : entry.second) shown.AddObject(const_cast<LPITEMIDLIST>(ShData(c)->RelIdList()), c);
  shown.SetSorted(true);
  for (std::size_t j = present.size(); j-- > 0;) {
    if (!isNew[j] || shown.Count() == 0) continue;
    const int i = shown.IndexOf(present[j].get());
    if (i >= 0) {
      shown.Delete(i);
      isNew[j] = false;
    }
  }

  // What is left shown has vanished.
  for (int i = shown.Count() - 1; i >= 0; --i) {
    auto* gone = static_cast<TTreeNode*>(shown.Objects(i));
    shown.Delete(i);
    // Example: the selection is C:\a\b and a vanishes; the selection to restore becomes the node
    // of C:\.
    if (refreshSelection_ && IsSameOrBelow(refreshSelection_, gone)) refreshSelection_ = gone->Parent();
    gone->Delete();
  }

  // What is left present is new. A few go straight to their sorted place; many are appended and
  // the children sorted once.
  const std::size_t newCount = static_cast<std::size_t>(std::count(isNew.begin(), isNew.end(), true));
  if (newCount > 0) {
    // Example: 3 new items in a folder showing 10 go to their places one by one. 65 new items, or
    // any new items in a folder that showed none, are appended and then sorted once.
    const bool inPlace = newCount <= kInPlaceInserts && shownCount > 0;
    std::vector<TTreeNode*> kids;
    if (inPlace)
      for (TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) kids.push_back(c);
    bool added = false;
    for (std::size_t j = 0; j < present.size(); ++j) {
      if (!isNew[j]) continue;
      std::size_t at = kids.size();
      if (inPlace) {
        // The first child that sorts after the new item.
        LPCITEMIDLIST item = present[j].get();
        at = static_cast<std::size_t>(
            std::upper_bound(kids.begin(), kids.end(), item,
                             [&](LPCITEMIDLIST a, TTreeNode* b) {
                               TPTShTreeData* bd = ShData(b);
                               if (!bd) return false;
                               const HRESULT hr = folder->CompareIDs(0, a, bd->RelIdList());
                               return SUCCEEDED(hr) && static_cast<short>(HRESULT_CODE(hr)) < 0;
                             }) -
            kids.begin());
        // These fields steer AddShellItem and are reset right after, so other callers append at
        // the end.
        insertInPlace_ = true;
        insertAfter_ = at == 0 ? nullptr : kids[at - 1];
      }
      // Cleared so that it is non-null only when AddShellItem really inserted a node; the item may
      // be refused.
      lastInserted_ = nullptr;
      const HRESULT hr = AddShellItem(folder.get(), data->GetAbsIdList(), present[j].get(), node);
      insertInPlace_ = false;
      insertAfter_ = nullptr;
      if (SUCCEEDED(hr) && lastInserted_) {
        added = true;
        // Later new items are placed against this one too.
        if (inPlace) kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), lastInserted_);
      }
    }
    if (added && !inPlace) SortChildren(node);
  }
  // Every child is visited. New or never-expanded nodes return at once from the first check.
  for (TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) RefreshNode(c);
}

void TPTCustomShellTree::WatchAllDrives() {
  // Notifications are posted to the window, so without one nothing is watched. The thread is made
  // once and reused.
  if (!hwnd_) return;
  if (!changeThread_) changeThread_ = std::make_unique<TChangeHandlerThread>(hwnd_, WM_PT_CHANGENOTIFY);
  changeThread_->RemoveAllWatches();
  const DWORD drives = GetLogicalDrives();
  // Bit 0 is A through bit 25 Z; bit 2 gives "C:\".
  for (int bit = 0; bit < 26; ++bit) {
    if ((drives & (1u << bit)) == 0) continue;
    std::string root = "?:\\";
    root[0] = static_cast<char>('A' + bit);
    const UINT type = GetDriveTypeA(root.c_str());
    // Only fixed drives, RAM disks and connected network drives are watched.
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
  // "C:\dir" gives "C:". "\\srv\shr\x" gives "\\srv\shr". A path without a share keeps the whole
  // path, and any other form is ignored.
  if (path.size() >= 2 && path[1] == ':') {
    root = path.substr(0, 2);
  } else if (path.rfind("\\\\", 0) == 0) {
    const std::size_t share = path.find('\\', 2);
    const std::size_t end = share == std::string::npos ? std::string::npos : path.find('\\', share + 1);
    root = path.substr(0, end);
  } else {
    return;
  }
  // File names are watched only when the tree shows non-folders.
  const DWORD filter = HasOption(ptstoIncludeNonFolders) ? (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)
                                                         : FILE_NOTIFY_CHANGE_DIR_NAME;
  int slot = -1;
  // The backslash makes the watch cover the drive's root folder, as in "C:\".
  changeThread_->AddWatch(root + "\\", filter, slot, true);
}

}  // namespace vantrel
