/*
 * Holds item ID lists with one data pointer each, kept in insertion order or, once sorted, in the
 * order of Compare, which uses the shell folder's CompareIDs or else raw bytes. Add and AddObject
 * place a sorted entry at the position Find's binary search returns and apply the duplicates rule.
 * The list frees its lists only when an allocator is set.
 */
#include "shell/pidllist.h"

#include <algorithm>

#include "shell/pidl.h"

namespace vantrel {

namespace {

ComPtr<IShellFolder> Referenced(IShellFolder* p) {
  // Takes a reference of its own before wrapping the pointer.
  if (p) p->AddRef();
  return ComPtr<IShellFolder>(p);
}

ComPtr<IMalloc> Referenced(IMalloc* p) {
  if (p) p->AddRef();
  return ComPtr<IMalloc>(p);
}

}  // namespace

int ComparePidlBytes(LPCITEMIDLIST a, LPCITEMIDLIST b) {
  const UINT sa = PidlSize(a);
  const UINT sb = PidlSize(b);
  const auto* pa = reinterpret_cast<const unsigned char*>(a);
  const auto* pb = reinterpret_cast<const unsigned char*>(b);
  const UINT n = std::min(sa, sb);
  // The bytes include the terminators, so a list whose items begin another list sorts first: its
  // terminator 0 meets the other's next size field.
  for (UINT i = 0; i < n; ++i)
    if (pa[i] != pb[i]) return static_cast<int>(pa[i]) - static_cast<int>(pb[i]);
  return static_cast<int>(sa) - static_cast<int>(sb);
}

TPTPidlList::~TPTPidlList() { Clear(); }

int TPTPidlList::Compare(LPCITEMIDLIST a, LPCITEMIDLIST b) const {
  if (!folder_) return ComparePidlBytes(a, b);
  const HRESULT hr = folder_->CompareIDs(0, a, b);
  // CompareIDs reports its order in the low 16 bits; the short cast makes 0xFFFF read as -1.
  return static_cast<short>(HRESULT_CODE(hr));
}

int TPTPidlList::Add(LPITEMIDLIST pidl) { return AddObject(pidl, nullptr); }

int TPTPidlList::AddObject(LPITEMIDLIST pidl, void* data) {
  int index = Count();
  // Unsorted lists append at Count(). Sorted ones insert at Find's index, and with dupAccept an
  // equal list goes before its equals.
  if (sorted_ && Find(pidl, index)) {
    if (duplicates_ == dupIgnore) return index;
    if (duplicates_ == dupError) throw PidlListError("TPTPidlList: Duplicate PIDL");
  }
  entries_.insert(entries_.begin() + index, std::make_unique<Entry>(Entry{pidl, data}));
  return index;
}

void TPTPidlList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw PidlListError("TPTPidlList: index out of bounds");
}

LPITEMIDLIST TPTPidlList::Pidls(int index) const {
  CheckIndex(index);
  return entries_[static_cast<std::size_t>(index)]->pidl;
}

void* TPTPidlList::Objects(int index) const {
  CheckIndex(index);
  return entries_[static_cast<std::size_t>(index)]->data;
}

void TPTPidlList::SetCapacity(int capacity) {
  if (capacity > Capacity()) entries_.reserve(static_cast<std::size_t>(capacity));
}

void TPTPidlList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  // stable_sort keeps equal entries in their current order; duplicates already held stay, whatever
  // the Duplicates rule says.
  if (sorted)
    std::stable_sort(entries_.begin(), entries_.end(),
                     [this](const auto& a, const auto& b) { return Compare(a->pidl, b->pidl) < 0; });
  sorted_ = sorted;
}

void TPTPidlList::SetShellFolder(IShellFolder* folder) { folder_ = Referenced(folder); }

void TPTPidlList::SetMalloc(IMalloc* malloc) { malloc_ = Referenced(malloc); }

bool TPTPidlList::Find(LPCITEMIDLIST pidl, int& index) const {
  bool found = false;
  int lo = 0;
  int hi = Count() - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(entries_[static_cast<std::size_t>(mid)]->pidl, pidl);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Example: for entries comparing -1, 0, 0, +1, mid 1 matches, lo becomes 1 and the loop
        // stops; with dupAccept, mid 0 then moves lo to 1, still the leftmost match.
        if (duplicates_ != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

int TPTPidlList::IndexOf(LPCITEMIDLIST pidl) const {
  if (sorted_) {
    int index;
    return Find(pidl, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(entries_[static_cast<std::size_t>(i)]->pidl, pidl) == 0) return i;
  return -1;
}

void TPTPidlList::FreeEntry(const Entry& e) {
  if (malloc_ && e.pidl) malloc_->Free(e.pidl);
}

void TPTPidlList::Delete(int index) {
  CheckIndex(index);
  const auto it = entries_.begin() + index;
  FreeEntry(**it);
  entries_.erase(it);
}

void TPTPidlList::Clear() {
  for (const auto& e : entries_) FreeEntry(*e);
  entries_.clear();
}

}  // namespace vantrel
