// Well-known system folders and the small registry routines of the installer.
// Every key is opened with full access; nothing is cached between calls.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "support/error.h"

namespace vantrel {

// Raised when a registry key or value cannot be written.
class RegistryError : public TError {
 public:
  using TError::TError;
};

std::string GetWindowsFolder();
std::string GetProgramFilesFolder();     // default "c:\Program Files"
std::string GetDesktopFolder();          // or empty
std::string GetAppDataFolder();          // or empty
std::string GetCommonStartMenuFolder();  // falls back to the Start Menu below the Windows folder

// One string value below a root, or `def` when the key or value is missing or cannot be opened.
// A value of another type than REG_SZ / REG_EXPAND_SZ reads as empty: a record that someone else
// wrote must never stop the program.
std::string ReadRegistryString(HKEY root, const std::string& key, const std::string& value,
                               const std::string& def);
std::string ReadClassesRootString(const std::string& key, const std::string& value, const std::string& def);
std::string ReadLocalMachineString(const std::string& key, const std::string& value, const std::string& def);

// A list value (REG_MULTI_SZ). `present` tells whether the value exists at all; a value of another
// type is present but gives no list and sets `wrongType`.
std::vector<std::string> ReadRegistryStrings(HKEY root, const std::string& key, const std::string& value,
                                             bool& present, bool& wrongType);

// Deletes the key with everything below it, deepest first. Failures are not reported.
void DeleteRegistryTree(HKEY root, const std::string& key);

// Creates key paths below a root and writes string values into them; raises RegistryError on failure.
class RegistryWriter {
 public:
  explicit RegistryWriter(HKEY root) : root_(root) {}
  // Called before every value is written (key, value name): where an install run journals the
  // value's old state. What it raises stops the write.
  using TBeforeWrite = std::function<void(HKEY root, const std::string& key, const std::string& name)>;
  void SetBeforeWrite(TBeforeWrite call) { beforeWrite_ = std::move(call); }
  void WriteString(const std::string& key, const std::string& name, const std::string& data);
  void WriteDword(const std::string& key, const std::string& name, DWORD data);
  void WriteStrings(const std::string& key, const std::string& name, const std::vector<std::string>& data);

 private:
  void Before(const std::string& key, const std::string& name) const {
    if (beforeWrite_) beforeWrite_(root_, key, name);
  }
  HKEY root_;
  TBeforeWrite beforeWrite_;
};

}  // namespace vantrel
