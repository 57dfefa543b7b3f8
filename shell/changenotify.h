// A worker thread that waits on file-system change notifications of up to 63 folders and posts one
// window message per change (wParam = the watch's slot index, lParam = 0).
#pragma once
#include <windows.h>

#include <deque>
#include <string>

namespace vantrel {

class TChangeHandlerThread {
 public:
  // 63 watches plus the command event fill one wait of 64 objects.
  static constexpr int kSlots = 63;
  static constexpr DWORD kAckTimeoutMs = 2000;

  // Starts the worker. A null window disables posting.
  TChangeHandlerThread(HWND notifyWindow, UINT notifyMessage);
  TChangeHandlerThread(const TChangeHandlerThread&) = delete;
  TChangeHandlerThread& operator=(const TChangeHandlerThread&) = delete;
  // Stops the worker, then closes every notification still open.
  ~TChangeHandlerThread();

  // True when the folder is watched; slot receives its index. False for an empty path, a folder that
  // cannot be watched, no free slot, or no answer from the worker within 2000 ms.
  bool AddWatch(const std::string& folder, DWORD notifyFilter, int& slot, bool watchSubtree);
  // Closes every watch.
  void RemoveAllWatches();

 private:
  enum class Command { add = 0, removeAll = 2, quit = 3 };
  struct Request {
    Command command;
    HANDLE handle;  // the new notification of an add
    unsigned id;
  };

  unsigned Issue(Command command, HANDLE handle);
  bool AwaitAck(unsigned id, int& result);
  void Run();
  bool RunCommands();  // false on quit
  int Adopt(HANDLE handle);
  static DWORD WINAPI ThreadMain(void* self);
  void CloseAll();
  void Fired(int slot);

  HANDLE commandEvent_;  // auto-reset: the owner has queued a command
  HANDLE ackEvent_;      // auto-reset: the worker has carried out commands
  const HWND window_;
  const UINT message_;
  HANDLE slots_[kSlots];  // touched only by the worker while it runs

  // The hand-over between owner and worker, under a slim lock (it never holds a kernel handle).
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::deque<Request> requests_;
  unsigned nextId_ = 0;
  unsigned doneId_ = 0;
  int doneResult_ = -1;

  HANDLE worker_ = nullptr;
};

}  // namespace vantrel
