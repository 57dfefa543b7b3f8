#include "app/silentrun.h"

#include "engine/installengine.h"

namespace vantrel {

int TSilentRun::Run() {
  const TStartResult start = controller_.Load();
  if (!start.ok()) return start.exitCode;
  if (controller_.Uninstalling()) {
    const TUninstallResult result = controller_.Uninstall(nullptr);
    return result.removed ? result.exitCode : kExitFatal;
  }
  return Install();
}

int TSilentRun::Install() {
  // Exactly the folder asked for, or the package's default; never another one.
  std::string dest = controller_.Options().destination;
  if (dest.empty()) dest = controller_.DefaultDestination();
  const std::string refusal = controller_.CheckDestination(dest);
  if (!refusal.empty()) {
    controller_.Log().Line("Refused: " + refusal);
    return kExitFatal;
  }
  // A missing or wrong password ends the run before anything is written.
  if (controller_.Enciphered() && !controller_.AcceptPassword(controller_.Options().password)) return kExitBadPassword;
  auto engine = controller_.MakeEngine(*this, dest);
  engine->Resume();
  engine->WaitFor();  // serves the engine's calls into this host meanwhile
  return TInstallController::ExitCodeOf(*engine);
}

}  // namespace vantrel
