// The post-install registration: what is recorded where once every file is in place, and the
// steps that make it so (uninstaller copy, registry record, Start Menu and desktop shortcuts).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/installjournal.h"
#include "engine/installlog.h"
#include "engine/trailer.h"
#include "support/folders.h"
#include "support/largefile.h"
#include "support/positionalreader.h"

namespace vantrel {

constexpr const char kUninstallerName[] = "vantrelui.exe";
constexpr const char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const char kUninstallKey[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";
// The install record, two list values (REG_MULTI_SZ) under the App Paths key of the installation:
// every file the run wrote (shortcuts included) and every folder it created, parents first. They
// live in the registry rather than in the install folder: writing there takes the rights that
// writing the rest of the record takes, so whoever may change files in the install folder cannot
// steer what an administrator's uninstall deletes, and the record outlives a folder deleted by hand.
constexpr const char kRecordFilesValue[] = "InstalledFiles";
constexpr const char kRecordFoldersValue[] = "CreatedFolders";
// The product the App Paths key belongs to (absent in records of packages without a product id),
// and the layout of the record, so that an uninstaller older than the record can tell it cannot
// read it rather than guess.
constexpr const char kRecordProductValue[] = "ProductId";
constexpr const char kRecordFormatValue[] = "RecordFormat";
constexpr const char kRecordVersionValue[] = "Version";
constexpr DWORD kRecordFormat = 2;

// The installation's key below App Paths, which is also the uninstaller's -ui key: the main
// program's file name without the folders in front of it.
std::string RecordKeyName(const TInstallTrailer& trailer);
// The product's own key below HKEY_LOCAL_MACHINE, the one "Apps & features" lists and only its
// installations write: kUninstallKey + UninstallKeyName (engine/trailer.h).
std::string ProductKey(const TInstallTrailer& trailer);

// What one run created, for the uninstaller to remove again and nothing else.
struct TInstallRecord {
  std::vector<std::string> files;
  std::vector<std::string> folders;  // parents before their subfolders
};

struct RegistryValue {
  enum class Kind { String, Dword };
  std::string key;   // below HKEY_LOCAL_MACHINE
  std::string name;  // empty: the key's default value
  Kind kind = Kind::String;
  std::string text;
  std::uint32_t number = 0;
};

struct ShortcutPlan {
  std::string target;
  std::string arguments;
  std::string description;
  std::string workingFolder;
  std::string file;  // complete path of the .lnk
};

// The folders of the system that the registration places things in.
struct SystemFolders {
  std::string windows;
  std::string commonStartMenu;
  std::string desktop;  // may be empty: then no desktop shortcut is made
  std::string today;    // YYYYMMDD, the Uninstall key's InstallDate
};

struct RegistrationPlan {
  std::string uninstaller;                // the Windows folder's vantrelui.exe
  std::vector<RegistryValue> values;      // in the order they are written
  std::string startMenuFolder;            // with a trailing backslash
  std::vector<ShortcutPlan> startMenu;    // main program, the trailer's extras, uninstaller
  bool hasDesktop = false;
  ShortcutPlan desktop;
};

// Everything the registration writes, from the trailer, the destination folder as the user left
// it, the system folders and the installed files' total size.
RegistrationPlan PlanRegistration(const TInstallTrailer& trailer, const std::string& destFolder,
                                  const SystemFolders& folders, std::uint64_t installedBytes);

// The folders of the running system (Windows, common Start Menu, current user's desktop) and the date.
SystemFolders CurrentSystemFolders();

// Copies the first stubSize bytes of the package into a new file at path, in chunks of 64 KiB
// through buffer (at least 65536 bytes), reading by position through the run's package handle.
// Stops early when a read delivers nothing or a write fails. A security directory entry pointing
// behind the stub (a signed package's certificate table) is cleared in the copy, and a header
// checksum the package had is recomputed for the copy. Closes out in every case; the package stays
// open. True when the whole stub was copied.
bool CopyUninstaller(IPackageReader& package, std::uint8_t* buffer, std::int64_t stubSize, const std::string& path,
                     LargeFile& out);

// Writes the plan's values in order; raises RegistryError when a key or value cannot be written.
void WriteRegistryValues(const RegistrationPlan& plan, RegistryWriter& writer);
void WriteRegistryValue(const RegistryValue& value, RegistryWriter& writer);

// Creates the Start Menu folder and its shortcuts (only when the folder could be made), then the
// desktop shortcut, adding the folders it made and the shortcut files now present to the record.
// Raises ShortcutError when the shell link object is unavailable.
// Each shortcut is reported to log, when given.
// With a journal, the folders and shortcut files are recorded before they are made, and a shortcut
// file already there is moved aside first (one that cannot be is left out).
void CreatePlannedShortcuts(const RegistrationPlan& plan, TInstallRecord& record, IInstallLog* log = nullptr,
                            TInstallJournal* journal = nullptr);

// The folders among these and their parents that do not exist yet, parents first, each once:
// asked before extraction, this is what the run is about to create.
std::vector<std::string> MissingFolders(const std::vector<std::string>& folders);

// Writes the record's two lists and its format below the installation's App Paths key; raises
// RegistryError.
void WriteInstallRecord(const TInstallTrailer& trailer, const TInstallRecord& record, RegistryWriter& writer);

// The uninstall command of an installation: the uninstaller and the key, both quoted, so that a
// key or a Windows folder with blanks reaches the uninstaller whole.
std::string UninstallCommand(const std::string& uninstaller, const std::string& key);

// The main program and application names become registry key names below the shared App Paths
// and Uninstall keys: an empty one would write the installation's values onto the shared key
// itself. Such a trailer is refused before anything is extracted.
bool RegistrableNames(const TInstallTrailer& trailer);

}  // namespace vantrel
