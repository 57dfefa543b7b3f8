#include "engine/installengine.h"

#include <windows.h>

#include "engine/extractpath.h"
#include "engine/registration.h"
#include "support/folders.h"
#include "support/nofollow.h"
#include "support/paths.h"
#include "support/safefolder.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

const char kExtracted[] = "Extracted";
const char kNoFolder[] = "Unable to create destination directory for file!";
const char kExists[] = "File already exists";
const char kNoCreate[] = "Unable to create file";
const char kNoSeek[] = "Could not read from KRB file. Perhaps another file is writing to it?";
const char kCorrupt[] = "File corrupt";
const char kNoRead[] = "Could not read from KRB file.  Perhaps another file is writing to it.";
const char kNoWrite[] = "Error writing to file.  File may be in use by another program.";
const char kWrongPassword[] = "The password is not correct.";

const char* ExtractStatus(TExtractResult result) {
  switch (result) {
    case TExtractResult::Extracted:
      return kExtracted;
    case TExtractResult::NoSeek:
      return kNoSeek;
    case TExtractResult::NoRead:
      return kNoRead;
    case TExtractResult::NoWrite:
      return kNoWrite;
    case TExtractResult::Corrupt:
      break;
  }
  return kCorrupt;
}

}  // namespace

tinstallengine::tinstallengine(IInstallHost& host, bool createSuspended) : TThread(true), host_(host) {
  if (!createSuspended) Resume();
}

tinstallengine::~tinstallengine() {
  // The thread uses everything below; it has to be gone before any of it is released.
  Shutdown();
}

bool tinstallengine::ReadDirectory() {
  return archive_.ReadDirectory(host_.Package(), archiveStart_,
                                static_cast<std::int64_t>(host_.Trailer().licenseoffset));
}

bool tinstallengine::ReadyToExtract() const { return archive_.Ready(); }

bool tinstallengine::PasswordUnproven() const {
  const ArchiveHeader& header = archive_.Header();
  return header.enciphered == 1 && !HasKeyCheck(header.keycheck) && !passwordProven_;
}

bool tinstallengine::ExtractFile(int index) {
  if (index < 0 || index >= EntryCount() || !ReadyToExtract()) {
    status_ = kCorrupt;
    return false;
  }
  const FileEntry& entry = archive_.Entry(index);
  const std::string name = entry.name.get();
  const std::string relfolder = entry.relfolder.get();
  // A damaged or hostile package must not place files outside the destination folder.
  if (!SafeEntryFileName(name) || (!destFolder_.empty() && !SafeRelativeFolder(relfolder))) {
    status_ = kCorrupt;
    return false;
  }

  const std::string folder = EntryFolder(destFolder_, relfolder, entry.deffolder.get());
  if (!EnterOutputFolder(folder)) {
    status_ = kNoFolder;
    return false;
  }
  const std::string path = folder + name;
  if (!overwrite_ && RealFileExists(path)) {
    status_ = kExists;
    return false;
  }
  LargeFile out;
  if (!OpenOutput(name, path, out)) {
    status_ = kNoCreate;
    return false;
  }
  LargeFileSink sink(out);
  const std::int64_t stubsize = archiveStart_;
  const std::int64_t size = archive_.PackageSize();
  // On failure the part written stays, as the output is only closed.
  const TExtractResult result = archive_.ExtractFile(index, sink, [this, stubsize, size](std::int64_t position) {
    ReportProgress(ExtractionProgress(position, stubsize, size));
    CheckPause();
  });
  status_ = ExtractStatus(result);
  if (result != TExtractResult::Extracted) {
    // Enciphered by a builder that kept no key check value: until a file with content has come out
    // whole, a corrupt one means a wrong password rather than damage, and its garbage must not stay.
    if (result == TExtractResult::Corrupt && PasswordUnproven()) {
      DeleteByHandle(out.handle);
      status_ = kWrongPassword;
    }
    FileCloseQuiet(out);
    return false;
  }
  if (entry.size > 0) passwordProven_ = true;
  // Through the handle, so the attributes land on the file written, whatever its name leads to now.
  SetOutputAttributes(out, entry.attributes);
  FileCloseQuiet(out);
  return true;
}

bool tinstallengine::EnterOutputFolder(const std::string& folder) {
  if (destFolder_.empty()) {
    // No destination: each entry's own default folder is where its tree begins.
    if (output_.Open(folder) != TOutputResult::Ok) return false;
  } else if (!output_.IsOpen() && !OpenDestination()) {
    return false;
  }
  return output_.EnterFolder(folder) == TOutputResult::Ok;
}

// The one place an output file is opened: in the folder entered last, without following a link,
// an existing file with other names (a hard link) replaced rather than written through.
bool tinstallengine::OpenOutput(const std::string& name, const std::string& path, LargeFile& out) {
  THandle file;
  if (output_.CreateOutput(name, file) != TOutputResult::Ok) return false;
  out.handle = file.release();
  out.mode = LargeFile::Mode::ReadWrite;
  out.name = path.substr(0, 259);
  return true;
}

void tinstallengine::SetOutputAttributes(LargeFile& out, std::uint8_t attributes) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(out.handle, FileBasicInfo, &basic, sizeof basic)) return;
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(out.handle, FileBasicInfo, &basic, sizeof basic);
}

// Before the first file: the destination made (with the permissions Program Files has when it lies
// elsewhere), held, and no link and no system folder where it really is.
bool tinstallengine::OpenDestination() {
  if (destFolder_.empty()) return true;
  const TOwnFolderSecurity own;
  const bool inherit = InProgramFiles(destFolder_);
  const TOutputResult opened = output_.Open(destFolder_, inherit ? nullptr : own.Attributes());
  const std::string final = FromWide(output_.DestinationFinal().c_str());
  // Where it was checked, unless a link on the way leads elsewhere: then that place is judged.
  const bool asChecked = SamePath(output_.DestinationFinal(), ToWide(CanonicalPath(RemoveTrailingBackslash(destFolder_))));
  if (opened == TOutputResult::Ok && (asChecked || !IsProtectedFolder(final))) return true;
  log_->Line("Destination " + destFolder_ + (opened == TOutputResult::Link ? ": a link, refused" : final.empty() ? ": cannot be made" : ": leads to a system folder (" + final + "), refused"));
  output_.Close();
  return false;
}

void tinstallengine::ReportProgress(int value) {
  progress_ = value;
  // The bar only moves when the value changes; a call per block would make small blocks costly.
  if (value == reported_) return;
  reported_ = value;
  Synchronize([this] { SyncProgress(); });
}

void tinstallengine::Execute() {
  overwrite_ = true;
  failed_ = false;
  if (!ReadyToExtract() || !RegistrableNames(host_.Trailer())) {
    failed_ = true;
  } else {
    try {
      PlanRecord();
      if (!OpenDestination()) failed_ = true;
      for (int i = 0; i < EntryCount() && !failed_; ++i) {
        CheckPause();
        const bool extracted = ExtractFile(i);
        log_->Line("File " + EntryPath(i) + ": " + status_);
        if (!extracted) {
          failed_ = true;
          break;
        }
        if (Terminated()) break;
      }
      output_.Close();
    } catch (...) {
      // Out of memory, or the wizard's progress handler failed: the run cannot be trusted.
      failed_ = true;
    }
  }
  // A stop request: the wizard has closed; nothing more is registered or reported.
  if (Terminated()) return;

  if (!failed_) {
    try {
      Pace(100);
      ReportProgress(90);
      Register();
    } catch (...) {
      // A registry value that cannot be written (or no shell link object): the installation is
      // incomplete, and the wizard must hear of it rather than wait forever.
      failed_ = true;
    }
  }
  Synchronize([this] { SyncFinished(); });
}

void tinstallengine::Register() {
  const TInstallTrailer& trailer = host_.Trailer();
  std::uint64_t installed = 0;
  for (int i = 0; i < EntryCount(); ++i) installed += static_cast<std::uint64_t>(Entry(i).size);  // never negative
  const RegistrationPlan plan = PlanRegistration(trailer, destFolder_, CurrentSystemFolders(), installed);
  startMenuFolder_ = plan.startMenuFolder;

  const bool copied =
      CopyUninstaller(host_.Package(), archive_.ScratchBuffer(), trailer.stubsize, plan.uninstaller, uninstaller_);
  log_->Line("Uninstaller " + plan.uninstaller + (copied ? ": copied" : ": not copied"));
  ReportProgress(95);

  RegistryWriter writer(HKEY_LOCAL_MACHINE);
  WriteValues(plan, writer);

  CreatePlannedShortcuts(plan, record_, log_);
  const std::string recordKey = "HKLM\\" + std::string(kAppPathsKey) + trailer.mainexe.get();
  try {
    WriteInstallRecord(trailer, record_, writer);
  } catch (...) {
    log_->Line("Install record " + recordKey + ": not written");
    throw;
  }
  log_->Line("Install record " + recordKey + ": written (" + std::to_string(record_.files.size()) + " files, " +
             std::to_string(record_.folders.size()) + " folders)");

  Pace(200);
  ReportProgress(100);
  Pace(40);
}

void tinstallengine::Pace(unsigned milliseconds) const {
  if (paced_) Sleep(milliseconds);
}

void tinstallengine::WriteValues(const RegistrationPlan& plan, RegistryWriter& writer) {
  for (const RegistryValue& v : plan.values) {
    const std::string shown = "Registry value HKLM\\" + v.key + "\\" + (v.name.empty() ? "(default)" : v.name);
    try {
      WriteRegistryValue(v, writer);
    } catch (...) {
      log_->Line(shown + ": not written");
      throw;
    }
    log_->Line(shown + " = " + (v.kind == RegistryValue::Kind::Dword ? std::to_string(v.number) : "\"" + v.text + "\"") +
               ": written");
  }
}

std::string tinstallengine::EntryPath(int index) const {
  const FileEntry& e = Entry(index);
  return EntryFolder(destFolder_, e.relfolder.get(), e.deffolder.get()) + e.name.get();
}

// Asked before the first file is written: every entry's file, and the folders that do not exist yet.
void tinstallengine::PlanRecord() {
  record_ = TInstallRecord{};
  std::vector<std::string> folders;
  for (int i = 0; i < EntryCount(); ++i) {
    const FileEntry& e = Entry(i);
    const std::string folder = EntryFolder(destFolder_, e.relfolder.get(), e.deffolder.get());
    record_.files.push_back(folder + e.name.get());
    folders.push_back(folder);
  }
  record_.folders = MissingFolders(folders);
}

void tinstallengine::SyncProgress() { host_.SetProgress(progress_); }

void tinstallengine::SyncFinished() { host_.InstallFinished(); }

}  // namespace vantrel
