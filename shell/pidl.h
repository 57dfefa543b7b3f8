// Item ID lists: the shell allocator, ownership, arithmetic and the bounded walk of untrusted bytes.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <cstddef>
#include <utility>

namespace vantrel {

// The shell allocator, obtained once; every list these routines make comes from it.
IMalloc* GetShellMalloc();
void* ShellAlloc(std::size_t size);     // null when the allocator refuses
void ShellFree(void* block);            // null is allowed

// Sole owner of one item ID list from the shell allocator; frees it with ShellFree.
class PidlPtr {
 public:
  PidlPtr() = default;
  explicit PidlPtr(LPITEMIDLIST p) : p_(p) {}
  PidlPtr(const PidlPtr&) = delete;
  PidlPtr& operator=(const PidlPtr&) = delete;
  PidlPtr(PidlPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PidlPtr& operator=(PidlPtr&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~PidlPtr() { reset(); }

  LPITEMIDLIST get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(LPITEMIDLIST p = nullptr) {
    if (p_ != p) ShellFree(std::exchange(p_, p));
  }
  LPITEMIDLIST release() { return std::exchange(p_, nullptr); }
  // For out-parameters of shell calls: frees what is held and hands out the slot.
  LPITEMIDLIST* put() {
    reset();
    return &p_;
  }

 private:
  LPITEMIDLIST p_ = nullptr;
};

// Size in bytes including the 2-byte terminator; 0 for null. An item whose size field is below 2
// counts as the end of the list, so a damaged list never sends the walk backwards or in place.
UINT PidlSize(LPCITEMIDLIST pidl);
// Number of items (0 for null and for the empty list).
int PidlItemCount(LPCITEMIDLIST pidl);
// True for a list with no items (the desktop); false for null.
bool PidlIsEmpty(LPCITEMIDLIST pidl);
// The item after this one, or null at the terminator.
LPCITEMIDLIST PidlNextItem(LPCITEMIDLIST pidl);

// Copies: with an allocator the caller frees the result with that allocator; without one the
// shell allocator is used. A null source copies as the empty list. Null when allocation fails.
LPITEMIDLIST CopyPidl(IMalloc* malloc, LPCITEMIDLIST pidl);
PidlPtr CopyPidl(LPCITEMIDLIST pidl);
// The items of first followed by those of second (either may be null).
LPITEMIDLIST ConcatPidls(IMalloc* malloc, LPCITEMIDLIST first, LPCITEMIDLIST second);
PidlPtr ConcatPidls(LPCITEMIDLIST first, LPCITEMIDLIST second);

// For lists read from outside (a stream, a drop): the size of the well-formed list that starts at
// data and lies wholly within length bytes, terminator included; 0 when an item runs past the end,
// has a size below 2, or the terminator is missing.
std::size_t ValidPidlSize(const void* data, std::size_t length);
// A shell-allocated copy of such a list, or null when it is malformed.
PidlPtr PidlFromBuffer(const void* data, std::size_t length);

// A read-only view of one absolute list as an array of items. The source is neither copied nor
// owned; the list handed out by ItemAt or DropLast belongs to the array and lives until the next
// such call, so a caller that keeps it copies it.
class TPTIdListArray {
 public:
  explicit TPTIdListArray(LPCITEMIDLIST pidl);
  TPTIdListArray(const TPTIdListArray&) = delete;
  TPTIdListArray& operator=(const TPTIdListArray&) = delete;

  int Count() const { return count_; }
  // A one-item list holding item index; the empty list for index 0 of an empty source; else null.
  LPCITEMIDLIST ItemAt(int index);
  // The first Count() - n items; n = Count() gives the empty list; null when n is out of 0..Count().
  LPCITEMIDLIST DropLast(int n);

 private:
  LPCITEMIDLIST source_;
  int count_;
  PidlPtr last_;
};

}  // namespace vantrel
