// The shell side of the folder tree: the data object of every node (its item ID lists and cached
// folders) and the folder locator (a persistent reference to a folder with a change callback and
// a compact byte layout).
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/pidl.h"
#include "support/comptr.h"
#include "toolkit/treeview.h"

namespace vantrel {

class TPTCustomShellTree;

class TPTShTreeData : public TObject {
 public:
  // With a parent, list is the item's list relative to the parent's folder; without one (the root
  // node) it is the root's absolute list (null: the desktop).
  TPTShTreeData(TPTCustomShellTree* tree, TPTShTreeData* parent, LPCITEMIDLIST list);
  ~TPTShTreeData() override;

  TPTCustomShellTree* Tree() const { return tree_; }
  TPTShTreeData* Parent() const { return parent_; }
  LPCITEMIDLIST RelIdList() const { return rel_.get(); }

  LPCITEMIDLIST GetAbsIdList();
  // Borrowed references, valid while this object holds them; null when the bind fails.
  IShellFolder* GetParentFolder();
  IShellFolder* GetFolder();  // raises ShellError when not even the desktop can be had
  // The folder the tree was filled from, for the root node.
  void SetFolder(IShellFolder* folder);
  std::string GetPath();
  bool CanRename();
  void SetRelIdList(LPCITEMIDLIST rel);
  void InvalidateCache();
  HRESULT GetDropTarget(HWND owner, ComPtr<IDropTarget>& target);

 private:
  TPTCustomShellTree* tree_;
  TPTShTreeData* parent_;
  PidlPtr rel_;
  PidlPtr abs_;
  ComPtr<IShellFolder> folder_;
  ComPtr<IShellFolder> rootParentFolder_;
};

class TPTShellLocator {
 public:
  enum Kind : std::uint8_t { byIdList = 0, bySpecialFolder = 1 };

  TPTShellLocator() = default;
  TPTShellLocator(const TPTShellLocator&) = delete;
  TPTShellLocator& operator=(const TPTShellLocator&) = delete;

  // Called after every effective change.
  std::function<void()> OnChange;

  Kind GetKind() const { return kind_; }
  int SpecialFolder() const { return special_; }
  // The list (null for the desktop); a special-folder locator resolves it on first read and keeps it.
  LPCITEMIDLIST IdList();
  void SetIdList(LPCITEMIDLIST pidl);
  void SetPath(const std::string& path);  // a path that does not parse sets null
  void SetSpecialFolder(int csidl);
  void Clear() { SetIdList(nullptr); }
  // Copies kind and value; null clears. Nothing happens when both are equal.
  void Assign(TPTShellLocator* other);
  bool Equals(TPTShellLocator& other);

  // The "Pidl" layout: kind byte; kind 1: the special-folder number; kind 0: a 4-byte length N
  // (terminator included) and N bytes of list. Written only when there is something to store.
  bool ShouldStore() const { return pidl_ || kind_ == bySpecialFolder; }
  void WriteData(std::vector<std::uint8_t>& out) const;
  // Reads one record at data; stores it directly (no callback). False, locator unchanged, for a
  // record that is truncated or holds a malformed list. consumed receives the record's size.
  bool ReadData(const std::uint8_t* data, std::size_t size, std::size_t& consumed);

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  Kind kind_ = byIdList;
  PidlPtr pidl_;
  std::uint8_t special_ = 0;
};

}  // namespace vantrel
