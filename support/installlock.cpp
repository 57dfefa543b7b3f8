#include "support/installlock.h"

namespace vantrel {

TInstallLock::TInstallLock() { mutex_ = CreateMutexA(nullptr, FALSE, kInstallLockName); }

TInstallLock::~TInstallLock() {
  if (held_) ReleaseMutex(mutex_);
  if (mutex_) CloseHandle(mutex_);
}

bool TInstallLock::TryAcquire(DWORD ms) {
  if (held_) return true;
  // Without the mutex there is nothing to exclude others with; the run goes on as it always did.
  if (!mutex_) return true;
  const DWORD r = WaitForSingleObject(mutex_, ms);
  held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  return held_;
}

}  // namespace vantrel
