// One installation at a time: a named mutex in the global namespace that every setup program and
// uninstaller of this system holds for its whole run, so two runs never interleave their writes
// to the shared uninstaller, the registry or one product's folder.
// A lock left by a process that ended without releasing it counts as free. Any thread; the lock
// belongs to the thread that took it (the main thread).
#pragma once
#include <windows.h>

namespace vantrel {

constexpr const char kInstallLockName[] = "Global\\VantrelInstallation";

class TInstallLock {
 public:
  TInstallLock();
  ~TInstallLock();  // releases it when held
  TInstallLock(const TInstallLock&) = delete;
  TInstallLock& operator=(const TInstallLock&) = delete;

  // Takes the lock, waiting at most ms milliseconds; true when this object holds it.
  bool TryAcquire(DWORD ms);
  bool Held() const { return held_; }
  // For waiting on together with window messages; null when the mutex could not be made.
  HANDLE Handle() const { return mutex_; }
  // After a wait on Handle() reported it signalled: this object now holds it.
  void Acquired() { held_ = true; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

}  // namespace vantrel
