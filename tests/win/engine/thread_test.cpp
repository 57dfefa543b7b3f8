#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>

#include "tests/support/winsupport.h"
#include "toolkit/thread.h"

using namespace vantrel;

namespace {

// A thread whose body is given by the test, with the protected calls open to it.
class TestThread : public TThread {
 public:
  using Body = std::function<void(TestThread&)>;
  TestThread(bool suspended, Body body) : TThread(true), body_(std::move(body)) {
    if (!suspended) Resume();
  }
  ~TestThread() override { Shutdown(); }
  using TThread::CheckPause;
  using TThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  Body body_;
};

// Dispatches the main thread's messages until pred holds or the time is up.
bool PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs = 10000) {
  return vantrel_test::PumpMessagesUntil(pred, timeoutMs);
}

void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

// A worker that counts its rounds until terminated, stopping at its safe point while paused.
TestThread::Body CountRounds(std::atomic<long>& rounds) {
  return [&rounds](TestThread& self) {
    while (!self.Terminated()) {
      self.CheckPause();
      ++rounds;
      Sleep(1);
    }
  };
}

// True once a message posted to one of this thread's windows waits in the queue.
bool PostedMessageWaiting() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, WM_APP, 0xBFFF, PM_NOREMOVE) != 0;
}

struct MainThread : ::testing::Test {
  static void SetUpTestSuite() { TThread::InitMainThread(); }
};

}  // namespace

TEST_F(MainThread, SynchronizeRunsOnTheMainThreadWhileTheWorkerWaits) {
  const DWORD mainId = GetCurrentThreadId();
  std::vector<int> seen;  // touched only on the main thread
  std::atomic<bool> ranOnMain{true};
  std::vector<int> afterEach;  // worker-side view right after each call returned
  TestThread t(false, [&](TestThread& self) {
    for (int i = 1; i <= 5; ++i) {
      self.Synchronize([&, i] {
        if (GetCurrentThreadId() != mainId) ranOnMain = false;
        seen.push_back(i);
      });
      afterEach.push_back(static_cast<int>(seen.size()));
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return t.Finished(); }));
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(afterEach, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(MainThread, SynchronizeIsServedInsideAModalMessageBox) {
  static const char kCaption[] = "vantrel thread test box";
  std::atomic<bool> servedWhileBoxShown{false};
  std::atomic<bool> called{false};
  TestThread t(false, [&](TestThread& self) {
    // Wait for the box, then call into the main thread, which is inside the box's own loop.
    HWND box = nullptr;
    for (int i = 0; i < 1000 && !(box = FindWindowA(nullptr, kCaption)); ++i) Sleep(10);
    self.Synchronize([&] {
      called = true;
      servedWhileBoxShown = FindWindowA(nullptr, kCaption) != nullptr;
    });
    if (box) PostMessageA(box, WM_COMMAND, IDOK, 0);
  });
  // Whatever happens, the box goes away after a while so the test cannot hang.
  TestThread watchdog(false, [](TestThread& self) {
    for (int i = 0; i < 1500 && !self.Terminated(); ++i) Sleep(10);
    if (HWND box = FindWindowA(nullptr, kCaption)) PostMessageA(box, WM_COMMAND, IDOK, 0);
  });
  MessageBoxA(nullptr, "waiting for the worker", kCaption, MB_OK);
  t.WaitFor();
  EXPECT_TRUE(called);
  EXPECT_TRUE(servedWhileBoxShown);
  watchdog.Terminate();
}

TEST_F(MainThread, WaitForOnTheMainThreadServesCalls) {
  int value = 0;
  TestThread t(false, [&](TestThread& self) { self.Synchronize([&] { value = 42; }); });
  t.WaitFor();  // no message loop here
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(value, 42);
}

TEST_F(MainThread, ExceptionOfASynchronizedCallReachesTheWorker) {
  std::atomic<bool> caught{false};
  TestThread t(false, [&](TestThread& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("from the main thread"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  t.WaitFor();
  EXPECT_TRUE(caught);
}

TEST_F(MainThread, PauseHoldsTheWorkerAtItsSafePoint) {
  std::atomic<long> rounds{0};
  TestThread t(false, CountRounds(rounds));
  ASSERT_TRUE(PumpUntil([&] { return rounds > 5; }));
  t.Pause();
  EXPECT_TRUE(t.Paused());
  PumpFor(100);  // one round may still be under way
  const long held = rounds;
  PumpFor(300);
  EXPECT_EQ(rounds, held);
  t.Unpause();
  EXPECT_FALSE(t.Paused());
  EXPECT_TRUE(PumpUntil([&] { return rounds > held + 5; }));
  t.Terminate();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
}

TEST_F(MainThread, PausesNest) {
  std::atomic<long> rounds{0};
  TestThread t(false, CountRounds(rounds));
  t.Pause();
  t.Pause();
  t.Unpause();
  PumpFor(100);
  const long held = rounds;
  PumpFor(200);
  EXPECT_EQ(rounds, held);
  t.Unpause();
  EXPECT_TRUE(PumpUntil([&] { return rounds > held; }));
}

TEST_F(MainThread, APausedWorkerDoesNotQueueItsCall) {
  std::atomic<bool> reached{false};
  bool ran = false;
  TestThread t(true, [&](TestThread& self) {
    reached = true;
    self.Synchronize([&] { ran = true; });
  });
  t.Pause();
  t.Resume();
  ASSERT_TRUE(PumpUntil([&] { return reached.load(); }));
  PumpFor(300);
  EXPECT_FALSE(ran);
  t.Unpause();
  EXPECT_TRUE(PumpUntil([&] { return t.Finished(); }));
  EXPECT_TRUE(ran);
}

TEST_F(MainThread, ACallQueuedBeforeThePauseIsHeldUntilUnpause) {
  bool ran = false;
  TestThread t(false, [&](TestThread& self) { self.Synchronize([&] { ran = true; }); });
  // The call is queued and its wake-up message is waiting; pause before serving it.
  const DWORD start = GetTickCount();
  while (!PostedMessageWaiting() && GetTickCount() - start < 10000) Sleep(5);
  t.Pause();
  PumpFor(300);  // a modal loop here (the Cancel question) would dispatch the same message
  EXPECT_FALSE(ran);
  EXPECT_FALSE(TThread::CheckSynchronize());
  t.Unpause();
  EXPECT_TRUE(PumpUntil([&] { return t.Finished(); }));
  EXPECT_TRUE(ran);
}

TEST_F(MainThread, TerminateIsAFlagTheWorkerPolls) {
  std::atomic<bool> sawFlag{false};
  TestThread t(false, [&](TestThread& self) {
    while (!self.Terminated()) Sleep(1);
    sawFlag = true;
  });
  Sleep(50);
  EXPECT_FALSE(t.Finished());
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  t.WaitFor();
  EXPECT_TRUE(sawFlag);
}

TEST_F(MainThread, CreatedSuspendedRunsOnlyAfterResume) {
  std::atomic<bool> ran{false};
  TestThread t(true, [&](TestThread&) { ran = true; });
  Sleep(100);
  EXPECT_FALSE(ran);
  t.Resume();
  t.Resume();  // harmless
  t.WaitFor();
  EXPECT_TRUE(ran);
}

TEST_F(MainThread, DestructionNeverRunsAThreadThatWasNotStarted) {
  std::atomic<bool> ran{false};
  { TestThread t(true, [&](TestThread&) { ran = true; }); }
  EXPECT_FALSE(ran);
}

TEST_F(MainThread, DestructionDropsACallWaitingForTheMainThread) {
  std::atomic<bool> returned{false};
  bool ran = false;
  {
    TestThread t(false, [&](TestThread& self) {
      self.Synchronize([&] { ran = true; });
      returned = true;
    });
    const DWORD start = GetTickCount();
    while (!PostedMessageWaiting() && GetTickCount() - start < 10000) Sleep(5);
  }  // no message served: the destructor must not wait for one
  EXPECT_TRUE(returned);
  EXPECT_FALSE(ran);
  PumpFor(50);  // the stale wake-up message finds nothing to run
  EXPECT_FALSE(ran);
}

TEST_F(MainThread, DestructionLiftsAPauseAndWaits) {
  std::atomic<bool> ended{false};
  {
    TestThread t(false, [&](TestThread& self) {
      while (!self.Terminated()) {
        self.CheckPause();
        Sleep(1);
      }
      ended = true;
    });
    t.Pause();
  }
  EXPECT_TRUE(ended);
}

TEST_F(MainThread, AnExceptionEndingExecuteIsKept) {
  TestThread t(false, [](TestThread&) { throw std::runtime_error("ended"); });
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  EXPECT_TRUE(t.FatalException() != nullptr);
}
