// The setup program's share of the C++ runtime, replaced where the library's own costs more than it
// gives in a program that travels inside every package. Each replacement defines every symbol of the
// library member it stands for, so the member is never linked; should new code need one that is not
// here, the link fails on a duplicate definition instead of quietly growing the stub.
#include <windows.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cxxabi.h>
#include <new>

#include "support/error.h"
#include "support/winlock.h"

namespace __gnu_cxx {

// The library's handler for an exception nobody catches prints the exception's type, which takes a
// demangler and the formatted-output code of the C library (some 60 KiB). The setup program catches
// at its entry points and window procedures; should anything still get through, ending at once is
// all that is left to do.
void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx

// The containers report misuse through these. The library's versions raise the standard logic
// errors, whose messages live in its reference-counted string; ours raise the program's own error,
// which the entry points show like any other.
namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_length_error(const char* what) { throw vantrel::TError(what); }
void __throw_logic_error(const char* what) { throw vantrel::TError(what); }
void __throw_out_of_range(const char* what) { throw vantrel::TError(what); }
void __throw_out_of_range_fmt(const char* what, ...) { throw vantrel::TError(what); }
void __throw_invalid_argument(const char* what) { throw vantrel::TError(what); }

}  // namespace std

// The few POSIX thread calls the exception runtime makes (its emergency memory pool, the unwinder's
// table registry, per-thread exception state), on the system's own primitives. The thread library
// they otherwise bring weighs some 60 KiB.
namespace {

PSRWLOCK SlimLock(pthread_mutex_t* mutex) {
  // A statically initialised mutex holds -1 until first use, a free slim lock zero. A slim lock's
  // word is never -1: that would be a wait record in kernel space.
  InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(mutex), 0, -1);
  return reinterpret_cast<PSRWLOCK>(mutex);
}

// Thread-exit destructors of keys: fiber-local storage calls back with the value only, so each of
// the few keys gets its own callback that knows its destructor.
constexpr int kMaxKeys = 4;
void (*keyDestructors[kMaxKeys])(void*);
LONG keysUsed = 0;

template <int Key>
void WINAPI RunKeyDestructor(PVOID value) {
  if (value && keyDestructors[Key]) keyDestructors[Key](value);
}

constexpr PFLS_CALLBACK_FUNCTION keyCallbacks[kMaxKeys] = {RunKeyDestructor<0>, RunKeyDestructor<1>,
                                                           RunKeyDestructor<2>, RunKeyDestructor<3>};

// Guards of function-local statics: the first byte says done, the second that a thread is running
// the initialiser; others wait for it.
SRWLOCK guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE guardDone = CONDITION_VARIABLE_INIT;

volatile char* GuardState(__cxxabiv1::__guard* guard) { return reinterpret_cast<volatile char*>(guard); }

}  // namespace

static_assert(sizeof(pthread_mutex_t) == sizeof(SRWLOCK), "a mutex holds a slim lock");
static_assert(sizeof(pthread_once_t) == sizeof(INIT_ONCE), "a once flag holds a one-time record");

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
  if (attributes && *attributes != 0) return ENOTSUP;  // only the plain kind is ever asked for
  *mutex = 0;
  return 0;
}

int pthread_mutex_destroy(pthread_mutex_t*) { return 0; }

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  AcquireSRWLockExclusive(SlimLock(mutex));
  return 0;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  ReleaseSRWLockExclusive(SlimLock(mutex));
  return 0;
}

int pthread_once(pthread_once_t* once, void (*routine)()) {
  auto run = [routine] {
    routine();
    return true;
  };
  return vantrel::RunOnce(*reinterpret_cast<PINIT_ONCE>(once), run) ? 0 : EINVAL;
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  const LONG slot = InterlockedIncrement(&keysUsed) - 1;
  if (slot >= kMaxKeys) return EAGAIN;
  keyDestructors[slot] = destructor;
  const DWORD index = FlsAlloc(keyCallbacks[slot]);
  if (index == FLS_OUT_OF_INDEXES) return EAGAIN;
  *key = index;
  return 0;
}

void* pthread_getspecific(pthread_key_t key) { return FlsGetValue(key); }

int pthread_setspecific(pthread_key_t key, const void* value) {
  return FlsSetValue(key, const_cast<void*>(value)) ? 0 : ENOMEM;
}

int __cxxabiv1::__cxa_guard_acquire(__guard* guard) {
  volatile char* const state = GuardState(guard);
  if (__atomic_load_n(&state[0], __ATOMIC_ACQUIRE)) return 0;
  AcquireSRWLockExclusive(&guardLock);
  for (;;) {
    if (state[0]) {
      ReleaseSRWLockExclusive(&guardLock);
      return 0;
    }
    if (!state[1]) {
      state[1] = 1;
      ReleaseSRWLockExclusive(&guardLock);
      return 1;
    }
    SleepConditionVariableSRW(&guardDone, &guardLock, INFINITE, 0);
  }
}

void __cxxabiv1::__cxa_guard_release(__guard* guard) {
  volatile char* const state = GuardState(guard);
  AcquireSRWLockExclusive(&guardLock);
  __atomic_store_n(&state[0], 1, __ATOMIC_RELEASE);
  state[1] = 0;
  ReleaseSRWLockExclusive(&guardLock);
  WakeAllConditionVariable(&guardDone);
}

void __cxxabiv1::__cxa_guard_abort(__guard* guard) {
  volatile char* const state = GuardState(guard);
  AcquireSRWLockExclusive(&guardLock);
  state[1] = 0;
  ReleaseSRWLockExclusive(&guardLock);
  WakeAllConditionVariable(&guardDone);
}
