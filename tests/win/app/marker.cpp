// Stands in for an installed program: records each start in the file named by VANTREL_MARKER, so tests
// can see what the installer launched. Each line is the process's creation time (100 ns units), the id
// of the process that started it ("parent=N") and its command line: two programs started one after the other may reach the file in either order, but their
// creation times keep the order in which they were started.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

DWORD ParentId() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return parent;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH * 2] = {};
  if (GetEnvironmentVariableA("VANTREL_MARKER", path, sizeof path) == 0) return 1;
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const unsigned long long stamp =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  FILE* out = std::fopen(path, "a");
  if (!out) return 1;
  std::fprintf(out, "%020llu parent=%lu %s\n", stamp, ParentId(), GetCommandLineA());
  std::fclose(out);
  return 0;
}
