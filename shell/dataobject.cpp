/*
 * Builds the two clipboard blocks a dragged tree item offers, a CIDA list of item identifiers and
 * a DROPFILES file list, and serves them through an IDataObject. The constructor makes both blocks
 * once and lists in formats_ each format whose block was made. QueryGetData matches a request
 * against that list, and GetData hands out a fresh copy of the matching block, which the receiver
 * then owns. ItemDragEffects and AllowedDropEffects turn shell attributes into drop effects; the
 * latter reads a CIDA block from another data object and checks every count and offset against the
 * block's size before using it.
 */
#include "shell/dataobject.h"

#include <shellapi.h>

#include <cstring>

#include "shell/pidl.h"
#include "shell/shellfolder.h"

namespace vantrel {

namespace {

// The bare terminator of an item identifier list, i.e. a list with no items; it stands in wherever
// a caller passes null.
const BYTE kEmptyList[2] = {0, 0};

// Global memory locked for the scope.
class GlobalLock_ {
 public:
  // A null block is never locked, so data() is null and the destructor does not unlock.
  explicit GlobalLock_(HGLOBAL block) : block_(block), data_(block ? GlobalLock(block) : nullptr) {}
  // Unlocks only when the lock succeeded, which keeps the block's lock count balanced.
  ~GlobalLock_() {
    if (data_) GlobalUnlock(block_);
  }
  GlobalLock_(const GlobalLock_&) = delete;
  GlobalLock_& operator=(const GlobalLock_&) = delete;
  BYTE* data() const { return static_cast<BYTE*>(data_); }

 private:
  HGLOBAL block_;
  void* data_;
};

// The zero fill matters: MakeHDropBlock relies on it for the NUL after each name and after the
// whole list.
HGLOBAL NewBlock(SIZE_T size) { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size); }

// A new movable block holding the same bytes as source, sized by GlobalSize, which can exceed the
// size first asked for; null when the copy cannot be allocated or either block cannot be locked.
HGLOBAL CopyBlock(HGLOBAL source) {
  const SIZE_T size = GlobalSize(source);
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!copy) return nullptr;
  GlobalLock_ from(source), to(copy);
  if (!from.data() || !to.data()) {
    GlobalFree(copy);
    return nullptr;
  }
  std::memcpy(to.data(), from.data(), size);
  return copy;
}

// The ANSI form of a name, and whether it converts back to exactly the same text.
bool ToAnsiExactly(const std::wstring& name, std::string& ansi) {
  ansi.clear();
  // An empty name converts to an empty string and counts as exact.
  if (name.empty()) return true;
  const int wideLength = static_cast<int>(name.size());
  // The first call only measures. No default-character flag is passed, so an unconvertible
  // character is replaced without notice; only the round trip below detects it.
  const int n = WideCharToMultiByte(CP_ACP, 0, name.c_str(), wideLength, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  ansi.assign(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, name.c_str(), wideLength, &ansi[0], n, nullptr, nullptr);
  // Converts back and compares. For example, a name with a character outside the ANSI code page
  // returns with a substitute character in its place and fails, so the caller switches the whole
  // block to wide text.
  const int back = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), n, nullptr, 0);
  if (back != wideLength) return false;
  std::wstring check(static_cast<std::size_t>(back), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), n, &check[0], back);
  return check == name;
}

}  // namespace

// The function-local static registers the name on the first call only; later calls return the same
// number. A failed registration yields 0.
CLIPFORMAT ShellIdListFormat() {
  static const CLIPFORMAT format = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("Shell IDList Array"));
  return format;
}

// If PidlSize gives 20 bytes for the parent and 14 for the item, the block is 12 + 20 + 14 = 46
// bytes: count 1, offsets 12 and 32, then the two lists.
HGLOBAL MakeCidaBlock(LPCITEMIDLIST parentAbsolute, LPCITEMIDLIST relative) {
  if (!parentAbsolute) parentAbsolute = reinterpret_cast<LPCITEMIDLIST>(kEmptyList);
  if (!relative) relative = reinterpret_cast<LPCITEMIDLIST>(kEmptyList);
  const UINT parentSize = PidlSize(parentAbsolute);
  const UINT itemSize = PidlSize(relative);
  const UINT header = 3 * sizeof(UINT);  // count, offset of the parent, offset of the item
  HGLOBAL block = NewBlock(header + parentSize + itemSize);
  if (!block) return nullptr;
  GlobalLock_ lock(block);
  BYTE* p = lock.data();
  if (!p) {
    GlobalFree(block);
    return nullptr;
  }
  // The item count is 1. The parent's list starts right after the header, and the item's list
  // starts right after the parent's.
  const UINT fields[3] = {1, header, header + parentSize};
  std::memcpy(p, fields, sizeof fields);
  std::memcpy(p + header, parentAbsolute, parentSize);
  std::memcpy(p + header + parentSize, relative, itemSize);
  return block;
}

HGLOBAL MakeHDropBlock(const std::vector<std::wstring>& names) {
  std::vector<std::string> ansi(names.size());
  bool wide = false;
  // Stops at the first name that fails the round trip. DROPFILES has a single fWide flag for all
  // of its names, so one such name makes the whole block wide.
  for (std::size_t i = 0; i < names.size() && !wide; ++i) wide = !ToAnsiExactly(names[i], ansi[i]);

  // unit is the size in bytes of one character in the block.
  const SIZE_T unit = wide ? sizeof(wchar_t) : 1;
  SIZE_T chars = 1;  // the list's closing NUL
  // Counted in characters. For one wide name "C:\a" (4 characters), chars = 1 + 5 = 6, which is 12
  // bytes after the header.
  for (const std::wstring& n : names) chars += n.size() + 1;
  if (!wide) {
    // ANSI byte counts can differ from the wide lengths in double-byte code pages, so the count is
    // redone from the converted strings.
    chars = 1;
    for (const std::string& a : ansi) chars += a.size() + 1;
  }
  HGLOBAL block = NewBlock(sizeof(DROPFILES) + chars * unit);
  if (!block) return nullptr;
  GlobalLock_ lock(block);
  BYTE* p = lock.data();
  if (!p) {
    GlobalFree(block);
    return nullptr;
  }
  auto* header = reinterpret_cast<DROPFILES*>(p);
  // pFiles is the offset of the name list from the start of the block, right after the header; pt
  // and fNC stay zero from the zero fill.
  header->pFiles = sizeof(DROPFILES);
  header->fWide = wide ? TRUE : FALSE;
  BYTE* out = p + sizeof(DROPFILES);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The block is zero-filled, so skipping past each name leaves its NUL in place.
    if (wide) {
      std::memcpy(out, names[i].data(), names[i].size() * unit);
      out += (names[i].size() + 1) * unit;
    } else {
      std::memcpy(out, ansi[i].data(), ansi[i].size());
      out += ansi[i].size() + 1;
    }
  }
  return block;
}

std::wstring ParsingNameW(IShellFolder* folder, LPCITEMIDLIST relative) {
  if (!folder || !relative) return {};
  STRRET str{};
  // SHGDN_FORPARSING asks for the parsing name, which for a file-system item is its full path.
  if (FAILED(folder->GetDisplayNameOf(relative, SHGDN_FORPARSING, &str))) return {};
  std::wstring name;
  // A wide STRRET is copied as it is. Any other kind goes through StrRetToString, which is given
  // the item list because an offset STRRET points into it, and is then widened with the ANSI code
  // page.
  if (str.uType == STRRET_WSTR) {
    if (str.pOleStr) name = str.pOleStr;
  } else {
    const std::string ansi = StrRetToString(relative, str);
    if (!ansi.empty()) {
      const int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), static_cast<int>(ansi.size()), nullptr, 0);
      name.assign(static_cast<std::size_t>(n), L'\0');
      MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), static_cast<int>(ansi.size()), &name[0], n);
    }
  }
  // Reached on every path after a successful GetDisplayNameOf, once name holds its own copy.
  FreeStrRet(str);
  return name;
}

IDataObject* TDataObject_shtv::Create(IShellFolder* parentFolder, LPCITEMIDLIST parentAbsolute,
                                      LPCITEMIDLIST relative) {
  // The count starts at 0; the QueryInterface inside FirstReference raises it to 1 for the caller.
  return FirstReference<IDataObject>(new TDataObject_shtv(parentFolder, parentAbsolute, relative));
}

TDataObject_shtv::TDataObject_shtv(IShellFolder* parentFolder, LPCITEMIDLIST parentAbsolute,
                                   LPCITEMIDLIST relative) {
  // Each block is built once here. A block that fails leaves its pointer null and its format
  // unlisted, so QueryGetData never offers a format that GetData cannot serve.
  idListBlock_ = MakeCidaBlock(parentAbsolute, relative);
  const std::wstring name = ParsingNameW(parentFolder, relative);
  // An item without a parsing name gets no CF_HDROP.
  if (!name.empty()) hdropBlock_ = MakeHDropBlock({name});
  if (idListBlock_) formats_.Add(ShellIdListFormat());
  if (hdropBlock_) formats_.Add(CF_HDROP);
}

// Frees only the object's own blocks; GetData hands out copies, so media already given to
// receivers stay valid.
TDataObject_shtv::~TDataObject_shtv() {
  if (idListBlock_) GlobalFree(idListBlock_);
  if (hdropBlock_) GlobalFree(hdropBlock_);
}

HRESULT TDataObject_shtv::QueryGetData(FORMATETC* format) {
  if (!format) return E_INVALIDARG;
  // Only the content aspect is served.
  if (format->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
  // A listed format whose tymed shares no bit with the request gives DV_E_TYMED, for example
  // CF_HDROP asked for on a stream. An unlisted format gives DV_E_FORMATETC.
  bool sameFormat = false;
  for (int i = 0; i < formats_.Count(); ++i) {
    const FORMATETC& r = formats_.Item(i);
    if (r.cfFormat != format->cfFormat) continue;
    if (r.tymed & format->tymed) return S_OK;
    sameFormat = true;
  }
  return sameFormat ? DV_E_TYMED : DV_E_FORMATETC;
}

HRESULT TDataObject_shtv::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (!medium) return E_INVALIDARG;
  // QueryGetData also rejects a null format, so format is dereferenced only after it succeeds.
  const HRESULT hr = QueryGetData(format);
  if (FAILED(hr)) return hr;
  HGLOBAL source = nullptr;
  if (format->cfFormat == ShellIdListFormat()) {
    source = idListBlock_;
  } else if (format->cfFormat == CF_HDROP) {
    source = hdropBlock_;
  }
  if (!source) return DV_E_FORMATETC;
  // pUnkForRelease is null, so the receiver owns the copy and ReleaseStgMedium frees it; the
  // object keeps its own block for later calls.
  HGLOBAL copy = CopyBlock(source);
  if (!copy) return E_OUTOFMEMORY;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = copy;
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT TDataObject_shtv::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT TDataObject_shtv::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT TDataObject_shtv::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT TDataObject_shtv::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the get direction has formats, since SetData supports none.
  if (direction != DATADIR_GET) return E_NOTIMPL;
  // The enumerator keeps this object, and so the list, alive.
  *out = TPTFormatEtcList_IEnumFormatEtc::Create(&formats_, static_cast<IDataObject*>(this));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT TDataObject_shtv::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TDataObject_shtv::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TDataObject_shtv::EnumDAdvise(IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

DWORD ItemDragEffects(IShellFolder* parentFolder, LPCITEMIDLIST relative) {
  const DWORD all = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  if (!parentFolder || !relative) return all;
  // The attributes are in/out and ask only for these three bits. The SFGAO and DROPEFFECT values
  // coincide, so masking converts them: SFGAO_CANCOPY | SFGAO_CANLINK gives 1 | 4 = 5.
  SFGAOF attributes = SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANLINK;
  if (FAILED(parentFolder->GetAttributesOf(1, &relative, &attributes))) return all;
  return attributes & all;
}

HRESULT AllowedDropEffects(IDataObject* data, DWORD& effects) {
  const DWORD all = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  effects = all;
  // A null object, or one that cannot give the format, leaves all three effects and reports
  // success.
  if (!data) return S_OK;
  FORMATETC format{ShellIdListFormat(), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return S_OK;  // not restricted
  HRESULT hr = E_INVALIDARG;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    // The block comes from another program: every count, offset and list is checked against its size.
    const SIZE_T size = GlobalSize(medium.hGlobal);
    GlobalLock_ lock(medium.hGlobal);
    const BYTE* p = lock.data();
    UINT count = 0;
    // count is read only when the block can hold at least the count and one offset.
    if (p && size >= 2 * sizeof(UINT)) std::memcpy(&count, p, sizeof count);
    // The header needs count + 2 UINTs (the count plus count + 1 offsets), so a 40-byte block
    // allows a count of at most 40 / 4 - 2 = 8.
    if (p && count > 0 && count <= size / sizeof(UINT) - 2) {
      std::vector<LPCITEMIDLIST> lists;
      // Entry 0 is the parent folder and entries 1..count are the items. The loop stops at the
      // first offset that lies outside the block or whose list ValidPidlSize rejects within the
      // bytes left.
      for (UINT i = 0; i <= count; ++i) {
        UINT offset = 0;
        std::memcpy(&offset, p + sizeof(UINT) * (1 + i), sizeof offset);
        if (offset >= size || ValidPidlSize(p + offset, size - offset) == 0) break;
        lists.push_back(reinterpret_cast<LPCITEMIDLIST>(p + offset));
      }
      // Only a complete set of lists is used; otherwise hr stays E_INVALIDARG.
      if (lists.size() == count + 1) {
        ComPtr<IShellFolder> parent;
        // The items are asked through their parent, because CIDA item lists are relative to it.
        hr = BindToFolder(lists[0], parent);
        SFGAOF attributes = all;
        if (SUCCEEDED(hr)) hr = parent->GetAttributesOf(count, lists.data() + 1, &attributes);
        if (SUCCEEDED(hr)) effects = attributes & all;
      }
    }
  }
  // Runs on every path, since the caller owns the medium that GetData returned.
  ReleaseStgMedium(&medium);
  // Any failure, including a malformed block, clears the effects so that nothing is dropped.
  if (FAILED(hr)) effects = 0;
  return hr;
}

}  // namespace vantrel
