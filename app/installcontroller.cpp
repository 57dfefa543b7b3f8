#include "app/installcontroller.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "app/packagedata.h"
#include "engine/installengine.h"
#include "engine/keyderivation.h"
#include "engine/productversion.h"
#include "engine/installjournal.h"
#include "engine/registration.h"
#include "support/folders.h"
#include "support/foldername.h"
#include "support/nofollow.h"
#include "support/paths.h"
#include "support/pathstr.h"
#include "support/safefolder.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

const std::string kMachineClasses = "Software\\Classes\\";
const char kRunKey[] = "software\\microsoft\\windows\\currentversion\\run\\";
const char kNoRecord[] = "Could not find uninstall information for this program.";
const char kNotTheImage[] = "This package was replaced after it was started. Nothing was installed.";
const char kDamagedRecord[] = "The uninstall record of this program is damaged. Nothing was removed.";
const char kNewerRecord[] =
    "This program was recorded by a newer version of the uninstaller, which this one cannot read. Nothing was "
    "removed.";
const char kDamagedPackage[] = "The installation package is damaged.";

bool KeyPresent(HKEY root, const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// A DWORD value, or def when it is missing or of another type.
DWORD ReadLocalMachineDword(const std::string& key, const std::string& value, DWORD def) {
  DWORD data = 0, size = sizeof data, type = 0;
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return def;
  const LONG r = RegQueryValueExA(k, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data ? data : def;
}

bool SameText(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

std::string ShellFolder(int csidl) {
  char buf[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathA(nullptr, csidl, nullptr, 0, buf)) ? std::string(buf) : std::string();
}

// "/D=" is the last argument and takes the rest of the line, blanks included. It may be quoted
// whole ("/D=C:\My Folder") or after the sign (/D="C:\My Folder").
std::string DestinationArgument(const std::string& raw) {
  std::size_t found = std::string::npos;
  for (std::size_t at = raw.find("/D="); at != std::string::npos; at = raw.find("/D=", at + 1)) {
    if (at == 0) continue;
    const char before = raw[at - 1];
    if (before == ' ' || before == '\t' || (before == '"' && at >= 2 && (raw[at - 2] == ' ' || raw[at - 2] == '\t')))
      found = at;
  }
  if (found == std::string::npos) return {};
  std::string value = TrimSpacesAndReturns(raw.substr(found + 3));
  while (!value.empty() && value.back() == '\t') value.pop_back();
  if (raw[found - 1] == '"') {
    if (!value.empty() && value.back() == '"') value.pop_back();
  } else if (!value.empty() && value.front() == '"') {
    value.erase(0, 1);
    if (!value.empty() && value.back() == '"') value.pop_back();
  }
  return TrimSpacesAndReturns(value);
}

bool EndsWithLnk(const std::string& path) {
  return path.size() > 4 && LowerAscii(path.substr(path.size() - 4)) == ".lnk";
}

std::string ParentOf(const std::string& path) {
  const std::size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// A shortcut file directly inside the folder.
bool LinkIn(const TFolderGuard& guard, const std::string& file, const std::string& folder) {
  return !folder.empty() && EndsWithLnk(file) && WellFormedFilePath(file) && guard.Same(ParentOf(file), folder);
}

std::string NameOf(const std::string& path) {
  const std::size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The product's desktop link as the install recorded it: named for the product, directly in the
// Desktop folder of some profile (or the shared one). Checked without the installing user's
// profile being the one loaded, so any administrator can uninstall.
bool DesktopLink(const TFolderGuard& guard, const std::string& file, const std::string& appname) {
  if (LinkIn(guard, file, GetDesktopFolder()) || LinkIn(guard, file, ShellFolder(CSIDL_DESKTOPDIRECTORY)) ||
      LinkIn(guard, file, ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY)))
    return true;
  if (!EndsWithLnk(file) || !WellFormedFolderPath(file) || !SameText(NameOf(file), CleanShortcutCaption(appname) + ".lnk"))
    return false;
  const std::string desktop = ParentOf(file);
  if (!SameText(NameOf(desktop), "Desktop")) return false;
  const std::string profile = ParentOf(desktop);
  for (const std::string& root : guard.ProfilesRoots())
    if (guard.Same(ParentOf(profile), root)) return true;
  return false;
}

// A file-type key the application may name for removal: an extension, nothing shared.
bool RemovableExtension(const std::string& name) {
  return name.size() >= 2 && name[0] == '.' && name.find_first_of("\\/*?") == std::string::npos;
}

// The class key an extension names: never one of the keys the whole system shares.
bool RemovableClass(const std::string& name) {
  if (name.empty() || name[0] == '.' || name[0] == '{' || name.find_first_of("\\/*?") != std::string::npos)
    return false;
  static const char* const kShared[] = {
      "clsid", "interface", "typelib", "appid", "directory", "folder", "drive", "allfilesystemobjects",
      "unknown", "network", "printers", "systemfileassociations", "mime", "protocols", "component categories",
      "wow6432node", "exefile", "dllfile", "batfile", "cmdfile", "comfile", "scrfile", "piffile", "lnkfile",
      "txtfile", "inifile", "inffile", "regfile", "htmlfile", "http", "https", "ftp", "file", "mailto",
      "installer", "msi.package", "shell", "desktopbackground", "librarylocation", "internetshortcut"};
  const std::string lower = LowerAscii(name);
  return std::none_of(std::begin(kShared), std::end(kShared), [&](const char* s) { return lower == s; });
}

// Below the folder as the record spells it: the install run writes every path from the folder's
// canonical form, so a plain comparison suffices and stays fast for thousands of files.
bool SpelledBelow(const std::string& path, const std::string& folder) {
  if (!WellFormedFilePath(path) || path.size() <= folder.size() + 1) return false;
  std::string head = path.substr(0, folder.size() + 1), want = folder + "\\";
  CharLowerBuffA(&head[0], static_cast<DWORD>(head.size()));
  CharLowerBuffA(&want[0], static_cast<DWORD>(want.size()));
  return head == want;
}


bool InUse(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// Asks the system to delete the item at the next restart; only an administrator may.
bool ScheduleAtRestart(const std::string& path) {
  return MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

// Whether one of the paths lies below folder (a folder is not below itself).
bool HoldsAny(const std::vector<std::string>& paths, const std::string& folder) {
  for (const std::string& p : paths)
    if (PathInside(p, folder)) return true;
  return false;
}

}  // namespace

TStartOptions ParseCommandLine(const std::vector<std::string>& args, const std::string& rawCommandLine) {
  TStartOptions o;
  o.uninstall = args.size() > 1 && args[1] == "-ui";
  if (o.uninstall && args.size() > 2) o.key = args[2];
  bool afterDestination = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (o.uninstall && i == 2) continue;  // the key is never an option
    if (args[i] == "/S") o.silent = true;
    if (args[i].rfind("/D=", 0) == 0) afterDestination = true;  // the rest of the line is the folder
    if (!o.uninstall && !afterDestination && args[i].rfind("/PASSWORD=", 0) == 0) o.password = args[i].substr(10);
    if (!afterDestination && args[i].rfind("/LOG=", 0) == 0) o.log = args[i].substr(5);
    if (!o.uninstall && !afterDestination && args[i] == "/ALLOWDOWNGRADE") o.allowDowngrade = true;
    if (!o.uninstall && !afterDestination && args[i] == "/CLOSEAPPLICATIONS") o.closeApplications = true;
  }
  if (!o.uninstall) o.destination = DestinationArgument(rawCommandLine);
  return o;
}

TInstallController::TInstallController(const TStartOptions& options) : options_(options) {
  trailer = TInstallTrailer{};
  // First of all, before anything else can happen to the file: held from here to the end.
  if (!options_.uninstall) packageOpen_ = package_.OpenRunningImage();
  // A log that cannot be created does not stop the run; there is just no log.
  if (!options_.log.empty()) fileLog_.Open(options_.log);
}

const char* ExitCodeName(int code) {
  switch (code) {
    case kExitOk:
      return "success";
    case kExitNoData:
      return "no install data or no uninstall record";
    case kExitDamagedPackage:
      return "damaged package";
    case kExitBadPassword:
      return "wrong or missing password";
    case kExitOtherProduct:
      return "record of another product";
    case kExitFilesInUse:
      return "files in use";
    case kExitDiskFull:
      return "disk full";
    case kExitCancelled:
      return "cancelled by the user";
    case kExitFatal:
      return "fatal error";
    case kExitAnotherInstall:
      return "another installation in progress";
    case kExitNewerInstalled:
      return "a newer version is installed";
    case kExitRestartRequired:
      return "restart required";
  }
  return "unknown";
}

void TInstallController::LogResult(int exitCode) const {
  Log().Line(std::string("Result: ") + ExitCodeName(exitCode) + ", exit code " + std::to_string(exitCode));
}

TInstallController::~TInstallController() = default;

const TFolderGuard& TInstallController::Guard() const {
  if (!guard_) guard_ = std::make_unique<TFolderGuard>();
  return *guard_;
}

TStartResult TInstallController::Load() {
  TStartResult result;
  if (options_.uninstall) {
    // The record is read as the rollback leaves it.
    if (!options_.key.empty() && options_.key.find('\\') == std::string::npos) result = RecoverInterrupted(options_.key);
    if (result.ok()) result = LoadRecord();
  } else {
    result = LoadPackage();
  }
  IInstallLog& log = Log();
  if (options_.uninstall) {
    log.Line("Vantrel uninstall log: " + trailer.appname.get() + " (" + trailer.mainexe.get() + ")");
    log.Line("Installation folder: " + basefolder);
  } else {
    log.Line("Vantrel install log: " + trailer.appname.get() + " " + trailer.version.get());
    log.Line("Package: " + FromWide(PackagePath().c_str()));
  }
  if (!result.ok()) log.Line("Refused: " + (result.message.empty() ? std::string("no install data") : result.message));
  return result;
}

TStartResult TInstallController::RecoverInterrupted(const std::string& recordKeyName) {
  TRollbackResult undone;
  if (!TInstallJournal::Recover(JournalKeyFor(recordKeyName), undone)) return {};
  IInstallLog& log = Log();
  log.Line("An earlier run of this product did not finish: its changes were rolled back");
  for (const std::string& f : undone.notRestored) log.Line("Rollback: " + f + ": not restored");
  const std::string name = trailer.appname.empty() ? recordKeyName : trailer.appname.get();
  if (undone.complete()) {
    recoveryNotice_ = "An earlier installation of " + name + " did not finish. Its changes have been undone.";
    return {};
  }
  std::string message = "An earlier installation of " + name +
                        " did not finish, and these of its changes could not be undone:\n";
  for (const std::string& f : undone.notRestored) message += "\n" + f;
  message += "\n\nClose the programs that use them, then start again.";
  return {kExitFatal, message};
}

std::vector<TFileHolder> TInstallController::HoldersOf(const tinstallengine& engine) {
  const std::vector<std::string> targets = engine.ExistingTargets();
  if (targets.empty()) return {};
  return FileHolders().Holders(targets);
}

IFileHolders& TInstallController::FileHolders() {
  if (!holders_) holders_ = MakeRestartManager();
  return *holders_;
}

int TInstallController::InstallExitCode(const tinstallengine& engine) {
  if (engine.Cancelled()) return kExitCancelled;
  if (engine.FilesInUse()) return kExitFilesInUse;
  if (engine.Failed()) return ExitCodeOf(engine);
  return engine.PendingAtRestart().empty() ? kExitOk : kExitRestartRequired;
}

std::string TInstallController::FailureText(const tinstallengine& engine) {
  const std::string what = engine.Cancelled()  ? "The installation was cancelled."
                           : engine.FilesInUse() ? "A file of the installation is in use by another program."
                                                 : "An error occurred during the installation process.";
  if (engine.NotRestored().empty()) return what + " Your computer was not changed.";
  std::string text = what + "\n\nThese changes could not be undone:\n";
  for (const std::string& f : engine.NotRestored()) text += "\n" + f;
  return text + "\n\nThe next run of the setup program undoes them.";
}

TStartResult TInstallController::LoadPackage() {
  basefolder = GetProgramFilesFolder();
  switch (packageOpen_) {
    case TPackageHandle::OpenResult::Ok:
      break;
    case TPackageHandle::OpenResult::Unopenable:
      return {kExitNoData, ""};
    case TPackageHandle::OpenResult::NotTheImage:
      return {kExitDamagedPackage, kNotTheImage};
  }
  switch (ReadPackageData(package_, trailer, licensetext)) {
    case TPackageState::Ok:
      break;
    case TPackageState::Unreadable:
      return {kExitNoData, ""};
    case TPackageState::NoSignature:
      return {kExitNoData, "No install files attached!"};
    case TPackageState::Damaged:
      return {kExitDamagedPackage, kDamagedPackage};
  }
  // Unreadable, the header counts as not enciphered; the engine then finds the damage itself.
  if (!ReadArchiveHeader(package_, trailer.stubsize, archiveheader)) archiveheader = ArchiveHeader{};
  // The shortcuts go below the common Programs folder and nowhere else.
  const std::string group = trailer.startmenufolder.get();
  if (!group.empty()) {
    const TFolderGuard& guard = Guard();
    const std::string menu = guard.CommonPrograms() + RemoveTrailingBackslash(group);
    if (!WellFormedSubfolder(group) || !guard.Check(menu).ok() || !guard.IsBelow(menu, guard.CommonPrograms()))
      return {kExitFatal, "This package's Start Menu folder \"" + group +
                              "\" is not a folder of its own below the Start Menu's Programs folder."};
  }
  // The installation as a run that never ended leaves it, rolled back first.
  if (!trailer.mainexe.empty()) {
    const TStartResult recovered = RecoverInterrupted(RecordKeyName(trailer));
    if (!recovered.ok()) return recovered;
  }
  return FindInstalled();
}

// The product's record under its App Paths key: an update of this product, another product's key
// (refused before anything is written), or nothing yet. A package without a product id keeps to
// the older behaviour and takes the key whoever had it.
TStartResult TInstallController::FindInstalled() {
  installed_ = TInstalledProduct{};
  if (!HasProductTag(trailer)) return {};
  const std::string id = ProductId(trailer);
  const std::string key = RecordKeyName(trailer);
  if (!ValidProductId(id) || key.empty()) return {kExitDamagedPackage, kDamagedPackage};
  const std::string record = kAppPathsKey + key;
  if (!KeyPresent(HKEY_LOCAL_MACHINE, record)) return {};
  const std::string owner = ReadLocalMachineString(record, kRecordProductValue, "");
  const std::string name = ReadLocalMachineString(record, "Displayname", "");
  // A record without an id was made by an older package: the same product when its name is ours.
  if (!SameText(owner.empty() ? name : owner, owner.empty() ? trailer.appname.get() : id))
    return {kExitOtherProduct, "The program file name \"" + key + "\" is already registered by " +
                                   (name.empty() ? std::string("another program") : name) + ". " + trailer.appname.get() +
                                   " cannot be installed while it is installed."};
  installed_.present = true;
  installed_.folder = ReadLocalMachineString(record, "Path", "");
  installed_.version = ReadLocalMachineString(owner.empty() ? kUninstallKey + name : record,
                                              owner.empty() ? "DisplayVersion" : kRecordVersionValue, "");
  bool has = false, wrong = false;
  installed_.record.files = ReadRegistryStrings(HKEY_LOCAL_MACHINE, record, kRecordFilesValue, has, wrong);
  installed_.record.folders = ReadRegistryStrings(HKEY_LOCAL_MACHINE, record, kRecordFoldersValue, has, wrong);
  if (!options_.allowDowngrade && CompareVersions(installed_.version, trailer.version.get()) > 0)
    return {kExitNewerInstalled, "A newer version of " + trailer.appname.get() + " is already installed."};
  return {};
}

TStartResult TInstallController::LoadRecord() {
  const std::string& key = options_.key;
  // The key names one subkey of the shared App Paths key, never a path below it.
  if (key.empty() || key.find('\\') != std::string::npos || key.find('/') != std::string::npos)
    return {kExitNoData, kNoRecord};
  trailer.mainexe.setCut(key);
  const std::string record = kAppPathsKey + trailer.mainexe.get();
  trailer.appname.setCut(ReadLocalMachineString(record, "Displayname", ""));
  basefolder = ReadLocalMachineString(record, "Path", "");
  trailer.startmenufolder.setCut(ReadLocalMachineString(record, "Startpath", ""));
  if (basefolder.empty() || trailer.appname.empty()) return {kExitNoData, kNoRecord};
  // Never guess at a layout this uninstaller does not know, least of all by deleting folders whole.
  if (ReadLocalMachineDword(record, kRecordFormatValue, 0) > kRecordFormat) return {kExitFatal, kNewerRecord};
  const std::string id = ReadLocalMachineString(record, kRecordProductValue, "");
  if (!id.empty() && !ValidProductId(id)) return {kExitFatal, kDamagedRecord};
  uninstallKey_ = kUninstallKey + (id.empty() ? trailer.appname.get() : id);
  return {};
}

std::string TInstallController::DefaultDestination() const {
  if (installed_.present && !installed_.folder.empty()) return installed_.folder;
  return RemoveTrailingBackslash(basefolder) + trailer.installsubfolder.get();
}

std::string TInstallController::CheckDestination(std::string& dest) const {
  const TFolderCheck check = Guard().Check(dest);
  switch (check.verdict) {
    case TFolderVerdict::Ok:
      if (installed_.present && !installed_.folder.empty()) {
        const TFolderCheck there = Guard().Check(installed_.folder);
        const bool same = SameText(RemoveTrailingBackslash(check.folder), RemoveTrailingBackslash(there.folder)) ||
                          Guard().Same(check.folder, installed_.folder);
        if (!same)
          return trailer.appname.get() + " is already installed in \"" + installed_.folder +
                 "\" and is updated there.\nTo install it in another folder, uninstall it first.";
      }
      dest = check.folder;
      return {};
    case TFolderVerdict::Malformed:
      return "The folder \"" + dest +
             "\" is not a complete folder path (a drive or network share followed by folder names) and cannot hold "
             "the installation.\nPlease choose another folder.";
    case TFolderVerdict::Protected:
      break;
  }
  return "The folder \"" + dest +
         "\" is a system or shared folder and cannot hold the installation.\nPlease choose another folder.";
}

std::unique_ptr<tinstallengine> TInstallController::MakeEngine(IInstallHost& host, const std::string& dest) const {
  auto engine = std::make_unique<tinstallengine>(host, true);
  engine->SetArchiveStart(static_cast<std::int64_t>(trailer.stubsize));
  engine->ReadDirectory();
  if (cipher_) engine->SetCipherContext(std::make_unique<TCipherContext>(*cipher_));
  engine->SetDestFolder(dest);
  engine->SetLog(Log());
  engine->SetPaced(!options_.silent);
  if (installed_.present) engine->SetPreviousRecord(installed_.record);
  Log().Line("Destination: " + dest);
  return engine;
}

int TInstallController::ExitCodeOf(const tinstallengine& engine) {
  if (!engine.Failed()) return kExitOk;
  switch (engine.Failure()) {
    case TInstallFailure::Damaged:
      return kExitDamagedPackage;
    case TInstallFailure::WrongPassword:
      return kExitBadPassword;
    case TInstallFailure::DiskFull:
      return kExitDiskFull;
    case TInstallFailure::None:
    case TInstallFailure::Fatal:
      break;
  }
  return kExitFatal;
}

bool TInstallController::AcceptPassword(const std::string& text) {
  cipher_.reset();
  if (text.empty()) {
    Log().Line("Password: missing");
    return false;
  }
  // Derived with the archive's salt and iterations when its header asks for it: slow on purpose.
  auto context = MakeArchiveCipherContext(text, archiveheader);
  if (!context) {
    Log().Line("Password: no key");
    return false;
  }
  if (HasKeyCheck(archiveheader.keycheck) && !KeyCheckMatches(*context, archiveheader.keycheck)) {
    Log().Line("Password: not correct");
    return false;
  }
  cipher_ = std::move(context);
  Log().Line("Password: accepted");
  return true;
}

TUninstallResult TInstallController::Uninstall(HWND /*owner*/) const {
  TUninstallResult result;
  IInstallLog& log = Log();
  auto refuse = [&result, &log](const std::string& message) {
    log.Line("Refused: " + message);
    result.message = message;
    return result;
  };
  const TFolderGuard& guard = Guard();
  const TFolderCheck folder = guard.Check(basefolder);
  if (!folder.ok())
    return refuse("The registered installation folder \"" + basefolder +
                  "\" is a system or shared folder, or not a complete folder path. Nothing was removed.");
  const std::string group = trailer.startmenufolder.get();
  const std::string programs = guard.CommonPrograms();
  std::string menu;  // the installation's Start Menu folder; empty when it has none
  if (!group.empty()) {
    const TFolderCheck m = guard.Check(programs + RemoveTrailingBackslash(group));
    if (!WellFormedSubfolder(group) || !m.ok() || !guard.IsBelow(m.folder, programs))
      return refuse("The registered Start Menu folder \"" + group +
                    "\" is not a folder of its own below the Start Menu's Programs folder. Nothing was removed.");
    menu = m.folder;
  }
  // A folder that is gone (or on a drive not attached now) leaves everything as it is.
  if (!DirectoryExists(folder.folder))
    return refuse("The installation folder \"" + folder.folder + "\" was not found. Nothing was removed.");

  const std::string mainexe = trailer.mainexe.get();
  const std::string record = kAppPathsKey + mainexe;
  bool hasFiles = false, filesWrong = false, hasFolders = false, foldersWrong = false;
  const std::vector<std::string> files = ReadRegistryStrings(HKEY_LOCAL_MACHINE, record, kRecordFilesValue, hasFiles,
                                                             filesWrong);
  std::vector<std::string> folders = ReadRegistryStrings(HKEY_LOCAL_MACHINE, record, kRecordFoldersValue,
                                                         hasFolders, foldersWrong);
  // Checked again where each item really is, as it is removed: no link is followed.
  const TRemovalRoot installRoot = OpenRemovalRoot(folder.folder);
  if (installRoot.final.empty() || !guard.Check(FromWide(installRoot.final.c_str())).ok())
    return refuse("The installation folder \"" + folder.folder +
                  "\" is a link or leads to a system folder. Nothing was removed.");
  const TRemovalRoot programsRoot = OpenRemovalRoot(programs, true);
  if (hasFiles || hasFolders) {
    if (filesWrong || foldersWrong) return refuse(kDamagedRecord);
    // Every item is checked before the first one goes: a record naming anything outside the
    // installation's own places is not followed at all.
    const std::string shortcuts = menu.empty() ? programs : menu;
    for (const std::string& f : files) {
      const bool inside = SpelledBelow(f, folder.folder);
      if (!inside && !LinkIn(guard, f, shortcuts) && !DesktopLink(guard, f, trailer.appname.get()))
        return refuse(kDamagedRecord);
    }
    for (const std::string& d : folders) {
      const bool ours = guard.Same(d, folder.folder) || guard.IsBelow(d, folder.folder) ||
                        guard.IsBelow(folder.folder, d) ||
                        (!menu.empty() && guard.IsBelow(d, programs) && (guard.Same(d, menu) || guard.IsBelow(menu, d)));
      if (!guard.Check(d).ok() || !ours) return refuse(kDamagedRecord);
    }
    auto rootFor = [&](const std::string& path) {
      if (SpelledBelow(path, folder.folder) || LowerAscii(path) == LowerAscii(folder.folder)) return installRoot;
      if (SpelledBelow(path, programs)) return programsRoot;
      // A shortcut on a desktop, or a folder above the installation: its own folder is the root.
      return EndsWithLnk(path) ? OpenRemovalRoot(ParentOf(path), true) : OpenRemovalRoot(path);
    };
    // Each item on its own: what cannot go now is scheduled for the next restart where the system
    // lets us (an administrator's run), else left; either way it stays in the record.
    bool inUse = false;
    std::vector<std::string> leftFiles;
    for (const std::string& f : files) {
      const TRemoveResult removal = RemoveFileNoFollow(f, rootFor(f));
      const DWORD error = GetLastError();
      if (removal != TRemoveResult::Failed) {
        log.Line("File " + f + ": " + RemoveResultText(removal));
        continue;
      }
      inUse = inUse || InUse(error);
      leftFiles.push_back(f);
      const bool scheduled = ScheduleAtRestart(f);
      (scheduled ? result.pending : result.left).push_back(f);
      log.Line("File " + f + (scheduled ? ": in use, removed at the next restart" : ": not removed"));
    }
    // Deepest first; a folder that still holds something stays.
    const std::vector<std::string> ordered = DeepestFirst(folders);
    for (const std::string& d : ordered) RemoveFolderNoFollow(d, rootFor(d));
    std::vector<std::string> leftFolders;  // in the record's order, parents first
    for (const std::string& d : folders) {
      const bool gone = !DirectoryExists(d);
      if (!gone) leftFolders.push_back(d);
      log.Line("Folder " + d + (gone ? ": removed" : HoldsAny(leftFiles, d) ? ": kept, it holds files not removed"
                                                                         : ": kept, it holds other files"));
    }
    // A folder that empties at the restart goes then too, after its files (the system keeps order).
    for (const std::string& d : ordered)
      if (HoldsAny(result.pending, d) && DirectoryExists(d) && ScheduleAtRestart(d))
        log.Line("Folder " + d + ": removed at the next restart when empty");
    // Named once: the outermost folder kept for other files.
    for (const std::string& d : leftFolders) {
      bool belowKept = false;
      for (const std::string& e : leftFolders) belowKept = belowKept || PathInside(d, e);
      if (!belowKept && !HoldsAny(leftFiles, d)) result.keptFolders.push_back(d);
    }
    if (!leftFiles.empty()) {
      // The record keeps what is left, so that a later uninstall (or the one after the restart)
      // can finish; the keys stay with it.
      const char* outcome = ": kept with the files left";
      try {
        RegistryWriter writer(HKEY_LOCAL_MACHINE);
        writer.WriteStrings(record, kRecordFilesValue, leftFiles);
        writer.WriteStrings(record, kRecordFoldersValue, leftFolders);
      } catch (...) {
        outcome = ": could not be rewritten";
      }
      log.Line("Install record HKLM\\" + record + outcome);
      result.exitCode = !result.left.empty() ? (inUse ? kExitFilesInUse : kExitFatal) : kExitRestartRequired;
    }
  } else {
    // A record made before the list existed: the folders whole, as then.
    if (RemoveTreeNoFollow(folder.folder, installRoot) != TRemoveResult::Removed)
      return refuse("The installation folder \"" + folder.folder + "\" could not be deleted. Nothing else was removed.");
    log.Line("Folder " + folder.folder + ": removed with everything in it");
    if (!menu.empty())
      log.Line("Folder " + menu + (RemoveTreeNoFollow(menu, programsRoot) == TRemoveResult::Removed
                                       ? ": removed with everything in it"
                                       : ": not removed"));
    const std::string desktop = ReadLocalMachineString(record, "desktop", "");
    if (!desktop.empty() && DesktopLink(guard, desktop, trailer.appname.get()))
      log.Line("File " + desktop + ": " +
               RemoveResultText(RemoveFileNoFollow(desktop, OpenRemovalRoot(ParentOf(desktop), true))));
  }
  if (!group.empty()) RemoveFolderNoFollow(programs + "\\Tolvara", programsRoot);

  // An empty name leaves its path ending in a backslash, which DeleteRegistryTree never deletes.
  auto removeKey = [&log](HKEY root, const char* rootName, const std::string& key) {
    DeleteRegistryTree(root, key);
    HKEY left;
    const bool gone = RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &left) != ERROR_SUCCESS;
    if (!gone) RegCloseKey(left);
    log.Line(std::string("Registry key ") + rootName + "\\" + key + (gone ? ": removed" : ": not removed"));
  };
  const std::string assoc = ReadLocalMachineString(record, "fileassociations", "");
  if (RemovableExtension(assoc)) {
    // The machine's own classes only: the merged view would let the user's hive name the class.
    const std::string cls = ReadLocalMachineString(kMachineClasses + assoc, "", "");
    if (RemovableClass(cls)) removeKey(HKEY_LOCAL_MACHINE, "HKLM", kMachineClasses + cls);
    removeKey(HKEY_LOCAL_MACHINE, "HKLM", kMachineClasses + assoc);
  }
  if (result.exitCode == kExitOk) {
    removeKey(HKEY_LOCAL_MACHINE, "HKLM", uninstallKey_);
    removeKey(HKEY_LOCAL_MACHINE, "HKLM", record);
  }
  removeKey(HKEY_CURRENT_USER, "HKCU", kRunKey + mainexe);
  if (!options_.silent) Sleep(100);  // lets the wizard's user see the run end; no one watches /S
  result.removed = true;
  return result;
}

}  // namespace vantrel
