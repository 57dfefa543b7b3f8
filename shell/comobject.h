// Reference counting and QueryInterface for the small COM objects of the shell controls.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace vantrel {

// An object that implements one interface I (identified by iid). It starts with a count of 0: its
// creator takes the first reference through QueryInterface, and the last Release deletes it.
template <typename I, const IID* iid>
class TPTComObject : public I {
 public:
  TPTComObject(const TPTComObject&) = delete;
  TPTComObject& operator=(const TPTComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *iid)) {
      *object = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 protected:
  TPTComObject() = default;
  virtual ~TPTComObject() = default;

 private:
  LONG refs_ = 0;
};

// Hands the first reference of a freshly made object to the caller as interface I.
template <typename I, typename T>
I* FirstReference(T* object) {
  I* out = nullptr;
  object->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&out));
  return out;
}

}  // namespace vantrel
