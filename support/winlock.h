// A lock and a run-once flag on the system's own primitives (slim reader/writer lock, one-time
// initialisation). The setup program uses these instead of std::mutex and std::call_once, which in
// this toolchain bring a POSIX thread library of some 30 KiB into every package.
#pragma once
#include <windows.h>

namespace vantrel {

class TLock {
 public:
  TLock() = default;
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class TLockGuard {
 public:
  explicit TLockGuard(TLock& lock) : lock_(lock) { lock_.lock(); }
  ~TLockGuard() { lock_.unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TLock& lock_;
};

// Runs `init` (a callable returning bool) once per flag, whichever thread comes first; others wait
// for it. When init returns false nothing is recorded and a later call tries again.
template <typename Init>
BOOL CALLBACK RunOnceCall(PINIT_ONCE, PVOID init, PVOID*) {
  return (*static_cast<Init*>(init))() ? TRUE : FALSE;
}

template <typename Init>
bool RunOnce(INIT_ONCE& flag, Init& init) {
  return InitOnceExecuteOnce(&flag, &RunOnceCall<Init>, &init, nullptr) != FALSE;
}

}  // namespace vantrel
