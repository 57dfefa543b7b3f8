// Stands in for an installed program: records each start (its command line) in the file named by
// VANTREL_MARKER, so tests can see what the installer launched.
#include <windows.h>

#include <fstream>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH * 2] = {};
  if (GetEnvironmentVariableA("VANTREL_MARKER", path, sizeof path) == 0) return 1;
  std::ofstream out(path, std::ios::app);
  out << GetCommandLineA() << "\n";
  return 0;
}
