#include "toolkit/thread.h"

#include <process.h>

#include <algorithm>
#include <deque>

#include "support/error.h"
#include "support/winlock.h"

namespace vantrel {

struct TThread::Request {
  TThread* thread;
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;  // guarded by the dispatcher's lock
};

// The main thread's side of Synchronize: the queue of waiting calls and the hidden window that
// wakes the main thread's message loops for them.
struct SyncDispatcher {
  static constexpr UINT kServeMessage = WM_APP + 0x5A1;

  DWORD mainThreadId = 0;
  HWND window = nullptr;
  HANDLE wake = nullptr;  // auto reset, set on every queued call, for WaitFor on the main thread
  TLock lock;
  std::deque<TThread::Request*> queue;
  INIT_ONCE once = INIT_ONCE_STATIC_INIT;

  static SyncDispatcher& Get();

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kServeMessage) {
      TThread::CheckSynchronize();
      return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  }

  // Once per process, on the thread that is to serve the calls. Without the window only WaitFor
  // and CheckSynchronize serve them: for runs that build no windows at all.
  void Init(bool withWindow = true) {
    // Reported outside the one-time initialisation, which must not be left by an exception; a
    // failed initialisation is tried again by the next call.
    const char* failure = nullptr;
    auto create = [this, withWindow, &failure] {
      mainThreadId = GetCurrentThreadId();
      wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (!wake) {
        failure = "Cannot create the thread synchronisation event";
        return false;
      }
      if (!withWindow) return true;
      WNDCLASSA wc = {};
      wc.lpfnWndProc = &SyncDispatcher::WindowProc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "VantrelThreadSync";
      RegisterClassA(&wc);
      window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                               nullptr);
      if (!window) failure = "Cannot create the thread synchronisation window";
      return window != nullptr;
    };
    if (!RunOnce(once, create)) throw TError(failure ? failure : "Cannot set up the thread synchronisation");
  }

  void Nudge() {
    if (window) PostMessageA(window, kServeMessage, 0, 0);
    SetEvent(wake);
  }

  // Takes the calls of threads that are not paused out of the queue, keeping their order.
  std::deque<TThread::Request*> TakeRunnable() {
    TLockGuard guard(lock);
    std::deque<TThread::Request*> runnable, held;
    for (TThread::Request* r : queue) (r->thread->Paused() ? held : runnable).push_back(r);
    queue.swap(held);
    return runnable;
  }

  void Complete(TThread::Request* r) {
    TThread* thread = r->thread;
    {
      TLockGuard guard(lock);
      r->done = true;
    }
    SetEvent(thread->syncDone_);
  }

  bool HasQueued() {
    TLockGuard guard(lock);
    return !queue.empty();
  }
};

// A plain static rather than a function's: no guard around its first use, which in this toolchain
// would bring in a POSIX thread library.
SyncDispatcher g_dispatcher;

SyncDispatcher& SyncDispatcher::Get() { return g_dispatcher; }

TThread::TThread(bool createSuspended) {
  SyncDispatcher::Get().Init();
  unpaused_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  syncDone_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  unsigned id = 0;
  handle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &id));
  if (!handle_ || !unpaused_ || !syncDone_) {
    if (handle_) CloseHandle(handle_);
    if (unpaused_) CloseHandle(unpaused_);
    if (syncDone_) CloseHandle(syncDone_);
    throw TError("Cannot create a thread");
  }
  threadId_ = id;
  if (!createSuspended) Resume();
}

TThread::~TThread() {
  Shutdown();
  CloseHandle(handle_);
  CloseHandle(unpaused_);
  CloseHandle(syncDone_);
}

unsigned __stdcall TThread::ThreadProc(void* self) {
  TThread* t = static_cast<TThread*>(self);
  if (!t->skipExecute_) {
    try {
      t->Execute();
    } catch (...) {
      t->fatal_ = std::current_exception();
    }
  }
  t->finished_ = true;
  return 0;
}

void TThread::Resume() {
  if (started_) return;
  started_ = true;
  ResumeThread(handle_);
}

void TThread::Shutdown() {
  SyncDispatcher& d = SyncDispatcher::Get();
  Terminate();
  {
    // The owner is going away: calls into it must not run any more.
    TLockGuard guard(d.lock);
    abandoned_ = true;
    d.queue.erase(std::remove_if(d.queue.begin(), d.queue.end(),
                                 [this](Request* r) {
                                   if (r->thread != this) return false;
                                   r->done = true;
                                   return true;
                                 }),
                  d.queue.end());
  }
  SetEvent(syncDone_);
  pauseCount_ = 0;
  SetEvent(unpaused_);
  pausing_ = false;
  if (!started_) {
    // Never started: let it run to its end without running Execute.
    skipExecute_ = true;
    Resume();
  }
  if (GetCurrentThreadId() != threadId_) WaitForSingleObject(handle_, INFINITE);
}

void TThread::WaitFor() {
  if (!started_ || GetCurrentThreadId() == threadId_) return;
  if (!IsMainThread()) {
    WaitForSingleObject(handle_, INFINITE);
    return;
  }
  SyncDispatcher& d = SyncDispatcher::Get();
  const HANDLE handles[2] = {handle_, d.wake};
  for (;;) {
    CheckSynchronize();
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) return;
  }
}

void TThread::Pause() {
  if (pauseCount_++ == 0) {
    pausing_ = true;
    ResetEvent(unpaused_);
  }
}

void TThread::Unpause() {
  if (pauseCount_ == 0) return;
  if (--pauseCount_ > 0) return;
  SetEvent(unpaused_);
  pausing_ = false;
  // Calls held back during the pause are due now.
  SyncDispatcher& d = SyncDispatcher::Get();
  if (d.HasQueued()) d.Nudge();
}

void TThread::InitMainThread(bool withWindow) { SyncDispatcher::Get().Init(withWindow); }

bool TThread::IsMainThread() { return GetCurrentThreadId() == SyncDispatcher::Get().mainThreadId; }

bool TThread::CheckSynchronize() {
  if (!IsMainThread()) return false;
  SyncDispatcher& d = SyncDispatcher::Get();
  std::deque<Request*> runnable = d.TakeRunnable();
  for (Request* r : runnable) {
    try {
      (*r->call)();
    } catch (...) {
      r->error = std::current_exception();
    }
    d.Complete(r);
  }
  return !runnable.empty();
}

void TThread::CheckPause() {
  // A pause that begins just after this test takes hold at the next safe point; calls queued
  // meanwhile are held back by the main thread.
  if (pausing_) WaitForSingleObject(unpaused_, INFINITE);
}

void TThread::Synchronize(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  CheckPause();
  SyncDispatcher& d = SyncDispatcher::Get();
  Request request{this, &call, nullptr};
  {
    TLockGuard guard(d.lock);
    if (abandoned_) return;
    d.queue.push_back(&request);
  }
  d.Nudge();
  for (;;) {
    WaitForSingleObject(syncDone_, INFINITE);
    TLockGuard guard(d.lock);
    if (request.done) break;
  }
  if (request.error) std::rethrow_exception(request.error);
}

}  // namespace vantrel
