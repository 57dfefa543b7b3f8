// Extra worker threads for a job the starting thread shares: Start runs the same work on n more
// threads, Wait waits for them a while at a time (so the starting thread can report in between),
// and the destructor waits for every one. The work must not throw; it runs unchanged on each
// thread and shares whatever it captures, so it brings its own locking.
#pragma once
#include <windows.h>

#include <functional>
#include <vector>

namespace vantrel {

class TWorkers {
 public:
  explicit TWorkers(std::function<void()> work) : work_(std::move(work)) {}
  ~TWorkers();
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  // Starts n threads running the work; the number that could be started.
  int Start(int n);
  // Waits up to `milliseconds` for all of them; true once every one has ended.
  bool Wait(DWORD milliseconds);

 private:
  static unsigned __stdcall Run(void* self);
  std::function<void()> work_;
  std::vector<HANDLE> threads_;
};

// Processors this process may run on; at least 1.
int ProcessorCount();

}  // namespace vantrel
