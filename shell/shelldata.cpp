/*
 * Gives each node of the shell folder tree a data object and gives folders a persistent locator. A
 * node keeps its item list relative to its parent and builds its absolute list and its bound
 * folder only on demand, walking up the parent chain. The root is the one node with no parent: it
 * keeps its absolute list for good and reaches the folder above it through SplitPidl. The locator
 * holds either an item list or a special-folder number, calls OnChange only when its value really
 * changes, and reads and writes the byte record described in the header.
 */
#include "shell/shelldata.h"

#include <climits>

#include "shell/shellfolder.h"

namespace vantrel {

// ---- TPTShTreeData

TPTShTreeData::TPTShTreeData(TPTCustomShellTree* tree, TPTShTreeData* parent, LPCITEMIDLIST list)
    : tree_(tree), parent_(parent) {
  // A child needs only its relative list; its absolute list is made later from the parent's by
  // GetAbsIdList.
  if (parent_) {
    rel_ = CopyPidl(list);
    return;
  }
  // The root keeps its absolute list for good; the desktop is held as none.
  if (list) abs_ = CopyPidl(list);
  // For the root, rel_ is the last item of the absolute list; a list with no items (null or empty)
  // is copied whole instead.
  TPTIdListArray items(list);
  rel_ = CopyPidl(items.Count() > 0 ? items.ItemAt(items.Count() - 1) : list);
}

TPTShTreeData::~TPTShTreeData() = default;

LPCITEMIDLIST TPTShTreeData::GetAbsIdList() {
  // Built lazily by recursing up to the root and then cached. For a root abs_ is never filled
  // here, so a desktop root answers null.
  if (!abs_ && parent_) abs_ = ConcatPidls(parent_->GetAbsIdList(), rel_.get());
  return abs_.get();
}

IShellFolder* TPTShTreeData::GetParentFolder() {
  if (parent_) return parent_->GetFolder();
  // The root's parent folder is looked up again on every call, so an earlier result never goes
  // stale; a failed split leaves it null.
  rootParentFolder_.reset();
  PidlPtr parentPidl, last;
  if (FAILED(SplitPidl(abs_.get(), rootParentFolder_, parentPidl, last))) rootParentFolder_.reset();
  return rootParentFolder_.get();
}

IShellFolder* TPTShTreeData::GetFolder() {
  // A failed bind is not cached, so the next call tries the bind again.
  if (folder_) return folder_.get();
  if (parent_) {
    // A child binds through its parent's folder with its relative list; when the parent has no
    // folder, the child gets none either.
    IShellFolder* parentFolder = parent_->GetFolder();
    if (parentFolder &&
        FAILED(parentFolder->BindToObject(rel_.get(), nullptr, IID_IShellFolder, folder_.putVoid())))
      folder_.reset();
    return folder_.get();
  }
  // The root binds its absolute list from the desktop, and a desktop root takes the desktop folder
  // itself.
  HRESULT hr = abs_ && !PidlIsEmpty(abs_.get()) ? BindToFolder(abs_.get(), folder_) : GetDesktopFolder(folder_);
  if (FAILED(hr)) {
    folder_.reset();
    // Only a failure to get the desktop itself is raised; a root that cannot be bound just answers
    // null.
    if (!abs_ || PidlIsEmpty(abs_.get())) throw ShellError(hr);
  }
  return folder_.get();
}

// Passing null clears the cached folder.
void TPTShTreeData::SetFolder(IShellFolder* folder) {
  if (folder) folder->AddRef();
  folder_ = ComPtr<IShellFolder>(folder);
}

std::string TPTShTreeData::GetPath() { return PidlToPath(GetAbsIdList()); }

bool TPTShTreeData::CanRename() {
  // The root node and the desktop are never offered for renaming.
  if (!parent_) return false;
  LPCITEMIDLIST abs = GetAbsIdList();
  if (!abs || PidlIsEmpty(abs)) return false;
  IShellFolder* folder = GetParentFolder();
  if (!folder) return false;
  // The attributes are asked of the folder that holds this item, with the item's relative list.
  LPCITEMIDLIST items[1] = {rel_.get()};
  SFGAOF attrs = 0x40000177;
  return SUCCEEDED(folder->GetAttributesOf(1, items, &attrs)) && (attrs & SFGAO_CANRENAME) != 0;
}

void TPTShTreeData::SetRelIdList(LPCITEMIDLIST rel) {
  PidlPtr copy = CopyPidl(rel);  // before freeing: rel may be our own list
  // Only a child drops its absolute list, because it is derived from rel_; the root's absolute
  // list stays as it was.
  if (parent_) abs_.reset();
  folder_.reset();
  rel_ = std::move(copy);
  // Rebuilds the absolute list at once from the new relative list.
  GetAbsIdList();
}

void TPTShTreeData::InvalidateCache() {
  if (parent_) abs_.reset();  // the root's list is its identity, not a cache
  folder_.reset();
}

HRESULT TPTShTreeData::GetDropTarget(HWND owner, ComPtr<IDropTarget>& target) {
  target.reset();
  // A child asks the folder that holds it, passing owner as the window for any UI.
  if (parent_) {
    IShellFolder* folder = GetParentFolder();
    if (!folder) return E_FAIL;
    LPCITEMIDLIST items[1] = {rel_.get()};
    return folder->GetUIObjectOf(owner, 1, items, IID_IDropTarget, nullptr, target.putVoid());
  }
  // A root with a list uses GetUIObjectOfPidl, which passes no owner window; a desktop root uses
  // the file-system desktop folder's target.
  if (abs_) return GetUIObjectOfPidl(abs_.get(), IID_IDropTarget, target.putVoid());
  return DesktopDropTarget(target);
}

// ---- TPTShellLocator

LPCITEMIDLIST TPTShellLocator::IdList() {
  // Resolved on first read and kept; if resolving fails pidl_ stays null, and the next read tries
  // again.
  if (kind_ == bySpecialFolder && !pidl_) GetSpecialFolderPidl(nullptr, special_, pidl_);
  return pidl_.get();
}

void TPTShellLocator::SetIdList(LPCITEMIDLIST pidl) {
  // A list of two bytes or fewer holds nothing but its terminator and is stored as null, which
  // stands for the desktop.
  PidlPtr fresh = (pidl && PidlSize(pidl) > 2) ? CopyPidl(pidl) : PidlPtr();
  bool changed;
  if (pidl_) {
    const int order = ComparePidls(pidl_.get(), fresh.get());
    // Turning a special-folder locator into a list locator always counts as a change, even when
    // the two name the same folder.
    changed = kind_ == bySpecialFolder || (order != 0 && order != INT_MAX);
  } else {
    changed = kind_ == bySpecialFolder || fresh;
  }
  kind_ = byIdList;
  pidl_ = std::move(fresh);
  if (changed) Changed();
}

void TPTShellLocator::SetPath(const std::string& path) {
  PidlPtr pidl;
  PathToPidl(path, pidl);
  SetIdList(pidl.get());
}

void TPTShellLocator::SetSpecialFolder(int csidl) {
  // The number is kept as one byte, so only its low eight bits are compared and stored.
  const bool changed = kind_ != bySpecialFolder || special_ != static_cast<std::uint8_t>(csidl);
  kind_ = bySpecialFolder;
  special_ = static_cast<std::uint8_t>(csidl);
  // The cached list of the former value is dropped; IdList resolves the new number when it is next
  // read.
  pidl_.reset();
  if (changed) Changed();
}

void TPTShellLocator::Assign(TPTShellLocator* other) {
  if (!other) {
    // Clearing calls OnChange only when there was a list or a special folder to clear.
    if (pidl_ || kind_ == bySpecialFolder) {
      pidl_.reset();
      kind_ = byIdList;
      Changed();
    }
    return;
  }
  if (Equals(*other)) return;
  kind_ = other->kind_;
  special_ = other->special_;
  // The list is copied, so the two locators never share one buffer.
  pidl_ = other->pidl_ ? CopyPidl(other->pidl_.get()) : PidlPtr();
  Changed();
}

bool TPTShellLocator::Equals(TPTShellLocator& other) {
  if (this == &other) return true;
  if (kind_ != other.kind_) return false;
  // Special-folder locators are compared by number alone, never by their resolved lists.
  if (kind_ == bySpecialFolder) return special_ == other.special_;
  // List locators go through ComparePidls, so two null lists are equal.
  return ComparePidls(pidl_.get(), other.pidl_.get()) == 0;
}

void TPTShellLocator::WriteData(std::vector<std::uint8_t>& out) const {
  if (!ShouldStore()) return;
  out.push_back(kind_);
  if (kind_ != byIdList) {
    out.push_back(special_);
    return;
  }
  // The length is written in four bytes, low byte first: a 26-byte list gives 1A 00 00 00 and then
  // its 26 bytes.
  const UINT n = PidlSize(pidl_.get());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pidl_.get());
  out.insert(out.end(), bytes, bytes + n);
}

bool TPTShellLocator::ReadData(const std::uint8_t* data, std::size_t size, std::size_t& consumed) {
  consumed = 0;
  if (!data || size < 1) return false;
  // Any kind byte other than 0 is read as a special-folder record of two bytes.
  if (data[0] != 0) {
    if (size < 2) return false;
    kind_ = bySpecialFolder;
    special_ = data[1];
    pidl_.reset();
    consumed = 2;
    return true;
  }
  if (size < 5) return false;
  const std::uint32_t n = static_cast<std::uint32_t>(data[1]) | static_cast<std::uint32_t>(data[2]) << 8 |
                          static_cast<std::uint32_t>(data[3]) << 16 | static_cast<std::uint32_t>(data[4]) << 24;
  if (n == 0) {
    // An empty record names the desktop by its special-folder number.
    kind_ = bySpecialFolder;
    special_ = 0;
    pidl_.reset();
    consumed = 5;
    return true;
  }
  // Comparing n with size - 5 cannot overflow, because size is at least 5 here; the list must also
  // measure exactly n bytes.
  if (n > size - 5 || ValidPidlSize(data + 5, n) != n) return false;
  PidlPtr pidl;
  // A list of two bytes or fewer is only a terminator and is kept as null (the desktop).
  if (n > 2) {
    pidl = PidlFromBuffer(data + 5, n);
    if (!pidl) return false;
  }
  kind_ = byIdList;
  pidl_ = std::move(pidl);
  consumed = 5 + n;
  return true;
}

}  // namespace vantrel
