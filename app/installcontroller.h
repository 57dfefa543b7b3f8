// What an install or uninstall run does, apart from showing it: shared by the wizard and the
// unattended run, so both read the same data, apply the same folder checks and remove the same
// things. Nothing here makes a window; messages are returned as text for the caller to show.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/cipher.h"
#include "engine/installhost.h"
#include "engine/installlog.h"
#include "engine/registration.h"
#include "support/filelog.h"
#include "support/packagehandle.h"
#include "engine/trailer.h"
#include "support/restartmanager.h"

namespace vantrel {

class tinstallengine;
class TFolderGuard;

// How the program was started.
struct TStartOptions {
  bool uninstall = false;   // first argument "-ui"
  std::string key;          // second argument in uninstall mode
  bool silent = false;      // "/S": no windows; the exit code tells the outcome
  std::string destination;  // "/D=<folder>" (install), quoted or not, may contain blanks
  std::string password;     // "/PASSWORD=<text>" (install), before "/D=", which takes the rest of the line
  std::string log;          // "/LOG=<file>": every action of the run, one line each; before "/D="
  bool allowDowngrade = false;  // "/ALLOWDOWNGRADE" (install): an older version may replace a newer one
  bool closeApplications = false;  // "/CLOSEAPPLICATIONS" (install): close programs that hold its files
};

// Reads the command line the way the installer understands it.
TStartOptions ParseCommandLine(const std::vector<std::string>& args, const std::string& rawCommandLine);

// Exit codes of a run. Where the meaning is shared, the Windows Installer's values, which package
// managers and deployment tools already act on; the others are our own.
enum TExitCode {
  kExitOk = 0,
  kExitNoData = 2,              // no install data attached, or no uninstall record
  kExitDamagedPackage = 20,     // the package is damaged or is not the running image
  kExitBadPassword = 21,        // a wrong or missing password
  kExitOtherProduct = 22,       // the main program's record belongs to another product
  kExitFilesInUse = 23,         // files of the installation are held by running programs
  kExitDiskFull = 112,          // ERROR_DISK_FULL
  kExitCancelled = 1602,        // ERROR_INSTALL_USEREXIT
  kExitFatal = 1603,            // ERROR_INSTALL_FAILURE
  kExitAnotherInstall = 1618,   // ERROR_INSTALL_ALREADY_RUNNING
  kExitNewerInstalled = 1638,   // ERROR_PRODUCT_VERSION
  kExitRestartRequired = 3010,  // ERROR_SUCCESS_REBOOT_REQUIRED
};

// The name a log gives an exit code ("success", "fatal error", ...).
const char* ExitCodeName(int code);

struct TStartResult {
  int exitCode = kExitOk;
  std::string message;  // empty: end without one
  bool ok() const { return exitCode == kExitOk; }
};

struct TUninstallResult {
  bool removed = false;                  // false: nothing at all was removed, message says why
  std::string message;
  std::vector<std::string> keptFolders;  // the installation's folders that still hold other files
  // What could not be removed: scheduled for removal at the next restart, or left as it is. Either
  // keeps the record (listing these) and the Apps & features entry.
  std::vector<std::string> pending;
  std::vector<std::string> left;
  int exitCode = kExitOk;  // kExitRestartRequired with pending items, a failure code with items left
};

// The installation of this package's product found in the registry before the run.
struct TInstalledProduct {
  bool present = false;  // this product is installed: the run updates it in place
  std::string folder;    // where, as recorded
  std::string version;   // its version text
  TInstallRecord record; // what it installed
};

class TInstallController {
 public:
  explicit TInstallController(const TStartOptions& options);
  ~TInstallController();

  const TStartOptions& Options() const { return options_; }
  bool Uninstalling() const { return options_.uninstall; }

  // The run's data: the state the wizard and the unattended run share.
  TInstallTrailer trailer;
  std::string licensetext;
  std::string basefolder;
  ArchiveHeader archiveheader{};  // install: an enciphered archive asks for its password

  bool Enciphered() const { return archiveheader.enciphered == 1; }
  // Derives the cipher context from the password (through the archive's key derivation when its
  // header asks for one) and keeps it for the engine; false when the
  // password is empty or the archive's key check value says it is wrong. A package without a
  // check value takes any password here; the engine then tells by the first file's checksum.
  bool AcceptPassword(const std::string& text);

  // Install: the package's trailer and license, and the product's installation when there is one
  // (refused: another product's record under the same key, or a newer version without
  // /ALLOWDOWNGRADE); uninstall: the registry record. Before the record is read, a run of the same
  // product that never ended (a crash, a power loss) is rolled back.
  TStartResult Load();
  const TInstalledProduct& Installed() const { return installed_; }
  // Set by Load when it rolled back such a run: what the user is told.
  const std::string& RecoveryNotice() const { return recoveryNotice_; }

  // The programs that hold files the run is about to replace (asked before it starts), and the
  // means to close and restart them: the system's Restart Manager unless a test gave another.
  std::vector<TFileHolder> HoldersOf(const tinstallengine& engine);
  IFileHolders& FileHolders();
  void SetFileHolders(std::unique_ptr<IFileHolders> holders) { holders_ = std::move(holders); }

  // The exit code of an install run that has ended, and what the wizard says of one that failed
  // or was cancelled.
  static int InstallExitCode(const tinstallengine& engine);
  static std::string FailureText(const tinstallengine& engine);

  // The folder proposed for the installation: where the product is installed, else basefolder and
  // the package's subfolder.
  std::string DefaultDestination() const;
  // Empty when dest may take the installation, else the message that says why not; an installed
  // product is only updated in its own folder. On success dest is replaced by the folder's long
  // canonical form.
  std::string CheckDestination(std::string& dest) const;
  // An engine for the checked folder, its directory read, not yet running.
  std::unique_ptr<tinstallengine> MakeEngine(IInstallHost& host, const std::string& dest) const;

  // Removes what the installation recorded (or, for a record made before the list existed, its
  // folders whole), then its registry keys; what cannot be removed stays recorded, with its keys.
  // Main thread; owner may be null.
  TUninstallResult Uninstall(HWND owner) const;

  std::wstring PackagePath() const { return package_.Path(); }  // for the log; empty when uninstalling
  // Install: the program's own file, opened at construction and held for the run; every read of the
  // package goes through it.
  IPackageReader& Package() { return package_; }

  // The exit code of an install run that has ended.
  static int ExitCodeOf(const tinstallengine& engine);

  // The run's log: the /LOG= file, or nowhere. The last line tells the result and exit code.
  IInstallLog& Log() const { return fileLog_.IsOpen() ? static_cast<IInstallLog&>(fileLog_) : noLog_; }
  void LogResult(int exitCode) const;

 private:
  TStartResult LoadPackage();
  TStartResult LoadRecord();
  TStartResult FindInstalled();
  TStartResult RecoverInterrupted(const std::string& recordKeyName);
  // The system's protected folders, gathered once for the run at first use.
  const TFolderGuard& Guard() const;
  TStartOptions options_;
  TPackageHandle package_;
  TPackageHandle::OpenResult packageOpen_ = TPackageHandle::OpenResult::Unopenable;
  TInstalledProduct installed_;
  std::string uninstallKey_;  // uninstall: the Apps & features key the record names
  std::string recoveryNotice_;
  std::unique_ptr<IFileHolders> holders_;
  mutable std::unique_ptr<TFolderGuard> guard_;
  std::unique_ptr<TCipherContext> cipher_;
  mutable TFileLog fileLog_;
  mutable TNoLog noLog_;
};

}  // namespace vantrel
