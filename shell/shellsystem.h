// System probes and small shell services: platform and file versions, text helper, shortcut
// reading, drive validation and the network-drive test.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <string>

#include "shell/pidl.h"

namespace vantrel {

// The file version as two words, least significant first.
struct TFileVersion {
  DWORD ls = 0;  // release in the high half, build in the low half
  DWORD ms = 0;  // major in the high half, minor in the low half
};

bool IsWindowsNT();
// The version of the system's "comctl32.dll" (most significant word), 0 when unreadable.
DWORD ComCtlVersionMS();
bool GetFileVersion(const std::string& path, TFileVersion& version);

// Appends c unless text already ends in it; a text ending in the second byte of a double-byte
// character gets c in any case, and an empty text stays empty. Text in the given code page.
std::string AppendCharIfMissing(const std::string& text, char c, UINT codePage = CP_ACP);

// What ReadShortcut gives back about a shortcut file.
struct TLinkData {
  std::string path;
  std::uint8_t validFields = 0;  // all six (63) after a complete read
  std::string description;
  std::string arguments;
  std::string iconPath;
  DWORD iconIndex = 0;
  std::string workingFolder;
  DWORD showCommand = 0;
  WORD hotKey = 0;
  bool noUI = false;  // input: resolve without user interface
  PidlPtr idList;     // the target's list when asked for, else null
  WIN32_FIND_DATAA findData{};
};
constexpr std::uint8_t kLinkAllFields = 63;

// Reads a shortcut file into data; the first failing step's code is returned.
HRESULT ReadShortcut(const std::string& file, TLinkData& data, bool wantIdList);

// Makes the shell drop what it has cached about the drives of My Computer, unless suppressed.
// Raises ShellError when My Computer cannot be reached.
void ValidateMyComputer();
// Validation is off while the counter is above zero. An enable without a matching disable is
// ignored rather than switching validation off for good.
void DisableDriveValidation();
void EnableDriveValidation();
// Disables drive validation for the life of a scope, also when it is left by an error.
class DriveValidationSuppressor {
 public:
  DriveValidationSuppressor() { DisableDriveValidation(); }
  ~DriveValidationSuppressor() { EnableDriveValidation(); }
  DriveValidationSuppressor(const DriveValidationSuppressor&) = delete;
  DriveValidationSuppressor& operator=(const DriveValidationSuppressor&) = delete;
};
bool DriveValidationEnabled();

// True when the drive is a connected network drive, and also when the network library is absent.
bool IsNetDriveConnected(char letter);

// Unit shutdown: the device-change handler and the network library go.
void ShutdownShellUtils();

}  // namespace vantrel
