// Where an install or uninstall run reports each action it takes: one line per file, registry
// value, shortcut and the result. The engine and the uninstall flow write through this interface
// and know nothing of where the lines go. Texts are the program's 8-bit text (system code page).
#pragma once
#include <string>

namespace vantrel {

class IInstallLog {
 public:
  virtual ~IInstallLog() = default;
  // One complete line, without its line break. Called from the engine thread as well.
  virtual void Line(const std::string& text) = 0;
};

// Takes every line and keeps none: the log of a run without /LOG=.
class TNoLog : public IInstallLog {
 public:
  void Line(const std::string&) override {}
};

}  // namespace vantrel
