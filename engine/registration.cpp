/*
 * Turns a read trailer into a RegistrationPlan and carries it out. PlanRegistration only computes
 * strings: the registry values in write order and the shortcut descriptions. WriteRegistryValues
 * and CreatePlannedShortcuts then apply them, and each shortcut made adds its file and folders to
 * the TInstallRecord. WriteInstallRecord stores that record under the App Paths key that
 * RecordKeyName names. CopyUninstaller writes the package's stub to a file of its own, and
 * MissingFolders tells callers before extraction which folders a run will create.
 */
#include "engine/registration.h"

#include <algorithm>
#include <optional>

#include "engine/pefile.h"
#include "support/paths.h"
#include "support/pathstr.h"
#include "support/shortcuts.h"

namespace vantrel {

namespace {

RegistryValue Text(const std::string& key, const std::string& name, const std::string& text) {
  RegistryValue v;
  v.key = key;
  v.name = name;
  v.text = text;
  return v;
}

RegistryValue Number(const std::string& key, const std::string& name, std::uint32_t number) {
  RegistryValue v;
  v.key = key;
  v.name = name;
  v.kind = RegistryValue::Kind::Dword;
  v.number = number;
  return v;
}

// Rounds up to whole KiB, so 1 byte gives 1 and 2048 give 2, and clamps at the largest value a
// DWORD can hold.
std::uint32_t KiB(std::uint64_t bytes) {
  const std::uint64_t kib = bytes / 1024 + (bytes % 1024 ? 1 : 0);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kib, 0xFFFFFFFFu));
}

}  // namespace

// Takes what follows the last backslash or slash, so "bin\app.exe" gives "app.exe"; a name ending
// in a separator gives an empty key, which RegistrableNames refuses.
std::string RecordKeyName(const TInstallTrailer& trailer) {
  const std::string exe = trailer.mainexe.get();
  const std::size_t cut = exe.find_last_of("\\/");
  return cut == std::string::npos ? exe : exe.substr(cut + 1);
}

std::string ProductKey(const TInstallTrailer& trailer) { return kUninstallKey + UninstallKeyName(trailer); }

RegistrationPlan PlanRegistration(const TInstallTrailer& trailer, const std::string& destFolder,
                                  const SystemFolders& folders, std::uint64_t installedBytes) {
  const std::string exe = trailer.mainexe.get();
  const std::string name = trailer.appname.get();
  const std::string group = trailer.startmenufolder.get();
  const std::string dest = AddTrailingBackslash(destFolder);
  const std::string mainProgram = dest + exe;
  const std::string workFolder = RemoveTrailingBackslash(destFolder);
  const std::string windows = AddTrailingBackslash(folders.windows);
  const std::string caption = TrimSpacesAndReturns(name);

  RegistrationPlan plan;
  plan.uninstaller = windows + kUninstallerName;
  // The trailer's group text is appended right after "\Programs" as it stands, and the result ends
  // in exactly one backslash.
  plan.startMenuFolder = AddTrailingBackslash(RemoveTrailingBackslash(folders.commonStartMenu) + "\\Programs" + group);
  plan.hasDesktop = !folders.desktop.empty();
  const std::string desktopLink =
      plan.hasDesktop ? AddTrailingBackslash(folders.desktop) + CleanShortcutCaption(name) + ".lnk" : std::string();

  const std::string key = RecordKeyName(trailer);
  const std::string id = ProductId(trailer);
  const std::string appKey = kAppPathsKey + key;
  const std::string uninstallKey = ProductKey(trailer);
  const std::string uninstallString = UninstallCommand(windows + kUninstallerName, key);
  plan.values = {
      Text(appKey, "", mainProgram),
      Text(appKey, "Path", destFolder),
      Text(appKey, "Displayname", name),
      Text(appKey, "Startpath", group),
      Text(appKey, "Desktop", desktopLink),
  };
  // Only a tagged package writes its product id and version under App Paths, so the absence of
  // these values marks a record without an id.
  if (!id.empty()) {
    plan.values.push_back(Text(appKey, kRecordProductValue, id));
    plan.values.push_back(Text(appKey, kRecordVersionValue, trailer.version.get()));
  }
  const std::vector<RegistryValue> listed = {
      Text(uninstallKey, "DisplayName", name),
      Text(uninstallKey, "UninstallString", uninstallString),
      // What the list of installed programs and deployment tools read besides.
      Text(uninstallKey, "DisplayVersion", trailer.version.get()),
      Text(uninstallKey, "DisplayIcon", mainProgram),
      Text(uninstallKey, "InstallLocation", destFolder),
      Number(uninstallKey, "EstimatedSize", KiB(installedBytes)),
      Number(uninstallKey, "NoModify", 1),
      Number(uninstallKey, "NoRepair", 1),
      Text(uninstallKey, "QuietUninstallString", uninstallString + " /S"),
  };
  plan.values.insert(plan.values.end(), listed.begin(), listed.end());
  // Publisher and InstallDate also come only with a product id, and the date only when the caller
  // supplied one.
  if (!id.empty()) {
    plan.values.push_back(Text(uninstallKey, "Publisher", trailer.publisher.get()));
    if (!folders.today.empty()) plan.values.push_back(Text(uninstallKey, "InstallDate", folders.today));
  }

  plan.startMenu.push_back({mainProgram, "", caption, workFolder,
                            plan.startMenuFolder + CleanShortcutCaption(name) + ".lnk"});
  // Extras end at the first empty target, as ShortcutCount counts them; each caption is trimmed
  // for the description and cleaned for the file name.
  for (int j = 0; j < kMaxShortcuts; ++j) {
    const std::string target = trailer.shortcuttargets[j].get();
    if (target.empty()) break;
    const std::string extra = trailer.shortcutcaptions[j].get();
    plan.startMenu.push_back({dest + target, "", TrimSpacesAndReturns(extra), workFolder,
                              plan.startMenuFolder + CleanShortcutCaption(extra) + ".lnk"});
  }
  const std::string uninstallCaption = "Uninstall " + caption;
  // The uninstaller's shortcut passes the same record key with -ui that the Uninstall key's
  // command passes, and it starts in the Windows folder.
  plan.startMenu.push_back({plan.uninstaller, "-ui \"" + key + "\"", uninstallCaption, folders.windows,
                            plan.startMenuFolder + CleanShortcutCaption(uninstallCaption) + ".lnk"});
  plan.desktop = {mainProgram, "", caption, workFolder, desktopLink};
  return plan;
}

SystemFolders CurrentSystemFolders() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char today[16];
  wsprintfA(today, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return {GetWindowsFolder(), GetCommonStartMenuFolder(), GetDesktopFolder(), today};
}

bool CopyUninstaller(IPackageReader& package, std::uint8_t* buffer, std::int64_t stubSize, const std::string& path,
                     LargeFile& out) {
  bool complete = false;
  if (buffer && FileCreateWrite(out, path)) {
    std::int64_t copied = 0;
    // A signed package's header names the certificate table behind the trailer; the copy has none.
    std::optional<std::size_t> checksumAt;
    std::optional<PeChecksum> checksum;
    while (copied < stubSize) {
      // Each chunk is at most 65536 bytes, the size the caller's buffer must hold; a negative read
      // below counts as zero bytes.
      std::uint32_t count = static_cast<std::uint32_t>(std::min<std::int64_t>(65536, stubSize - copied));
      const std::int64_t read = package.ReadAt(copied, buffer, count);
      const std::uint32_t got = read > 0 ? static_cast<std::uint32_t>(read) : 0;
      // Only the first chunk is prepared, because it starts at offset 0 and holds the headers; the
      // checksum is then fed the bytes as written, with the entry already cleared.
      if (copied == 0 && got > 0) {
        checksumAt = PrepareStubHead(buffer, got, stubSize);
        if (checksumAt) checksum.emplace(*checksumAt);
      }
      // A read that delivers nothing would otherwise never let the copy reach the stub's end.
      if (got == 0 || !FileWriteBlock(out, buffer, got)) break;
      if (checksum) checksum->Add(buffer, got);
      copied += got;
    }
    complete = copied >= stubSize;
    // The checksum field can only be filled once every byte has been added, so it is patched
    // afterwards by seeking back; a failed seek or write makes the copy incomplete.
    if (complete && checksum) {
      const std::uint32_t value = checksum->Value();
      complete = FileSeek64(out, static_cast<std::int64_t>(*checksumAt)) && FileWriteBlock(out, &value, sizeof value);
    }
  }
  FileCloseQuiet(out);
  return complete;
}

void WriteRegistryValue(const RegistryValue& v, RegistryWriter& writer) {
  if (v.kind == RegistryValue::Kind::Dword)
    writer.WriteDword(v.key, v.name, v.number);
  else
    writer.WriteString(v.key, v.name, v.text);
}

void WriteRegistryValues(const RegistrationPlan& plan, RegistryWriter& writer) {
  for (const RegistryValue& v : plan.values) WriteRegistryValue(v, writer);
}

void CreatePlannedShortcuts(const RegistrationPlan& plan, TInstallRecord& record, IInstallLog* log,
                            TInstallJournal* journal) {
  // When the journal cannot move an existing shortcut aside, this shortcut is skipped, and the old
  // file stays as it was and outside the record.
  auto make = [&record, log, journal](const ShortcutPlan& s) {
    if (journal && journal->PrepareFile(s.file, TChangeKind::ShortcutMade) != TPrepared::Ready) {
      if (log) log->Line("Shortcut " + s.file + ": not created, the old one is in use");
      return;
    }
    CreateShortcut(s.target, s.arguments, s.description, s.workingFolder, s.file);
    // Success is judged by the .lnk existing afterwards, not by what CreateShortcut reports, and
    // only then does the file enter the record.
    const bool made = FileExists(s.file);
    if (made) record.files.push_back(s.file);
    if (log) log->Line("Shortcut " + s.file + (made ? ": created" : ": not created"));
  };
  const std::string folder = RemoveTrailingBackslash(plan.startMenuFolder);
  // The missing folders are listed before ForceFolder runs, so the list holds only the folders
  // this run creates, and folders already present never enter the record.
  const std::vector<std::string> made = MissingFolders({folder});
  if (journal) journal->FoldersCreating(made);
  // When the Start Menu folder cannot be made, none of its shortcuts are tried and its folders go
  // unrecorded, yet the desktop shortcut is still attempted.
  if (ForceFolder(folder)) {
    record.folders.insert(record.folders.end(), made.begin(), made.end());
    for (const ShortcutPlan& s : plan.startMenu) make(s);
  }
  if (plan.hasDesktop) make(plan.desktop);
}

std::vector<std::string> MissingFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> missing;
  for (const std::string& f : folders) {
    std::vector<std::string> chain;  // deepest first
    // Walks from each folder toward the root for as long as the folder is missing, and stops at
    // the first one that exists or when no backslash is left to cut at.
    for (std::string p = RemoveTrailingBackslash(f); !p.empty() && !DirectoryExists(p);) {
      chain.push_back(p);
      const long cut = LastPos("\\", p);
      if (cut <= 0) break;
      p = LeftChars(p, cut - 1);
    }
    // Reversing the chain puts parents first, and the search keeps a folder shared by several
    // entries only once, where it first appears.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if (std::find(missing.begin(), missing.end(), *it) == missing.end()) missing.push_back(*it);
  }
  return missing;
}

void WriteInstallRecord(const TInstallTrailer& trailer, const TInstallRecord& record, RegistryWriter& writer) {
  const std::string key = kAppPathsKey + RecordKeyName(trailer);
  writer.WriteStrings(key, kRecordFoldersValue, record.folders);
  writer.WriteStrings(key, kRecordFilesValue, record.files);
  writer.WriteDword(key, kRecordFormatValue, kRecordFormat);
}

// For example, "C:\Windows\vantrelui.exe" and "app.exe" give "C:\Windows\vantrelui.exe" -ui
// "app.exe", each part inside its own quotes.
std::string UninstallCommand(const std::string& uninstaller, const std::string& key) {
  return "\"" + uninstaller + "\" -ui \"" + key + "\"";
}

bool RegistrableNames(const TInstallTrailer& trailer) {
  if (RecordKeyName(trailer).empty() || trailer.appname.empty()) return false;
  // A tagged package must carry an id fit to name a key: a damaged one would name another key.
  return !HasProductTag(trailer) || ValidProductId(ProductId(trailer));
}

}  // namespace vantrel
