// Helpers of the Windows tests and benchmarks: removing a folder tree, pumping the main thread's
// messages while waiting for something, and a clock for timings. No test framework here, so the
// benchmarks can use it too.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

namespace vantrel_test {

// Removes a file or a folder with everything below it, read-only files included; a trailing
// backslash is allowed and a missing path is no error. Links to folders are removed, never followed.
void RemoveTree(const std::string& path);

// Dispatches this thread's messages until pred holds or timeoutMs pass; true when it held.
// pred is asked first, so nothing is dispatched when it holds already.
bool PumpMessagesUntil(const std::function<bool()>& pred, DWORD timeoutMs);

// Seconds from an arbitrary start, from the performance counter.
double SecondsNow();

}  // namespace vantrel_test
