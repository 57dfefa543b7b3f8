/*
 * Watches folders for changes on one worker thread, which waits on a command event plus every
 * occupied slot's change handle and posts message_ to window_ with the slot index when one fires.
 * Other threads queue Requests under lock_ through Issue and signal commandEvent_; the worker
 * drains the queue in RunCommands, records the last finished id in doneId_, and AwaitAck waits for
 * that id to reach its own. AddWatch opens the handle on the caller's thread and hands it over;
 * from then on only the worker touches slots_, until the destructor has stopped it.
 */
#include "shell/changenotify.h"

#include <algorithm>

#include "support/error.h"

namespace vantrel {

namespace {

class Hold {
 public:
  explicit Hold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~Hold() { ReleaseSRWLockExclusive(&lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace

TChangeHandlerThread::TChangeHandlerThread(HWND notifyWindow, UINT notifyMessage)
    : commandEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      ackEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      window_(notifyWindow),
      message_(notifyMessage) {
  // INVALID_HANDLE_VALUE marks a free slot, the same value FindFirstChangeNotificationA returns on
  // failure.
  std::fill(std::begin(slots_), std::end(slots_), INVALID_HANDLE_VALUE);
  if (commandEvent_ && ackEvent_) worker_ = CreateThread(nullptr, 0, &ThreadMain, this, 0, nullptr);
  // Without both events and the thread, the object is not built: the events that exist are closed
  // before throwing, since no destructor runs.
  if (!worker_) {
    if (commandEvent_) CloseHandle(commandEvent_);
    if (ackEvent_) CloseHandle(ackEvent_);
    throw TError("The change notification thread cannot be created");
  }
}

DWORD WINAPI TChangeHandlerThread::ThreadMain(void* self) {
  static_cast<TChangeHandlerThread*>(self)->Run();
  return 0;
}

TChangeHandlerThread::~TChangeHandlerThread() {
  Issue(Command::quit, nullptr);
  // The worker answers a command at once; the second wait is only for a system that stalls it.
  if (WaitForSingleObject(worker_, 30000) == WAIT_TIMEOUT) WaitForSingleObject(worker_, INFINITE);
  CloseHandle(worker_);
  // Only now that the worker is gone may this thread touch the slots.
  CloseAll();
  // Add requests still queued were never adopted, so their handles are closed here.
  for (const Request& r : requests_)
    if (r.command == Command::add) FindCloseChangeNotification(r.handle);
  CloseHandle(commandEvent_);
  CloseHandle(ackEvent_);
}

unsigned TChangeHandlerThread::Issue(Command command, HANDLE handle) {
  unsigned id;
  {
    Hold hold(lock_);
    id = ++nextId_;
    requests_.push_back(Request{command, handle, id});
  }
  // Reset first so an acknowledgement left from an earlier batch does not wake this request's
  // waiter early.
  ResetEvent(ackEvent_);
  SetEvent(commandEvent_);
  return id;
}

// Waits until the worker has carried out request id; an answer to an older, abandoned request does
// not count.
bool TChangeHandlerThread::AwaitAck(unsigned id, int& result) {
  const DWORD start = GetTickCount();
  for (;;) {
    {
      Hold hold(lock_);
      // The signed difference survives the id counter wrapping: doneId_ 1 against id 0xFFFFFFFF
      // gives 2, so the request counts as done.
      if (static_cast<int>(doneId_ - id) >= 0) {
        result = doneResult_;
        return true;
      }
    }
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= kAckTimeoutMs) return false;
    // The timeout is one budget for all wake-ups, not per wait.
    WaitForSingleObject(ackEvent_, kAckTimeoutMs - elapsed);
  }
}

bool TChangeHandlerThread::AddWatch(const std::string& folder, DWORD notifyFilter, int& slot, bool watchSubtree) {
  slot = -1;
  if (folder.empty()) return false;
  const HANDLE h = FindFirstChangeNotificationA(folder.c_str(), watchSubtree ? TRUE : FALSE, notifyFilter);
  if (h == INVALID_HANDLE_VALUE) return false;
  const unsigned id = Issue(Command::add, h);
  int result = -1;
  if (!AwaitAck(id, result)) {
    // The caller hears "not watched", so take the handle back unless the worker already has it.
    Hold hold(lock_);
    const auto it = std::find_if(requests_.begin(), requests_.end(), [id](const Request& r) { return r.id == id; });
    // Not found means the worker already took the batch and now adopts or closes the handle
    // itself.
    if (it != requests_.end()) {
      FindCloseChangeNotification(it->handle);
      requests_.erase(it);
    }
    return false;
  }
  slot = result;
  return result != -1;
}

void TChangeHandlerThread::RemoveAllWatches() {
  int ignored;
  AwaitAck(Issue(Command::removeAll, nullptr), ignored);
}

void TChangeHandlerThread::Run() {
  for (;;) {
    HANDLE wait[kSlots + 1];
    int slotOf[kSlots + 1];
    DWORD n = 0;
    wait[n++] = commandEvent_;
    for (int i = 0; i < kSlots; ++i) {
      if (slots_[i] == INVALID_HANDLE_VALUE) continue;
      slotOf[n] = i;
      wait[n++] = slots_[i];
    }
    // When the command event and a change are signalled together, the wait reports the lowest
    // index, so commands come first.
    const DWORD r = WaitForMultipleObjects(n, wait, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) {
      if (!RunCommands()) return;
    } else if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + n) {
      // slotOf maps the wait index back to the slot; index 0 is the command event and has no slot.
      Fired(slotOf[r - WAIT_OBJECT_0]);
    } else {
      // The wait itself failed: drop the watches rather than spin on a broken set.
      CloseAll();
    }
  }
}

bool TChangeHandlerThread::RunCommands() {
  std::deque<Request> batch;
  {
    Hold hold(lock_);
    // Taking the whole queue keeps the lock free while handles are adopted or closed.
    batch.swap(requests_);
  }
  bool goOn = true;
  for (const Request& r : batch) {
    int result = -1;
    switch (r.command) {
      case Command::add:
        result = Adopt(r.handle);
        break;
      case Command::removeAll:
        CloseAll();
        break;
      case Command::quit:
        goOn = false;
        break;
    }
    // Requests after quit in the same batch are still carried out and acknowledged.
    Hold hold(lock_);
    doneId_ = r.id;
    doneResult_ = result;
  }
  SetEvent(ackEvent_);
  return goOn;
}

int TChangeHandlerThread::Adopt(HANDLE handle) {
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i] == INVALID_HANDLE_VALUE) {
      slots_[i] = handle;
      return i;
    }
  }
  // No room: nobody else would ever close it.
  FindCloseChangeNotification(handle);
  return -1;
}

void TChangeHandlerThread::CloseAll() {
  for (HANDLE& h : slots_) {
    if (h == INVALID_HANDLE_VALUE) continue;
    FindCloseChangeNotification(h);
    h = INVALID_HANDLE_VALUE;
  }
}

void TChangeHandlerThread::Fired(int slot) {
  if (window_) PostMessageA(window_, message_, static_cast<WPARAM>(slot), 0);
  // Re-arms the handle; if that fails, the slot is freed so Run stops waiting on it.
  if (!FindNextChangeNotification(slots_[slot])) {
    FindCloseChangeNotification(slots_[slot]);
    slots_[slot] = INVALID_HANDLE_VALUE;
  }
}

}  // namespace vantrel
