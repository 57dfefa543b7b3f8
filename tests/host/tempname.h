// Names for tests' temporary folders: several test runs share the machine's temporary folder, so a
// name carries the process id besides the test's own name.
#pragma once
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

inline std::string TempName(const std::string& stem) {
#ifdef _WIN32
  return stem + "-" + std::to_string(_getpid());
#else
  return stem + "-" + std::to_string(getpid());
#endif
}
