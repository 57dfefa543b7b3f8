// What the install engine needs from the wizard that runs it.
#pragma once
#include <string>

#include "engine/trailer.h"

namespace vantrel {

class IInstallHost {  // the wizard form, seen from the engine
 public:
  virtual ~IInstallHost() = default;
  virtual const TInstallTrailer& Trailer() const = 0;  // held by the form, unchanged during the run
  virtual std::wstring PackagePath() const = 0;        // the program's own file, any folder name
  virtual void SetProgress(int position) = 0;          // main thread (via SyncProgress)
  virtual void InstallFinished() = 0;                  // completion handler, main thread (via SyncFinished)
};

}  // namespace vantrel
