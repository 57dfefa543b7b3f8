// Libraries that the program may not import statically, loaded from the system folder only.
#pragma once
#include <windows.h>

#include <string>
#include <utility>

namespace vantrel {

// Owns one loaded module; frees it on destruction.
class SystemLibrary {
 public:
  SystemLibrary() = default;
  explicit SystemLibrary(HMODULE h) : h_(h) {}
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;
  SystemLibrary(SystemLibrary&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  SystemLibrary& operator=(SystemLibrary&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~SystemLibrary() { reset(); }

  HMODULE get() const { return h_; }
  // Keeps the library loaded for the rest of the process and hands out its handle.
  HMODULE release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) FreeLibrary(std::exchange(h_, nullptr));
  }
  // The named export cast to the wanted function type, or null.
  template <typename F>
  F Proc(const char* name) const {
    return h_ ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(h_, name))) : nullptr;
  }

 private:
  HMODULE h_ = nullptr;
};

// The full path of name in the system folder ("C:\Windows\system32\name").
std::string SystemFolderFile(const char* name);

// Loads name from the system folder and nowhere else, so a file of that name planted beside the
// program is never picked up. With flags such as LOAD_LIBRARY_AS_DATAFILE for resources only.
SystemLibrary LoadSystemLibrary(const char* name, DWORD flags = 0);

}  // namespace vantrel
