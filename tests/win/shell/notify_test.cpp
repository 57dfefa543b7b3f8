// File-system change notification through the worker thread, and the device-change handler.
#include <gtest/gtest.h>
#include <windows.h>

#include <dbt.h>

#include <stdexcept>
#include <vector>

#include "shell/UPTShellUtils.h"
#include "tests/win/shell/testenv.h"

using namespace vantrel;
using vantrel_test::PumpUntil;
using vantrel_test::TempFolder;

namespace {

// Private message the change thread posts to the receiver window; wParam carries the slot index.
constexpr UINT kChangeMessage = WM_USER + 101;
// Upper bound for each wait, long enough for the worker thread and the shell.
constexpr DWORD kWaitMs = 5000;

// A message-only window that receives the change messages.
class Receiver {
 public:
  // HWND_MESSAGE parent makes it message-only: it gets posted messages but is never shown.
  Receiver() : window_(CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
  ~Receiver() { DestroyWindow(window_); }
  HWND window() const { return window_; }

  // Pumps until count change messages arrived (or the time is up); returns their slot indexes.
  std::vector<int> Collect(std::size_t count, DWORD timeoutMs = kWaitMs) {
    // The filter sees every pumped message; only this window's change messages are counted, and
    // each must have lParam 0.
    PumpUntil([&] { return slots_.size() >= count; }, timeoutMs, [&](const MSG& m) {
      if (m.hwnd == window_ && m.message == kChangeMessage) {
        EXPECT_EQ(m.lParam, 0);
        slots_.push_back(static_cast<int>(m.wParam));
      }
    });
    // Returns what was gathered and empties the store, so each Collect sees only new messages.
    return std::exchange(slots_, {});
  }

 private:
  HWND window_;
  std::vector<int> slots_;
};

// Open handles of this process, found by asking about every possible handle value (the system's
// own count is not available everywhere).
DWORD HandleCount() {
  // Probes each multiple of four below the bound and counts those GetHandleInformation accepts;
  // comparing counts before and after reveals leaks.
  DWORD n = 0;
  for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
  }
  return n;
}

}  // namespace

// Two folders show that a change is posted with the slot of the folder it happened in, not of any
// watch.
TEST(ChangeThread, WatchedFolderPostsItsSlot) {
  TempFolder temp("vantrel_shell_watch");
  const std::string quiet = temp.Make("quiet");
  const std::string busy = temp.Make("busy");
  Receiver receiver;
  TChangeHandlerThread thread(receiver.window(), kChangeMessage);
  int quietSlot = -1, busySlot = -1;
  // Slots are given out from 0 in the order the watches are added.
  ASSERT_TRUE(thread.AddWatch(quiet, FILE_NOTIFY_CHANGE_DIR_NAME, quietSlot, true));
  ASSERT_TRUE(thread.AddWatch(busy, FILE_NOTIFY_CHANGE_DIR_NAME, busySlot, true));
  EXPECT_EQ(quietSlot, 0);
  EXPECT_EQ(busySlot, 1);

  // Two changes one after the other: each is reported, so the watch is armed again in between.
  for (const char* name : {"\\first", "\\second"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(CreateDirectoryA((busy + name).c_str(), nullptr));
    // The second round passing proves the watch was armed again after the first report.
    EXPECT_EQ(receiver.Collect(1), std::vector<int>{busySlot});
    // A short wait with nothing arriving shows a single message per change.
    EXPECT_EQ(receiver.Collect(1, 300), std::vector<int>{});  // one message per change
  }

  // After remove-all no change is reported.
  thread.RemoveAllWatches();
  ASSERT_TRUE(CreateDirectoryA((busy + "\\third").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((quiet + "\\fourth").c_str(), nullptr));
  // Both folders change, yet nothing arrives in half a second, so every watch is gone.
  EXPECT_EQ(receiver.Collect(1, 500), std::vector<int>{});
}

TEST(ChangeThread, RefusesWhatCannotBeWatched) {
  // No window: the thread still watches but has nowhere to post.
  TChangeHandlerThread thread(nullptr, kChangeMessage);
  TempFolder temp("vantrel_shell_refuse");
  int slot = 5;
  EXPECT_FALSE(thread.AddWatch("", FILE_NOTIFY_CHANGE_DIR_NAME, slot, false));
  // A refused watch sets the slot to -1, overwriting what the caller passed.
  EXPECT_EQ(slot, -1);
  EXPECT_FALSE(thread.AddWatch(temp.path() + "\\missing", FILE_NOTIFY_CHANGE_DIR_NAME, slot, false));
  // Without a window a change is simply not posted.
  ASSERT_TRUE(thread.AddWatch(temp.path(), FILE_NOTIFY_CHANGE_DIR_NAME, slot, false));
  temp.Make("unseen");
  // Gives the thread time to see the change; the test only needs it not to fail or post anywhere.
  Sleep(200);
}

TEST(ChangeThread, SixtyThreeSlotsAndEveryHandleClosed) {
  TempFolder temp("vantrel_shell_slots");
  // Counted before the thread exists, so the end check also covers the thread's own handles.
  const DWORD base = HandleCount();
  {
    TChangeHandlerThread thread(nullptr, kChangeMessage);
    // Baseline with the thread running; each watch should add exactly one handle to it.
    const DWORD running = HandleCount();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      for (int i = 0; i < TChangeHandlerThread::kSlots; ++i) {
        int slot = -1;
        ASSERT_TRUE(thread.AddWatch(temp.path(), FILE_NOTIFY_CHANGE_DIR_NAME, slot, false));
        // The second round gets 0 again, so RemoveAllWatches freed every slot.
        EXPECT_EQ(slot, i);  // the lowest free slot
      }
      int slot = 0;
      // With all kSlots in use the next watch is refused and its slot is -1.
      EXPECT_FALSE(thread.AddWatch(temp.path(), FILE_NOTIFY_CHANGE_DIR_NAME, slot, false));
      EXPECT_EQ(slot, -1);
      EXPECT_EQ(HandleCount(), running + TChangeHandlerThread::kSlots);  // the refused one is closed
      thread.RemoveAllWatches();
      // Removing all watches closes every handle they held.
      EXPECT_EQ(HandleCount(), running);
    }
    for (int i = 0; i < 10; ++i) {
      int slot = -1;
      ASSERT_TRUE(thread.AddWatch(temp.path(), FILE_NOTIFY_CHANGE_DIR_NAME, slot, true));
    }
    // Ten live watches are left on purpose for the destructor to close.
    EXPECT_EQ(HandleCount(), running + 10);
  }
  // Destruction with watches active leaves nothing open.
  EXPECT_EQ(HandleCount(), base);
}

namespace {

// Device-change method that logs its id and wParam and can throw, to show one failing method does
// not stop the rest.
struct Recorder {
  std::vector<std::pair<int, WPARAM>>* calls;
  int id;
  bool fail = false;
  void Changed(TPTDeviceChangeHandler&, const DeviceChangeMessage& m) {
    calls->push_back({id, m.wParam});
    if (fail) throw std::runtime_error("device method failed");
  }
};

}  // namespace

// The handler is a process-wide object: each call to GetDeviceChangeHandler returns the same one
// with a real window.
TEST(DeviceChange, EveryMethodOnceLaterWithTheSameCode) {
  TPTDeviceChangeHandler& handler = GetDeviceChangeHandler();
  EXPECT_EQ(&handler, &GetDeviceChangeHandler());
  ASSERT_NE(handler.Window(), nullptr);
  std::vector<std::string> reported;
  // Exceptions from methods are passed here instead of escaping the message handler.
  handler.SetErrorReporter([&](const std::exception& e) { reported.push_back(e.what()); });

  std::vector<std::pair<int, WPARAM>> calls;
  Recorder first{&calls, 1}, failing{&calls, 2, true}, last{&calls, 3};
  const auto m1 = DeviceChangeMethodOf<Recorder, &Recorder::Changed>(&first);
  const auto m2 = DeviceChangeMethodOf<Recorder, &Recorder::Changed>(&failing);
  const auto m3 = DeviceChangeMethodOf<Recorder, &Recorder::Changed>(&last);
  // Registration returns the index of each method in the order they were added.
  EXPECT_EQ(handler.RegisterHandler(m1), 0);
  EXPECT_EQ(handler.RegisterHandler(m2), 1);
  EXPECT_EQ(handler.RegisterHandler(m3), 2);
  Recorder stranger{&calls, 9};
  // Unregistering a method that was never registered changes nothing.
  handler.UnregisterHandler(DeviceChangeMethodOf<Recorder, &Recorder::Changed>(&stranger));  // harmless

  SendMessageA(handler.Window(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  // SendMessage returns before any method runs: the methods are called later from the message
  // loop.
  EXPECT_TRUE(calls.empty());  // not inside the broadcast
  EXPECT_TRUE(PumpUntil([&] { return calls.size() >= 3; }, kWaitMs));
  // A further short pump would catch a second, unwanted round of calls.
  PumpUntil([] { return false; }, 200);
  const std::vector<std::pair<int, WPARAM>> expected = {
      {1, DBT_DEVICEARRIVAL}, {2, DBT_DEVICEARRIVAL}, {3, DBT_DEVICEARRIVAL}};
  EXPECT_EQ(calls, expected);
  // The throwing method is reported once, and the method after it still ran.
  EXPECT_EQ(reported, std::vector<std::string>{"device method failed"});

  // Unregistered methods are not called again.
  calls.clear();
  handler.UnregisterHandler(m2);
  handler.UnregisterHandler(m1);
  SendMessageA(handler.Window(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
  EXPECT_TRUE(PumpUntil([&] { return !calls.empty(); }, kWaitMs));
  PumpUntil([] { return false; }, 200);
  // Only the method still registered is called, with the new code.
  EXPECT_EQ(calls, (std::vector<std::pair<int, WPARAM>>{{3, DBT_DEVICEREMOVECOMPLETE}}));
  handler.UnregisterHandler(m3);

  // Freeing destroys the handler; the next Get makes a new one with its own window.
  FreeDeviceChangeHandler();
  EXPECT_NE(GetDeviceChangeHandler().Window(), nullptr);  // made anew on request
  FreeDeviceChangeHandler();
}

// The remover is registered first, so it runs before its victim and removes it mid-dispatch; the
// victim must not be called.
TEST(DeviceChange, MethodMayUnregisterAnotherDuringDispatch) {
  TPTDeviceChangeHandler& handler = GetDeviceChangeHandler();
  struct Remover {
    TPTDeviceChangeHandler* handler;
    DeviceChangeMethod victim;
    int calls = 0;
    void Changed(TPTDeviceChangeHandler&, const DeviceChangeMessage&) {
      ++calls;
      handler->UnregisterHandler(victim);
    }
  };
  std::vector<std::pair<int, WPARAM>> calls;
  Recorder victim{&calls, 1};
  const auto victimMethod = DeviceChangeMethodOf<Recorder, &Recorder::Changed>(&victim);
  Remover remover{&handler, victimMethod};
  const auto removerMethod = DeviceChangeMethodOf<Remover, &Remover::Changed>(&remover);
  handler.RegisterHandler(removerMethod);
  handler.RegisterHandler(victimMethod);
  SendMessageA(handler.Window(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  EXPECT_TRUE(PumpUntil([&] { return remover.calls == 1; }, kWaitMs));
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(calls.empty());
  handler.UnregisterHandler(removerMethod);
  FreeDeviceChangeHandler();
}

// Freeing the handler from inside a method stops the dispatch at once; the method after it is
// never called.
TEST(DeviceChange, FreedFromInsideAMethodEndsTheDispatch) {
  struct Freer {
    int calls = 0;
    void Changed(TPTDeviceChangeHandler&, const DeviceChangeMessage&) {
      ++calls;
      FreeDeviceChangeHandler();
    }
  };
  std::vector<std::pair<int, WPARAM>> calls;
  Freer freer;
  Recorder later{&calls, 1};
  TPTDeviceChangeHandler& handler = GetDeviceChangeHandler();
  // Find returns the existing handler without making one.
  EXPECT_EQ(FindDeviceChangeHandler(), &handler);
  handler.RegisterHandler(DeviceChangeMethodOf<Freer, &Freer::Changed>(&freer));
  handler.RegisterHandler(DeviceChangeMethodOf<Recorder, &Recorder::Changed>(&later));
  HWND window = handler.Window();
  SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  EXPECT_TRUE(PumpUntil([&] { return freer.calls == 1; }, kWaitMs));
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(calls.empty()) << "no method runs on a freed handler";
  EXPECT_EQ(FindDeviceChangeHandler(), nullptr) << "asking does not make a new one";
  // The window survives until the dispatch that freed the handler is over and is then destroyed.
  EXPECT_FALSE(IsWindow(window)) << "its window went once the dispatch was over";
  EXPECT_NE(&GetDeviceChangeHandler(), nullptr);
  FreeDeviceChangeHandler();
  EXPECT_EQ(FindDeviceChangeHandler(), nullptr);
}

// Validation starts enabled. Enable without a matching Disable must not let a later Disable be
// cancelled for good, and suppressors restore it even when left by an exception.
TEST(DriveValidation, ScopedSuppressionAndUnmatchedEnable) {
  ASSERT_TRUE(DriveValidationEnabled());
  // If this Enable were counted, the Disable below would not switch validation off.
  EnableDriveValidation();  // unmatched: must not switch validation off for good
  DisableDriveValidation();
  EXPECT_FALSE(DriveValidationEnabled());
  EnableDriveValidation();
  EXPECT_TRUE(DriveValidationEnabled());
  try {
    DriveValidationSuppressor outer;
    DriveValidationSuppressor inner;
    EXPECT_FALSE(DriveValidationEnabled());
    throw std::runtime_error("left by an error");
  } catch (const std::runtime_error&) {
  }
  // Both nested suppressors restored validation on unwinding.
  EXPECT_TRUE(DriveValidationEnabled());
  ValidateMyComputer();  // reaches My Computer without an error
}
