// Helpers of the Windows tests and benchmarks: removing a folder tree, pumping the main thread's
// messages while waiting for something, and a clock for timings. No test framework here, so the
// benchmarks can use it too.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>

namespace vantrel_test {

// Removes a file or a folder with everything below it, read-only files included; a trailing
// backslash is allowed and a missing path is no error. Links to folders are removed, never followed.
void RemoveTree(const std::string& path);

// True under Wine.
bool RunningOnWine();

// Makes a link at `link` to the existing folder or file `target`, as another user's process would:
// under Wine a Unix symbolic link made by the system's own ln (Wine shows it as a reparse point);
// on Windows a symbolic link (developer mode or the privilege needed). Waits until it is there.
bool MakeLink(const std::string& link, const std::string& target);
// Removes the link itself, never its target (under Wine through rm: the Windows calls would
// delete the target).
void RemoveLink(const std::string& link);

// Dispatches this thread's messages until pred holds or timeoutMs pass; true when it held.
// pred is asked first, so nothing is dispatched when it holds already.
bool PumpMessagesUntil(const std::function<bool()>& pred, DWORD timeoutMs);

// What a folder holds: every file with its bytes and every subfolder (ending in a backslash), below
// it at all depths; empty when it is missing. For comparing the machine before and after a run.
std::map<std::string, std::string> TreeContents(const std::string& folder);
// The values of a key below HKEY_LOCAL_MACHINE (type and data each) and the names of its
// subkeys; empty when the key is missing.
std::map<std::string, std::string> RegistryContents(const std::string& key);

// Seconds from an arbitrary start, from the performance counter.
double SecondsNow();

}  // namespace vantrel_test
