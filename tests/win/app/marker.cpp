// Stands in for an installed program: records each start in the file named by VANTREL_MARKER, so tests
// can see what the installer launched. Each line is the process's creation time (100 ns units) and its
// command line: two programs started one after the other may reach the file in either order, but their
// creation times keep the order in which they were started.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH * 2] = {};
  if (GetEnvironmentVariableA("VANTREL_MARKER", path, sizeof path) == 0) return 1;
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const unsigned long long stamp =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  FILE* out = std::fopen(path, "a");
  if (!out) return 1;
  std::fprintf(out, "%020llu %s\n", stamp, GetCommandLineA());
  std::fclose(out);
  return 0;
}
