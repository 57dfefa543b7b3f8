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
  // Programs holding the files to be replaced: the run ends before anything is changed, unless
  // it was told to close them.
  const TStartOptions& options = controller_.Options();
  const std::vector<TFileHolder> holders = controller_.HoldersOf(*engine);
  for (const TFileHolder& h : holders) controller_.Log().Line("In use by: " + h.name);
  bool closed = false;
  if (!holders.empty()) {
    if (!options.closeApplications || !controller_.FileHolders().CloseHolders()) return kExitFilesInUse;
    closed = true;
  }
  // After they were asked to close, a file still held is replaced at the next restart.
  engine->SetStageLockedFiles(options.closeApplications);
  engine->Resume();
  engine->WaitFor();  // serves the engine's calls into this host meanwhile
  if (closed) controller_.FileHolders().RestartClosed();
  return TInstallController::InstallExitCode(*engine);
}

}  // namespace vantrel
