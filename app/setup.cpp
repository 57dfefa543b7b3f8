// Entry point of the setup program: installer when started plainly, uninstaller with "-ui KEY";
// with "/S" either one runs unattended and builds no window at all.
#include <windows.h>
#include <ole2.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/choosedir.h"
#include "app/installcontroller.h"
#include "app/mainunit.h"
#include "app/silentrun.h"
#include "shell/shellsystem.h"
#include "support/largefile.h"
#include "toolkit/application.h"
#include "toolkit/syslibs.h"
#include "toolkit/thread.h"

using namespace vantrel;

namespace {

int RunWizard(TInstallController& controller) {
  Application.Initialize();
  Application.SetTitle("Vantrel");
  int exitCode = 0;
  {
    Tmainform form(controller);
    // The chooser's shell tree needs OLE on this thread; its shell objects go before OLE does.
    const bool ole = SUCCEEDED(OleInitialize(nullptr));
    {
      std::unique_ptr<Tdir> chooser;
      if (!Application.Terminated()) chooser = std::make_unique<Tdir>();
      Application.Run();
      // The form's own outcome, or that of an error that ended the program from a handler.
      exitCode = form.ExitCode() != kExitOk ? form.ExitCode() : Application.ExitCode;
    }
    ShutdownShellUtils();
    if (ole) OleUninitialize();
    form.StopEngine();
  }
  return exitCode;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  bool silent = false;
  try {
    // Before anything else can load a library: never from the program's own folder.
    RestrictDllSearch();
    LargeFileStartup();
    std::vector<std::string> args(__argv, __argv + __argc);
    const TStartOptions options = ParseCommandLine(args, GetCommandLineA());
    silent = options.silent;
    TThread::InitMainThread(!silent);
    TInstallController controller(options);
    const int exitCode = silent ? TSilentRun(controller).Run() : RunWizard(controller);
    controller.LogResult(exitCode);
    return exitCode;
  } catch (const std::exception& e) {
    // Out of memory or a failure below us: end with its message, never with a crash.
    if (!silent) MessageBoxA(nullptr, e.what(), "Vantrel", MB_OK | MB_ICONERROR);
  } catch (...) {
    if (!silent) MessageBoxA(nullptr, "An unexpected error ended the program.", "Vantrel", MB_OK | MB_ICONERROR);
  }
  return kExitFailed;
}
