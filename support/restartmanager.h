// Which running programs hold a set of files, and closing and restarting them: the system's
// Restart Manager behind a small interface, so that the wizard's and the unattended run's choices
// can be tested with a stand-in (Wine's Restart Manager never names a holder).
// Main thread; one session per object.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

struct TFileHolder {
  std::string name;          // the program's name as the system shows it
  unsigned long processId = 0;
  bool restartable = false;  // registered to be restarted after it is closed
};

class IFileHolders {
 public:
  virtual ~IFileHolders() = default;
  // The programs that hold any of files now; empty when none does or none can be told.
  virtual std::vector<TFileHolder> Holders(const std::vector<std::string>& files) = 0;
  // Closes the programs the last Holders call named; true when all of them are gone.
  virtual bool CloseHolders() = 0;
  // Starts again the closed programs that registered for it.
  virtual void RestartClosed() = 0;
};

// The Restart Manager of the system ("rstrtmgr.dll", loaded from the system folder by its full
// path). Where it is missing, it names no holder and closes nothing.
std::unique_ptr<IFileHolders> MakeRestartManager();

}  // namespace vantrel
