// An ordered list of item ID lists, each with a data pointer, optionally sorted and searched.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "support/comptr.h"
#include "support/error.h"

namespace vantrel {

// How a sorted list treats a list that compares equal to one it holds.
enum TPTDuplicates { dupIgnore = 0, dupAccept = 1, dupError = 2 };

class PidlListError : public TError {
 public:
  using TError::TError;
};

class TPTPidlList {
 public:
  TPTPidlList() = default;
  TPTPidlList(const TPTPidlList&) = delete;
  TPTPidlList& operator=(const TPTPidlList&) = delete;
  virtual ~TPTPidlList();

  // Stores the list itself, not a copy, and returns its index. Ownership passes to the list (when
  // Malloc is set) only when an entry is made: a sorted list with dupIgnore that finds an equal
  // list returns that entry's index and leaves pidl with the caller; dupError raises
  // PidlListError "TPTPidlList: Duplicate PIDL".
  virtual int Add(LPITEMIDLIST pidl);
  virtual int AddObject(LPITEMIDLIST pidl, void* data);

  LPITEMIDLIST Pidls(int index) const;
  void* Objects(int index) const;
  int Count() const { return static_cast<int>(entries_.size()); }
  int Capacity() const { return static_cast<int>(entries_.capacity()); }
  void SetCapacity(int capacity);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  // Entries compare through this folder's CompareIDs; without one, by their bytes.
  IShellFolder* ShellFolder() const { return folder_.get(); }
  void SetShellFolder(IShellFolder* folder);
  // With an allocator the list owns its lists and frees them with it on Delete and Clear.
  IMalloc* Malloc() const { return malloc_.get(); }
  void SetMalloc(IMalloc* malloc);
  TPTDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TPTDuplicates d) { duplicates_ = d; }

  // Binary search of a sorted list. Index: the match (the leftmost one with dupAccept) or the
  // insertion point.
  bool Find(LPCITEMIDLIST pidl, int& index) const;
  int IndexOf(LPCITEMIDLIST pidl) const;  // -1 when absent
  void Delete(int index);
  void Clear();

  // The order of the list: negative, 0 or positive.
  int Compare(LPCITEMIDLIST a, LPCITEMIDLIST b) const;

 private:
  struct Entry {
    LPITEMIDLIST pidl;
    void* data;
  };
  void CheckIndex(int index) const;
  void FreeEntry(const Entry& e);

  std::vector<std::unique_ptr<Entry>> entries_;
  bool sorted_ = false;
  ComPtr<IShellFolder> folder_;
  ComPtr<IMalloc> malloc_;
  TPTDuplicates duplicates_ = dupError;
};

// Byte order of two lists as used without a folder: the first differing byte, else the sizes.
int ComparePidlBytes(LPCITEMIDLIST a, LPCITEMIDLIST b);

}  // namespace vantrel
