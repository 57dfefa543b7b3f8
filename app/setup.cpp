// Entry point of the setup program: installer when started plainly, uninstaller with "-ui KEY".
#include <windows.h>

#include <string>
#include <vector>

#include "app/mainunit.h"
#include "support/largefile.h"
#include "toolkit/application.h"
#include "toolkit/syslibs.h"
#include "toolkit/thread.h"

using namespace vantrel;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything else can load a library: never from the program's own folder.
  RestrictDllSearch();
  LargeFileStartup();
  TThread::InitMainThread();

  std::vector<std::string> args(__argv, __argv + __argc);
  const TStartOptions options = ParseCommandLine(args, GetCommandLineA());

  Application.Initialize();
  Application.SetTitle("Vantrel");
  int exitCode = 0;
  {
    Tmainform form(options);
    if (options.silent) {
      exitCode = form.RunSilent();
    } else {
      Application.Run();
      exitCode = form.ExitCode();
    }
    form.StopEngine();
  }
  return exitCode;
}
