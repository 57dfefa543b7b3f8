// Starting the installed program and its readme at the end of an install with the desktop user's
// normal rights. An elevated setup program hands the start to the shell of the logged-on desktop
// (its IShellDispatch2::ShellExecute), which runs with the user's own token; a plain ShellExecute
// happens only when the setup program is not elevated. When the desktop shell cannot be reached,
// an elevated program starts nothing rather than start it with administrator rights.
// Main thread (an STA); reports through its result, never raises.
#pragma once
#include <string>

namespace vantrel {

enum class TLaunch {
  Started,         // handed to the shell (plainly, or through the desktop's shell)
  Failed,          // not elevated, and the shell refused the plain start
  NotAsDesktopUser,  // elevated, and the desktop's shell could not take it: nothing was started
};

// What the decision needs from the system; replaced in tests.
class ILaunchPlatform {
 public:
  virtual ~ILaunchPlatform() = default;
  virtual bool Elevated() = 0;
  virtual bool StartPlain(const std::string& path) = 0;
  virtual bool StartThroughDesktopShell(const std::string& path) = 0;
};

// The running system.
ILaunchPlatform& SystemLaunchPlatform();

TLaunch RunProgramAsUser(const std::string& path, ILaunchPlatform& platform = SystemLaunchPlatform());

// The calling process's token is elevated (TokenElevation); false when it cannot be told.
bool ProcessElevated();
// Asks the shell of the logged-on desktop to open path; false when there is no desktop shell
// window or it refused.
bool ShellExecuteThroughDesktop(const std::string& path);

}  // namespace vantrel
