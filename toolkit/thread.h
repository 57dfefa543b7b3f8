// A Win32 worker thread object: created suspended or running, a terminate flag that the worker
// polls, calls that run on the main thread while the worker waits, and a cooperative pause.
//
// Synchronize posts to a hidden message-only window that belongs to the main thread, so any
// message loop on that thread serves the calls, modal ones (message boxes, dialogs) included.
// The window is made by InitMainThread, or by the first TThread constructed, which must then be
// constructed on the main thread; InitMainThread(false) makes none.
//
// Pause holds the worker at its next safe point: CheckPause, and the start of every Synchronize.
// A call that was already queued when the pause began is held back by the main thread too, so a
// paused worker never calls into the main thread's objects until Unpause.
#pragma once
#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>

namespace vantrel {

class TThread {
 public:
  explicit TThread(bool createSuspended);
  // Asks the thread to stop, lifts a pause, drops calls still waiting for the main thread and
  // waits for the thread to end. A class that derives from TThread calls Shutdown first in its own
  // destructor, since its members are gone by the time this runs. Never destroy a thread object
  // from inside one of its own Synchronize calls: the thread waits for that call to return.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts a thread that was created suspended; later calls do nothing.
  void Resume();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  // Waits for the thread to end. On the main thread it keeps serving Synchronize calls meanwhile,
  // but not those of a paused thread.
  void WaitFor();

  // Main thread. Pauses nest: each Pause needs its Unpause.
  void Pause();
  void Unpause();
  bool Paused() const { return pauseCount_ > 0; }

  DWORD ThreadId() const { return threadId_; }
  // What escaped Execute, if anything.
  std::exception_ptr FatalException() const { return fatal_; }

  // Makes the calling thread the main thread, once per process. Without the window (a run that
  // shows nothing) the calls are served only while the main thread waits in WaitFor.
  static void InitMainThread(bool withWindow = true);
  static bool IsMainThread();
  // Runs the queued calls of threads that are not paused; true when one ran. For loops of the main
  // thread that wait without dispatching messages.
  static bool CheckSynchronize();

 protected:
  virtual void Execute() = 0;
  // Runs call on the main thread while this thread waits; what the call throws is thrown here.
  // On the main thread itself the call runs at once. Returns without running the call once the
  // object is being destroyed.
  void Synchronize(const std::function<void()>& call);
  // Safe point of the worker: blocks while the thread is paused.
  void CheckPause();
  // The destructor's work, for derived destructors; idempotent.
  void Shutdown();

 private:
  struct Request;
  friend struct SyncDispatcher;
  static unsigned __stdcall ThreadProc(void* self);

  HANDLE handle_ = nullptr;
  DWORD threadId_ = 0;
  HANDLE unpaused_ = nullptr;   // manual reset, set while not paused
  HANDLE syncDone_ = nullptr;   // auto reset, set when this thread's call has run or was dropped
  int pauseCount_ = 0;          // main thread only
  std::atomic<bool> pausing_{false};  // lets CheckPause skip the wait (a system call) while running
  bool started_ = false;        // owner's thread only
  bool abandoned_ = false;      // guarded by the dispatcher's lock
  std::atomic<bool> skipExecute_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
};

}  // namespace vantrel
