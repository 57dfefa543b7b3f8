#include "app/silentrun.h"

#include "engine/installengine.h"

namespace vantrel {

int TSilentRun::Run() {
  const TStartResult start = controller_.Load();
  if (!start.ok()) return start.exitCode;
  if (controller_.Uninstalling()) return controller_.Uninstall(nullptr).removed ? kExitOk : kExitFailed;
  return Install();
}

int TSilentRun::Install() {
  // Exactly the folder asked for, or the package's default; never another one.
  std::string dest = controller_.Options().destination;
  if (dest.empty()) dest = controller_.DefaultDestination();
  const std::string refusal = controller_.CheckDestination(dest);
  if (!refusal.empty()) {
    controller_.Log().Line("Refused: " + refusal);
    return kExitFailed;
  }
  // A missing or wrong password ends the run before anything is written.
  if (controller_.Enciphered() && !controller_.AcceptPassword(controller_.Options().password)) return kExitFailed;
  auto engine = controller_.MakeEngine(*this, dest);
  engine->Resume();
  engine->WaitFor();  // serves the engine's calls into this host meanwhile
  return engine->Failed() ? kExitFailed : kExitOk;
}

}  // namespace vantrel
