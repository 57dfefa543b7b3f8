// The unattended run ("/S"): the same install and uninstall as the wizard's, without any window,
// without common controls, and without a display. The exit code tells the outcome.
#pragma once
#include <string>

#include "app/installcontroller.h"
#include "engine/installhost.h"

namespace vantrel {

class TSilentRun : public IInstallHost {
 public:
  explicit TSilentRun(TInstallController& controller) : controller_(controller) {}

  // The whole run; returns its exit code (TExitCode).
  int Run();

  // IInstallHost: progress goes nowhere; the end of the run is seen when the engine ends.
  const TInstallTrailer& Trailer() const override { return controller_.trailer; }
  IPackageReader& Package() override { return controller_.Package(); }
  void SetProgress(int) override {}
  void InstallFinished() override {}

 private:
  int Install();
  TInstallController& controller_;
};

}  // namespace vantrel
