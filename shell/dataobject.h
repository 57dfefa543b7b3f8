// The data object a dragged (or sent) tree node carries: the shell's "Shell IDList Array" and
// CF_HDROP, and the effects a drag of shell items may have.
#pragma once
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "shell/comobject.h"
#include "shell/formatetclist.h"

namespace vantrel {

// The clipboard format number of "Shell IDList Array", registered once.
CLIPFORMAT ShellIdListFormat();

// A movable, zero-filled block in the shell's CIDA layout holding one item: the parent's
// absolute list (null stands for the empty list) and the item's list relative to it. Null when
// out of memory.
HGLOBAL MakeCidaBlock(LPCITEMIDLIST parentAbsolute, LPCITEMIDLIST relative);

// A movable, zero-filled DROPFILES block sized from the names it holds (header, each name with its
// NUL, one more NUL). The names are stored in the ANSI code page when every one of them survives
// the conversion unchanged, else the block is wide (UTF-16). Null when out of memory.
HGLOBAL MakeHDropBlock(const std::vector<std::wstring>& names);

// The parsing name (SHGDN_FORPARSING) of an item in its folder as wide text; empty on failure.
std::wstring ParsingNameW(IShellFolder* folder, LPCITEMIDLIST relative);

class TDataObject_shtv : public TPTComObject<IDataObject, &IID_IDataObject> {
 public:
  // The object for one item of parentFolder (whose absolute list is parentAbsolute, null for the
  // desktop), with the first reference for the caller; null when out of memory.
  static IDataObject* Create(IShellFolder* parentFolder, LPCITEMIDLIST parentAbsolute, LPCITEMIDLIST relative);

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override;

  const TPTFormatEtcList& Formats() const { return formats_; }

 private:
  TDataObject_shtv(IShellFolder* parentFolder, LPCITEMIDLIST parentAbsolute, LPCITEMIDLIST relative);
  ~TDataObject_shtv() override;

  TPTFormatEtcList formats_;
  HGLOBAL idListBlock_ = nullptr;
  HGLOBAL hdropBlock_ = nullptr;
};

// The effects a drag of the item may offer: its SFGAO_CANCOPY, SFGAO_CANMOVE and SFGAO_CANLINK
// bits, which are DROPEFFECT_COPY, DROPEFFECT_MOVE and DROPEFFECT_LINK; all three when the
// attributes cannot be read.
DWORD ItemDragEffects(IShellFolder* parentFolder, LPCITEMIDLIST relative);

// The effects that the items of a dropped data object allow. An object without "Shell IDList
// Array" is not restricted (7). With it, the attributes of all its items decide; when its block is
// malformed or its items cannot be asked, the code of that failure is returned and effects is 0.
HRESULT AllowedDropEffects(IDataObject* data, DWORD& effects);

}  // namespace vantrel
