/*
 * Walks, measures, copies and joins item ID lists. Each item begins with an unaligned 2-byte size,
 * and the list ends at a size below 2. The lists made here come from the shell allocator fetched
 * once by GetShellMalloc, unless a caller passes its own IMalloc. ValidPidlSize bounds the walk
 * over outside buffers before PidlFromBuffer copies them, and TPTIdListArray slices one source
 * list into copies it keeps in last_ until its next call.
 */
#include "shell/pidl.h"

#include <cstring>

#include "support/comptr.h"

namespace vantrel {

namespace {

USHORT ItemSize(LPCITEMIDLIST item) {
  USHORT cb;
  std::memcpy(&cb, item, sizeof cb);  // items are not aligned
  return cb;
}

const BYTE* Bytes(LPCITEMIDLIST p) { return reinterpret_cast<const BYTE*>(p); }

// Bytes of the items of pidl (terminator excluded), 0 for null.
UINT ItemBytes(LPCITEMIDLIST pidl) {
  const UINT size = PidlSize(pidl);
  return size >= 2 ? size - 2 : 0;
}

// Writes n bytes of src followed by a terminator into a block of n + 2 bytes.
void FillList(BYTE* dst, const BYTE* src, UINT n) {
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
  dst[n + 1] = 0;
}

}  // namespace

IMalloc* GetShellMalloc() {
  // Initialized once; if SHGetMalloc fails, the allocator stays null and every allocation through
  // it here returns null.
  static ComPtr<IMalloc> malloc = [] {
    ComPtr<IMalloc> m;
    if (FAILED(SHGetMalloc(m.put()))) m.reset();
    return m;
  }();
  return malloc.get();
}

void* ShellAlloc(std::size_t size) {
  IMalloc* m = GetShellMalloc();
  return m ? m->Alloc(size) : nullptr;
}

void ShellFree(void* block) {
  if (!block) return;
  if (IMalloc* m = GetShellMalloc()) m->Free(block);
}

UINT PidlSize(LPCITEMIDLIST pidl) {
  if (!pidl) return 0;
  UINT size = 0;
  // Example: items of 10 and 6 bytes give 16, plus the 2-byte terminator, 18.
  for (USHORT cb = ItemSize(pidl); cb >= 2; cb = ItemSize(pidl)) {
    size += cb;
    pidl = reinterpret_cast<LPCITEMIDLIST>(Bytes(pidl) + cb);
  }
  return size + 2;
}

int PidlItemCount(LPCITEMIDLIST pidl) {
  int n = 0;
  for (LPCITEMIDLIST p = pidl; p && ItemSize(p) >= 2; p = PidlNextItem(p)) ++n;
  return n;
}

bool PidlIsEmpty(LPCITEMIDLIST pidl) { return pidl && ItemSize(pidl) < 2; }

LPCITEMIDLIST PidlNextItem(LPCITEMIDLIST pidl) {
  if (!pidl) return nullptr;
  const USHORT cb = ItemSize(pidl);
  if (cb < 2) return nullptr;
  return reinterpret_cast<LPCITEMIDLIST>(Bytes(pidl) + cb);
}

LPITEMIDLIST CopyPidl(IMalloc* malloc, LPCITEMIDLIST pidl) {
  if (!malloc) malloc = GetShellMalloc();
  if (!malloc) return nullptr;
  const UINT n = ItemBytes(pidl);
  auto* dst = static_cast<BYTE*>(malloc->Alloc(n + 2));
  if (!dst) return nullptr;
  // A null source has n = 0, so the result is just the terminator: the empty list.
  FillList(dst, Bytes(pidl), n);
  return reinterpret_cast<LPITEMIDLIST>(dst);
}

PidlPtr CopyPidl(LPCITEMIDLIST pidl) { return PidlPtr(CopyPidl(nullptr, pidl)); }

LPITEMIDLIST ConcatPidls(IMalloc* malloc, LPCITEMIDLIST first, LPCITEMIDLIST second) {
  if (!malloc) malloc = GetShellMalloc();
  if (!malloc) return nullptr;
  const UINT n1 = ItemBytes(first);
  const UINT n2 = ItemBytes(second);
  auto* dst = static_cast<BYTE*>(malloc->Alloc(n1 + n2 + 2));
  if (!dst) return nullptr;
  if (n1) std::memcpy(dst, Bytes(first), n1);
  // Only second's terminator is written; first's is dropped. Example: 10 and 6 item bytes give an
  // 18-byte block.
  FillList(dst + n1, Bytes(second), n2);
  return reinterpret_cast<LPITEMIDLIST>(dst);
}

PidlPtr ConcatPidls(LPCITEMIDLIST first, LPCITEMIDLIST second) {
  return PidlPtr(ConcatPidls(nullptr, first, second));
}

std::size_t ValidPidlSize(const void* data, std::size_t length) {
  if (!data) return 0;
  const auto* p = static_cast<const BYTE*>(data);
  std::size_t pos = 0;
  for (;;) {
    if (length - pos < 2) return 0;  // no room for a size field: terminator missing
    USHORT cb;
    std::memcpy(&cb, p + pos, sizeof cb);
    // Example: with length 12, an 8-byte item followed by a zero size returns 10.
    if (cb == 0) return pos + 2;
    if (cb < 2 || cb > length - pos) return 0;
    pos += cb;
  }
}

PidlPtr PidlFromBuffer(const void* data, std::size_t length) {
  if (ValidPidlSize(data, length) == 0) return PidlPtr();
  // CopyPidl walks without a length, so it runs only after the buffer has been checked.
  return CopyPidl(static_cast<LPCITEMIDLIST>(data));
}

TPTIdListArray::TPTIdListArray(LPCITEMIDLIST pidl) : source_(pidl), count_(PidlItemCount(pidl)) {}

LPCITEMIDLIST TPTIdListArray::ItemAt(int index) {
  // The previous list is freed first, so a pointer from an earlier call is invalid even when this
  // one returns null.
  last_.reset();
  if (!source_ || index < 0) return nullptr;
  if (count_ == 0) {
    // An empty source has no item to copy; only index 0 names it, as the desktop.
    if (index == 0) last_ = CopyPidl(source_);
    return last_.get();
  }
  if (index >= count_) return nullptr;
  LPCITEMIDLIST item = source_;
  for (int i = 0; i < index; ++i) item = PidlNextItem(item);
  const USHORT cb = ItemSize(item);
  auto* dst = static_cast<BYTE*>(ShellAlloc(cb + 2u));
  if (!dst) return nullptr;
  FillList(dst, Bytes(item), cb);
  last_.reset(reinterpret_cast<LPITEMIDLIST>(dst));
  return last_.get();
}

LPCITEMIDLIST TPTIdListArray::DropLast(int n) {
  last_.reset();
  if (!source_ || n < 0 || n > count_) return nullptr;
  LPCITEMIDLIST end = source_;
  // Example: with 3 items and n = 1, the walk passes 2 items, and their bytes are copied with a
  // fresh terminator; n = Count() copies no bytes.
  for (int i = 0; i < count_ - n; ++i) end = PidlNextItem(end);
  const UINT bytes = static_cast<UINT>(Bytes(end) - Bytes(source_));
  auto* dst = static_cast<BYTE*>(ShellAlloc(bytes + 2));
  if (!dst) return nullptr;
  FillList(dst, Bytes(source_), bytes);
  last_.reset(reinterpret_cast<LPITEMIDLIST>(dst));
  return last_.get();
}

}  // namespace vantrel
