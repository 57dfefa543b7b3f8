// The install log file of /LOG=FILE: UTF-8 text, one line per action, CR LF line ends. Each line
// goes to the file as soon as it is written, so a run that crashes leaves what it did so far.
#pragma once
#include <windows.h>

#include <string>

#include "engine/installlog.h"

namespace vantrel {

class TFileLog : public IInstallLog {
 public:
  TFileLog();
  ~TFileLog() override;
  TFileLog(const TFileLog&) = delete;
  TFileLog& operator=(const TFileLog&) = delete;

  // Creates (or empties) the file; false when it cannot be written.
  bool Open(const std::string& path);
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Line(const std::string& text) override;

 private:
  CRITICAL_SECTION lock_;  // the wizard and the engine thread both write
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace vantrel
