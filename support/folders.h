// Well-known system folders and the small registry routines of the installer.
// Every key is opened with full access; nothing is cached between calls.
#pragma once
#include <windows.h>

#include <stdexcept>
#include <string>

namespace vantrel {

// Raised when a registry value cannot be read as text or a key/value cannot be written.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string GetWindowsFolder();
std::string GetProgramFilesFolder();     // default "c:\Program Files"
std::string GetDesktopFolder();          // or empty
std::string GetAppDataFolder();          // or empty
std::string GetCommonStartMenuFolder();  // falls back to the Start Menu below the Windows folder

// One string value below a root, or `def` when the key or value is missing or cannot be opened.
// A value of another type than REG_SZ / REG_EXPAND_SZ raises RegistryError.
std::string ReadRegistryString(HKEY root, const std::string& key, const std::string& value,
                               const std::string& def);
std::string ReadClassesRootString(const std::string& key, const std::string& value, const std::string& def);
std::string ReadLocalMachineString(const std::string& key, const std::string& value, const std::string& def);

// Deletes the key with everything below it, deepest first. Failures are not reported.
void DeleteRegistryTree(HKEY root, const std::string& key);

// Creates key paths below a root and writes string values into them; raises RegistryError on failure.
class RegistryWriter {
 public:
  explicit RegistryWriter(HKEY root) : root_(root) {}
  void WriteString(const std::string& key, const std::string& name, const std::string& data);
  void WriteDword(const std::string& key, const std::string& name, DWORD data);

 private:
  HKEY root_;
};

}  // namespace vantrel
