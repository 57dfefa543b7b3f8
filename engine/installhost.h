// What the install engine needs from the wizard that runs it.
#pragma once
#include <string>

#include "engine/trailer.h"
#include "support/positionalreader.h"

namespace vantrel {

class IInstallHost {  // the wizard form, seen from the engine
 public:
  virtual ~IInstallHost() = default;
  virtual const TInstallTrailer& Trailer() const = 0;  // held by the form, unchanged during the run
  // The package, opened once by the wizard and held open for the run; every read of the engine
  // (directory, file data, the uninstaller copy) goes through it. Outlives the engine.
  virtual IPackageReader& Package() = 0;
  virtual void SetProgress(int position) = 0;          // main thread (via SyncProgress)
  virtual void InstallFinished() = 0;                  // completion handler, main thread (via SyncFinished)
};

}  // namespace vantrel
