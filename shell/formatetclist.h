// A list of clipboard format descriptions and its OLE enumerator.
#pragma once
#include <windows.h>
#include <objidl.h>

#include <vector>

#include "shell/comobject.h"

namespace vantrel {

// Owns its records and their target-device copies.
class TPTFormatEtcList {
 public:
  TPTFormatEtcList() = default;
  TPTFormatEtcList(const TPTFormatEtcList&) = delete;
  TPTFormatEtcList& operator=(const TPTFormatEtcList&) = delete;
  ~TPTFormatEtcList() { Clear(); }

  // A format with the defaults: no target device, DVASPECT_CONTENT, lindex -1, TYMED_HGLOBAL.
  int Add(CLIPFORMAT format);
  // A full record; its target device (if any) is copied.
  int AddFormatEtc(const FORMATETC& record);
  void Clear();

  int Count() const { return static_cast<int>(records_.size()); }
  const FORMATETC& Item(int index) const { return records_[static_cast<std::size_t>(index)]; }

 private:
  std::vector<FORMATETC> records_;
};

// A copy of a target device from the task allocator, null for none or when out of memory.
DVTARGETDEVICE* CopyTargetDevice(const DVTARGETDEVICE* device);

// Enumerates a list it does not own; the list must outlive the enumerator (the data object that
// owns the list keeps a reference through the enumerator).
class TPTFormatEtcList_IEnumFormatEtc : public TPTComObject<IEnumFORMATETC, &IID_IEnumFORMATETC> {
 public:
  // keepAlive (may be null) is held for the enumerator's life.
  static IEnumFORMATETC* Create(const TPTFormatEtcList* list, IUnknown* keepAlive, ULONG position = 0);

  HRESULT STDMETHODCALLTYPE Next(ULONG celt, FORMATETC* rgelt, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) override;

 private:
  TPTFormatEtcList_IEnumFormatEtc(const TPTFormatEtcList* list, IUnknown* keepAlive, ULONG position);
  ~TPTFormatEtcList_IEnumFormatEtc() override;

  const TPTFormatEtcList* list_;
  IUnknown* keepAlive_;
  ULONG position_;
};

}  // namespace vantrel
