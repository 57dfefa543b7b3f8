// The setup program replaces a few pieces of the C++ runtime (the thread calls of the exception
// machinery, the guards of function-local statics, the errors the containers raise). Exceptions on
// several threads at once, statics first used from several threads, and thread exit all go through
// them; so does every failure the program reports. The test framework itself uses the library's
// versions of these pieces, so this program checks with plain macros of its own.
#include <windows.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/error.h"

using vantrel::TError;

namespace {

int failures = 0;

void Fail(const char* file, int line, const char* what) {
  std::printf("%s:%d: failed: %s\n", file, line, what);
  ++failures;
}

#define CHECK(condition) \
  do {                   \
    if (!(condition)) Fail(__FILE__, __LINE__, #condition); \
  } while (0)
#define CHECK_THROWS(expression, type)                                  \
  do {                                                                  \
    try {                                                               \
      (void)(expression);                                               \
      Fail(__FILE__, __LINE__, #expression " threw nothing");           \
    } catch (const type&) {                                             \
    } catch (...) {                                                     \
      Fail(__FILE__, __LINE__, #expression " threw another type");      \
    }                                                                   \
  } while (0)

struct Start {
  const std::function<void(int)>* body;
  HANDLE go;
  int index;
};

DWORD WINAPI StartThread(void* p) {
  auto* start = static_cast<Start*>(p);
  WaitForSingleObject(start->go, INFINITE);
  (*start->body)(start->index);
  return 0;
}

// Runs `body` on `count` threads released together; waits for all of them.
void RunTogether(int count, const std::function<void(int)>& body) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<Start> starts(count);
  std::vector<HANDLE> threads;
  for (int i = 0; i < count; ++i) {
    starts[i] = {&body, go, i};
    threads.push_back(CreateThread(nullptr, 0, StartThread, &starts[i], 0, nullptr));
    CHECK(threads.back() != nullptr);
  }
  SetEvent(go);
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  CloseHandle(go);
}

void ExceptionsOnManyThreadsKeepTheirOwnState() {
  std::atomic<int> caught{0};
  std::atomic<int> wrong{0};
  RunTogether(8, [&](int index) {
    const std::string mine = "thread " + std::to_string(index);
    for (int round = 0; round < 500; ++round) {
      try {
        try {
          throw TError(mine);
        } catch (const std::exception&) {
          Sleep(0);  // let the others throw while this one is being handled
          throw;     // the rethrow finds this thread's exception, not another's
        }
      } catch (const std::exception& e) {
        if (mine == e.what()) ++caught; else ++wrong;
      }
    }
  });
  CHECK(caught.load() == 8 * 500);
  CHECK(wrong.load() == 0);
}

std::atomic<int> slowInits{0};

int SlowInit() {
  ++slowInits;
  Sleep(50);
  return 42;
}

int SharedStatic() {
  static const int value = SlowInit();
  return value;
}

std::atomic<int> failingInits{0};

int InitThatFailsFirst() {
  if (++failingInits == 1) throw TError("not yet");
  return 7;
}

int RetriedStatic() {
  static const int value = InitThatFailsFirst();
  return value;
}

void AStaticIsInitialisedOnceWhateverTheThreads() {
  std::atomic<int> seen{0};
  RunTogether(8, [&](int) {
    if (SharedStatic() == 42) ++seen;
  });
  CHECK(seen.load() == 8);
  CHECK(slowInits.load() == 1);
}

void AFailedStaticInitialiserRunsAgainNextTime() {
  CHECK_THROWS(RetriedStatic(), TError);
  CHECK(RetriedStatic() == 7);
  CHECK(RetriedStatic() == 7);
  CHECK(failingInits.load() == 2);
}

void StaticallyInitialisedMutexExcludes() {
  static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  long counter = 0;
  RunTogether(4, [&](int) {
    for (int i = 0; i < 20000; ++i) {
      CHECK(pthread_mutex_lock(&mutex) == 0);
      const long seen = counter;
      if (i % 1000 == 0) Sleep(0);
      counter = seen + 1;
      CHECK(pthread_mutex_unlock(&mutex) == 0);
    }
  });
  CHECK(counter == 4 * 20000);
  pthread_mutex_t initialised;
  CHECK(pthread_mutex_init(&initialised, nullptr) == 0);
  CHECK(pthread_mutex_lock(&initialised) == 0);
  CHECK(pthread_mutex_unlock(&initialised) == 0);
  CHECK(pthread_mutex_destroy(&initialised) == 0);
}

std::atomic<int> onceRuns{0};
void CountOnce() {
  Sleep(20);
  ++onceRuns;
}

void OnceRunsItsRoutineOnce() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  std::atomic<int> after{0};
  RunTogether(6, [&](int) {
    CHECK(pthread_once(&once, CountOnce) == 0);
    if (onceRuns.load() == 1) ++after;  // nobody returns before the routine has finished
  });
  CHECK(onceRuns.load() == 1);
  CHECK(after.load() == 6);
}

std::atomic<int> destroyed{0};
std::atomic<void*> destroyedValue{nullptr};
void Destroy(void* value) {
  ++destroyed;
  destroyedValue = value;
}

void AKeyKeepsAValuePerThreadAndDestroysItAtThreadExit() {
  pthread_key_t key;
  CHECK(pthread_key_create(&key, Destroy) == 0);
  static int mainValue, threadValue;
  CHECK(pthread_setspecific(key, &mainValue) == 0);
  RunTogether(1, [&](int) {
    CHECK(pthread_getspecific(key) == nullptr);
    CHECK(pthread_setspecific(key, &threadValue) == 0);
    CHECK(pthread_getspecific(key) == &threadValue);
  });
  CHECK(pthread_getspecific(key) == &mainValue);
  CHECK(destroyed.load() == 1);
  CHECK(destroyedValue.load() == &threadValue);
  // A thread that set nothing has nothing to destroy.
  RunTogether(1, [&](int) {});
  CHECK(destroyed.load() == 1);
}

void ContainerMisuseIsAnErrorWithAMessage() {
  std::vector<int> empty;
  try {
    (void)empty.at(3);
    Fail(__FILE__, __LINE__, "no error");
  } catch (const TError& e) {
    CHECK(std::strlen(e.what()) > 0);
  }
  std::string text;
  CHECK_THROWS(text.reserve(text.max_size() + 1), TError);
  CHECK_THROWS(std::string(static_cast<const char*>(nullptr)), TError);
}

}  // namespace

int main() {
  ExceptionsOnManyThreadsKeepTheirOwnState();
  AStaticIsInitialisedOnceWhateverTheThreads();
  AFailedStaticInitialiserRunsAgainNextTime();
  StaticallyInitialisedMutexExcludes();
  OnceRunsItsRoutineOnce();
  AKeyKeepsAValuePerThreadAndDestroysItAtThreadExit();
  ContainerMisuseIsAnErrorWithAMessage();
  std::printf(failures ? "%d check(s) failed\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
