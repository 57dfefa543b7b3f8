/*
 * Keeps a vector of FORMATETC records whose target devices are task-allocator copies owned by the
 * list, and enumerates them through IEnumFORMATETC. The enumerator reads the list by pointer and
 * index, holds keepAlive so the list's owner stays alive, and hands each caller fresh device
 * copies.
 */
#include "shell/formatetclist.h"

#include <cstring>

namespace vantrel {

DVTARGETDEVICE* CopyTargetDevice(const DVTARGETDEVICE* device) {
  // A size smaller than the tdSize field itself cannot describe a device, so it is treated as
  // none.
  if (!device || device->tdSize < sizeof(DWORD)) return nullptr;
  auto* copy = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(device->tdSize));
  if (copy) std::memcpy(copy, device, device->tdSize);
  return copy;
}

int TPTFormatEtcList::Add(CLIPFORMAT format) {
  FORMATETC record{};
  record.cfFormat = format;
  record.ptd = nullptr;
  record.dwAspect = DVASPECT_CONTENT;
  record.lindex = -1;
  record.tymed = TYMED_HGLOBAL;
  records_.push_back(record);
  return Count() - 1;
}

int TPTFormatEtcList::AddFormatEtc(const FORMATETC& record) {
  FORMATETC copy = record;
  // Deep copy: the caller keeps its own device, and Clear frees only this copy.
  copy.ptd = CopyTargetDevice(record.ptd);
  records_.push_back(copy);
  return Count() - 1;
}

void TPTFormatEtcList::Clear() {
  for (FORMATETC& r : records_) CoTaskMemFree(r.ptd);
  records_.clear();
}

IEnumFORMATETC* TPTFormatEtcList_IEnumFormatEtc::Create(const TPTFormatEtcList* list, IUnknown* keepAlive,
                                                          ULONG position) {
  return FirstReference<IEnumFORMATETC>(new TPTFormatEtcList_IEnumFormatEtc(list, keepAlive, position));
}

TPTFormatEtcList_IEnumFormatEtc::TPTFormatEtcList_IEnumFormatEtc(const TPTFormatEtcList* list, IUnknown* keepAlive,
                                                                 ULONG position)
    : list_(list), keepAlive_(keepAlive), position_(position) {
  if (keepAlive_) keepAlive_->AddRef();
}

TPTFormatEtcList_IEnumFormatEtc::~TPTFormatEtcList_IEnumFormatEtc() {
  if (keepAlive_) keepAlive_->Release();
}

HRESULT TPTFormatEtcList_IEnumFormatEtc::Next(ULONG celt, FORMATETC* rgelt, ULONG* fetched) {
  if (!rgelt) return E_POINTER;
  // The caller owns what it receives, target devices included (it frees them): each gets a copy.
  const auto count = static_cast<ULONG>(list_->Count());
  ULONG n = 0;
  // Example: with three records, position_ 1 and celt 5, the loop ends with n = 2 and position_ 3,
  // and the call returns S_FALSE.
  while (n < celt && position_ < count) {
    rgelt[n] = list_->Item(static_cast<int>(position_));
    rgelt[n].ptd = CopyTargetDevice(rgelt[n].ptd);
    ++n;
    ++position_;
  }
  if (fetched) *fetched = n;
  return n == celt ? S_OK : S_FALSE;
}

HRESULT TPTFormatEtcList_IEnumFormatEtc::Skip(ULONG celt) {
  const auto count = static_cast<ULONG>(list_->Count());
  // A request past the end clamps position_ to the end, so a later Next fetches nothing.
  if (celt > count - position_) {
    position_ = count;
    return S_FALSE;
  }
  position_ += celt;
  return S_OK;
}

HRESULT TPTFormatEtcList_IEnumFormatEtc::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT TPTFormatEtcList_IEnumFormatEtc::Clone(IEnumFORMATETC** out) {
  // The clone shares the list and keepAlive and starts at the same position, then moves
  // independently.
  if (!out) return E_POINTER;
  *out = Create(list_, keepAlive_, position_);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vantrel
