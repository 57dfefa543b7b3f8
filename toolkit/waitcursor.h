// The hourglass for the scope of a call that may take long; the previous cursor comes back on leaving.
#pragma once
#include <windows.h>

namespace vantrel {

class TWaitCursor {
 public:
  TWaitCursor() : old_(SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)))) {}
  ~TWaitCursor() { SetCursor(old_); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;

 private:
  HCURSOR old_;
};

}  // namespace vantrel
