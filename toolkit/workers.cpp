/*
 * Runs one stored work function on extra threads started with _beginthreadex, keeping every handle
 * so Wait and the destructor can wait on all of them together; the destructor waits without a
 * limit before it closes the handles.
 */
#include "toolkit/workers.h"

#include <process.h>

namespace vantrel {

TWorkers::~TWorkers() {
  Wait(INFINITE);
  for (HANDLE h : threads_) CloseHandle(h);
}

unsigned __stdcall TWorkers::Run(void* self) {
  static_cast<TWorkers*>(self)->work_();
  return 0;
}

// Stops at the first thread that cannot be started, so the threads already running keep going and
// the count returned may be below n.
int TWorkers::Start(int n) {
  int started = 0;
  for (int i = 0; i < n; ++i) {
    const auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &TWorkers::Run, this, 0, nullptr));
    if (!h) break;
    threads_.push_back(h);
    ++started;
  }
  return started;
}

bool TWorkers::Wait(DWORD milliseconds) {
  if (threads_.empty()) return true;
  return WaitForMultipleObjects(static_cast<DWORD>(threads_.size()), threads_.data(), TRUE, milliseconds) !=
         WAIT_TIMEOUT;
}

int ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  int n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    // Clears the lowest set bit on each pass, so a mask of 1011 binary counts 3; a failed call or
    // an empty mask gives 1.
    for (; process; process &= process - 1) ++n;
  }
  return n > 0 ? n : 1;
}

}  // namespace vantrel
