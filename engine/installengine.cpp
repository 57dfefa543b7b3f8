#include "engine/installengine.h"

#include <windows.h>

#include <algorithm>

#include "engine/extractpath.h"
#include "engine/pefile.h"
#include "support/foldername.h"
#include "engine/registration.h"
#include "support/folders.h"
#include "support/nofollow.h"
#include "support/paths.h"
#include "support/safefolder.h"
#include "support/widetext.h"
#include "toolkit/workers.h"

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
const char kInUse[] = "The file is in use by another program.";

std::string LeafName(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

bool DiskFull(unsigned long error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

bool PlainAscii(const std::string& name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  // A final dot or blank is dropped by the system when it reads a path, not by a listing.
  return !name.empty() && name.back() != '.' && name.back() != ' ';
}

// The names in a folder, listed once. Where the file system tells names apart by case (Wine on
// Linux), every look for a missing name searches the whole folder, so looking for each of a few
// thousand new files in one folder costs time that grows with the square of their number. Names
// the listing cannot judge exactly as the system does (outside ASCII, or ending in a dot or blank)
// are asked of the system one by one, and so is a name the listing seems to hold (it is kept by
// a key that two names may share; asking for a name that is there costs no search).
class TFolderNames {
 public:
  explicit TFolderNames(const std::string& folder) : folder_(folder) {
    if (!DirectoryExists(folder)) {
      listed_ = true;  // nothing there, and nothing below a folder that is not there
      return;
    }
    // Wide names: the code page would turn a name outside it into a look-alike in ASCII.
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW(ToWide(folder + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      for (const wchar_t* n : {data.cFileName, data.cAlternateFileName}) {
        std::string name;
        for (; *n; ++n) name += *n < 0x80 ? static_cast<char>(*n) : '\x80';
        if (name.empty()) continue;
        if (!PlainAscii(name)) asciiOnly_ = false;
        keys_.push_back(PathKey(name));
      }
    } while (FindNextFileW(find, &data));
    listed_ = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    std::sort(keys_.begin(), keys_.end());
  }

  const std::string& Folder() const { return folder_; }
  bool Has(const std::string& name) const {
    if (listed_ && asciiOnly_ && PlainAscii(name) && !std::binary_search(keys_.begin(), keys_.end(), PathKey(name)))
      return false;
    return GetFileAttributesA((folder_ + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

 private:
  std::string folder_;  // with a final backslash
  bool listed_ = false;
  bool asciiOnly_ = true;
  std::vector<std::uint32_t> keys_;  // PathKey of each name, sorted
};

// The groups in the order the threads take them: the costliest first, so that none is left to run
// alone at the end while the other threads have finished. A group costs its content's decoding
// and, for each file, the making of the file (its journal record and its opening, worth about as
// much as decoding 64 KiB); a group of many small files costs far more than its bytes say.
std::vector<int> CostliestFirst(const std::vector<TSolidGroup>& groups) {
  constexpr std::uint64_t kFileCost = 64 << 10;
  const auto cost = [&groups](int g) {
    const TSolidGroup& group = groups[static_cast<std::size_t>(g)];
    return group.content + static_cast<std::uint64_t>(group.count) * kFileCost;
  };
  // A few groups: each goes in behind the last one that costs at least as much.
  std::vector<int> order;
  for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
    auto at = order.end();
    while (at != order.begin() && cost(*(at - 1)) < cost(g)) --at;
    order.insert(at, g);
  }
  return order;
}

// The version of a program file's version resource; 0 when it has none or cannot be read.
std::uint64_t FileVersionOf(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  std::uint64_t version = 0;
  LARGE_INTEGER size;
  // A setup program is well below this; anything larger is not one of ours.
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < (64 << 20)) {
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr))
      version = FindFileVersion(reinterpret_cast<const std::uint8_t*>(bytes.data()), got);
  }
  CloseHandle(h);
  return version;
}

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
  const std::int64_t stubsize = archiveStart_;
  const std::int64_t size = archive_.PackageSize();
  std::string status;
  const bool ok = ExtractWith(index, nullptr, output_, [this, stubsize, size](std::int64_t position) {
    ReportProgress(ExtractionProgress(position, stubsize, size));
    CheckPause();
  }, status);
  status_ = status;
  return ok;
}

bool tinstallengine::ExtractWith(int index, TExtractState* state, TOutputTree& tree,
                                 const TArchiveReader::BlockDone& onBlock, std::string& status) {
  TOutputFile file;
  if (!OpenEntry(index, tree, file, status)) {
    NoteOpenFailure(file);
    return false;
  }
  return WriteEntry(index, state, file, onBlock, status);
}

void tinstallengine::NoteOpenFailure(const TOutputFile& file) {
  if (file.inUse) filesInUse_ = true;
  if (file.diskFull) diskFull_ = true;
}

bool tinstallengine::OpenEntry(int index, TOutputTree& tree, TOutputFile& file, std::string& status) {
  if (index < 0 || index >= EntryCount() || !ReadyToExtract()) {
    status = kCorrupt;
    return false;
  }
  const FileEntry& entry = archive_.Entry(index);
  const std::string name = entry.name.get();
  const std::string relfolder = entry.relfolder.get();
  // A damaged or hostile package must not place files outside the destination folder.
  if (!SafeEntryFileName(name) || (!destFolder_.empty() && !SafeRelativeFolder(relfolder))) {
    status = kCorrupt;
    return false;
  }

  const std::string folder = EntryFolder(destFolder_, relfolder, entry.deffolder.get());
  const std::string& path = file.path = folder + name;
  std::string& writeTo = file.writeTo = path;  // the staged copy when the file is held by another program
  // The thread's own output tree opens the file in the folder entered last.
  if (!EnterOutputFolder(tree, folder)) {
    status = kNoFolder;
    return false;
  }
  if (!overwrite_ && RealFileExists(path)) {
    status = kExists;
    return false;
  }
  // The old copy goes aside (and the change into the journal) before the new one is begun; a
  // read-only one too, as a move is no write. A file the run's listing of its folder did not
  // show is recorded as new without another look, and then only made new.
  bool onlyNew = false;
  std::size_t record = 0;
  if (journal_) {
    if (static_cast<std::size_t>(index) < present_.size() && !present_[static_cast<std::size_t>(index)]) {
      record = journal_->PrepareNewFile(path);
      onlyNew = true;
    } else if (!PreparePlace(journal_->PrepareFile(path), file, status)) {
      return false;
    }
  } else if (updating_ && std::binary_search(previousKeys_.begin(), previousKeys_.end(), PathKey(path))) {
    // An update replaces the old version's copy even when it was installed read-only (a read-only
    // file is otherwise never written over): the old one goes first, through no link.
    const DWORD existing = GetFileAttributesA(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
      RemoveFileNoFollow(path, {RemoveTrailingBackslash(destFolder_), tree.DestinationFinal()});
  }
  TOutputResult opened = OpenOutput(tree, LeafName(writeTo), writeTo, file.out, file.created, onlyNew);
  if (opened == TOutputResult::Taken) {
    // Made there since the listing, by someone else: kept aside as an old copy would be.
    if (!PreparePlace(journal_->PrepareTakenFile(path, record), file, status)) return false;
    opened = OpenOutput(tree, LeafName(writeTo), writeTo, file.out, file.created, false);
  }
  if (opened != TOutputResult::Ok) {
    file.diskFull = DiskFull(file.out.error);
    status = kNoCreate;
    return false;
  }
  return true;
}

bool tinstallengine::WriteEntry(int index, TExtractState* state, TOutputFile& file,
                                const TArchiveReader::BlockDone& onBlock, std::string& status) {
  const FileEntry& entry = archive_.Entry(index);
  LargeFile& out = file.out;
  LargeFileSink sink(out);
  // On failure the part written stays until the rollback, as the output is only closed.
  const TExtractResult result =
      state ? archive_.ExtractFile(index, sink, onBlock, *state) : archive_.ExtractFile(index, sink, onBlock);
  status = ExtractStatus(result);
  if (result == TExtractResult::NoWrite && DiskFull(sink.Error())) diskFull_ = true;
  if (result != TExtractResult::Extracted) {
    // Enciphered by a builder that kept no key check value: until a file with content has come out
    // whole, a corrupt one means a wrong password rather than damage, and its garbage must not stay.
    if (result == TExtractResult::Corrupt && PasswordUnproven()) {
      DeleteByHandle(out.handle);
      status = kWrongPassword;
    }
    FileCloseQuiet(out);
    return false;
  }
  if (entry.size > 0) passwordProven_ = true;
  // Through the handle, so the attributes land on the file written, whatever its name leads to now.
  // A file just made carries the archive attribute alone: setting that again costs two calls per file.
  if (!file.created || entry.attributes != FILE_ATTRIBUTE_ARCHIVE) SetOutputAttributes(out, entry.attributes);
  FileCloseQuiet(out);
  if (file.writeTo != file.path && !journal_->StageDone(file.writeTo, file.path)) {
    status = kInUse;
    filesInUse_ = true;
    return false;
  }
  return true;
}

bool tinstallengine::EnterOutputFolder(TOutputTree& tree, const std::string& folder) {
  if (destFolder_.empty()) {
    // No destination: each entry's own default folder is where its tree begins.
    if (tree.Open(folder) != TOutputResult::Ok) return false;
  } else if (!tree.IsOpen() && !(&tree == &output_ ? OpenDestination() : tree.Share(output_) == TOutputResult::Ok)) {
    return false;
  }
  return tree.EnterFolder(folder) == TOutputResult::Ok;
}

// The one place an output file is opened: in the folder entered last, without following a link,
// an existing file with other names (a hard link) replaced rather than written through; with
// onlyNew, nothing that stands there is opened (Taken). On failure out.error holds the reason.
TOutputResult tinstallengine::OpenOutput(TOutputTree& tree, const std::string& name, const std::string& path,
                                         LargeFile& out, bool& created, bool onlyNew) {
  THandle file;
  const TOutputResult result = tree.CreateOutput(name, file, &created, onlyNew);
  if (result != TOutputResult::Ok) {
    out.error = GetLastError();
    return result;
  }
  out.handle = file.release();
  out.mode = LargeFile::Mode::ReadWrite;
  out.name = path.substr(0, 259);
  return result;
}

// What the journal's preparation of a file's place means for the run: ready (its writeTo may
// become a staged copy beside a file another program holds), or the file's failure in status.
bool tinstallengine::PreparePlace(TPrepared prepared, TOutputFile& file, std::string& status) {
  switch (prepared) {
    case TPrepared::Ready:
      return true;
    case TPrepared::InUse:
      if (!stageLocked_) {
        file.inUse = true;
        status = kInUse;
        return false;
      }
      file.writeTo = journal_->StagePath(file.path);  // put in place at the next restart
      return true;
    case TPrepared::Failed:
      break;
  }
  status = kNoCreate;
  return false;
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
  diskFull_ = false;
  failure_ = TInstallFailure::None;
  cancelled_ = filesInUse_ = false;
  notRestored_.clear();
  pending_.clear();
  if (!ReadyToExtract() || !RegistrableNames(host_.Trailer())) {
    failed_ = true;
    failure_ = TInstallFailure::Damaged;
  } else {
    try {
      PlanRecord();
      if (journalling_) {
        journal_ = std::make_unique<TInstallJournal>(JournalKeyFor(RecordKeyName(host_.Trailer())), destFolder_);
        journal_->FoldersCreating(record_.folders);
        present_ = PresentEntries();
      }
      if (!OpenDestination()) failed_ = true;
      const int threads = ExtractionThreads();
      if (threads > 1 && !failed_) {
        ExtractGroups(threads);
      } else {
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
      }
      output_.Close();
    } catch (...) {
      // Out of memory, a journal that cannot be written, or the wizard's progress handler failed:
      // the run cannot be trusted.
      failed_ = true;
      failure_ = TInstallFailure::Fatal;
    }
  }
  // A stop request during the extraction: nothing is registered, and what was done is undone.
  const bool stopped = Terminated();
  // Why extraction failed, from what the failing file reported.
  if (failed_ && failure_ == TInstallFailure::None) {
    const std::string& s = status_;
    failure_ = diskFull_                                          ? TInstallFailure::DiskFull
               : s == kWrongPassword                              ? TInstallFailure::WrongPassword
               : s == kCorrupt || s == kNoRead || s == kNoSeek ? TInstallFailure::Damaged
                                                                  : TInstallFailure::Fatal;
  }

  if (!failed_ && !stopped) {
    try {
      Pace(100);
      ReportProgress(90);
      Register();
    } catch (...) {
      // A registry value that cannot be written, an uninstaller that cannot be put in place, or no
      // shell link object: the installation is incomplete, and the wizard must hear of it rather
      // than wait forever.
      failed_ = true;
      failure_ = TInstallFailure::Fatal;
    }
  }
  cancelled_ = stopped && !failed_;
  output_.Close();  // the folders are let go before a rollback removes them
  EndJournal(!failed_ && !stopped);
  Synchronize([this] { SyncFinished(); });
}

int tinstallengine::ExtractionThreads() const {
  // Each thread holds one group's dictionary; together they stay well inside a 32-bit process.
  constexpr std::uint64_t kDictionaryBudget = std::uint64_t{256} << 20;
  const std::size_t groups = archive_.SolidGroups().size();
  if (groups < 2 || threadLimit_ < 2) return 1;
  const std::uint64_t byMemory = kDictionaryBudget / std::max<std::uint64_t>(archive_.LargestDictionary(), 1);
  std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(ProcessorCount()), groups);
  n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(threadLimit_));
  n = std::min<std::uint64_t>(n, std::max<std::uint64_t>(byMemory, 1));
  return static_cast<int>(n);
}

// Groups go to whichever thread is free; each writes its group's files in order. The engine thread
// works too and alone speaks to the wizard, from its own blocks and while it waits for the others.
void tinstallengine::ExtractGroups(int threads) {
  const std::vector<TSolidGroup>& groups = archive_.SolidGroups();
  const std::int64_t stubsize = archiveStart_;
  const std::int64_t size = archive_.PackageSize();
  const DWORD engineThread = GetCurrentThreadId();
  const std::vector<int> order = CostliestFirst(groups);
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> done{static_cast<std::int64_t>(kArchiveRecordSize)};  // package bytes behind us
  int failedAt = -1;
  std::string failedStatus;
  const auto progress = [&] { return ExtractionProgress(stubsize + done, stubsize, size); };

  // Files opened ahead. A thread with no group left opens the next files of the groups still being
  // written (the journal record, the looks and the creation are most of what a small file costs),
  // through its own tree, and the group's thread then only writes them. Each entry's place is
  // claimed once, by the one or the other.
  enum : int { kFree, kOpening, kOpened };
  struct TAhead {
    TOutputFile file;
    bool ok = false;
    bool thrown = false;
    std::string status;
  };
  constexpr int kAhead = 16;  // files opened ahead of a group's thread at most
  const auto entries = static_cast<std::size_t>(EntryCount());
  const std::unique_ptr<std::atomic<int>[]> claim(new std::atomic<int>[entries]);
  const std::unique_ptr<std::unique_ptr<TAhead>[]> ahead(new std::unique_ptr<TAhead>[entries]);
  const std::unique_ptr<std::atomic<int>[]> writing(new std::atomic<int>[groups.size()]);  // entry at, -1 not begun
  for (std::size_t i = 0; i < entries; ++i) claim[i] = kFree;
  for (std::size_t g = 0; g < groups.size(); ++g) writing[g] = -1;

  // Opens one file ahead of the groups' threads; false when there is none to open now.
  const auto openAhead = [&](TOutputTree& tree, bool& pending) {
    pending = false;
    auto a = std::make_unique<TAhead>();  // before a place is claimed: a claim is always answered
    for (const int g : order) {
      const TSolidGroup& group = groups[static_cast<std::size_t>(g)];
      const int at = writing[static_cast<std::size_t>(g)], end = group.first + group.count;
      if (at >= end) continue;
      pending = true;
      if (at < 0) continue;
      // From the far end of the window: the group's thread opens the nearest files itself
      // meanwhile, rather than wait for each one.
      for (int i = std::min(end - 1, at + kAhead); i > at; --i) {
        int expected = kFree;
        if (!claim[static_cast<std::size_t>(i)].compare_exchange_strong(expected, kOpening)) continue;
        try {
          a->ok = OpenEntry(i, tree, a->file, a->status);
        } catch (...) {
          a->thrown = true;  // the group's thread fails the run when it gets there
        }
        ahead[static_cast<std::size_t>(i)] = std::move(a);
        claim[static_cast<std::size_t>(i)] = kOpened;
        return true;
      }
    }
    return false;
  };

  const auto work = [&] {
    const bool reporter = GetCurrentThreadId() == engineThread;
    try {
      const std::unique_ptr<TExtractState> state = archive_.MakeState();
      // Each thread enters folders and opens files through its own tree; the engine thread's is
      // the run's own, which holds the destination checked at the start.
      TOutputTree own;
      TOutputTree& tree = reporter ? output_ : own;
      for (int n; !stop && (n = next++) < static_cast<int>(order.size());) {
        const auto g = static_cast<std::size_t>(order[static_cast<std::size_t>(n)]);
        const TSolidGroup& group = groups[g];
        for (int i = group.first; i < group.first + group.count; ++i) {
          if (stop || Terminated()) {
            stop = true;
            return;
          }
          CheckPause();
          writing[g] = i;
          const std::int64_t start = archiveStart_ + Entry(i).dataoffset;
          std::int64_t last = start;
          std::string status;
          const TArchiveReader::BlockDone onBlock = [&](std::int64_t position) {
            done += position - last;
            last = position;
            if (reporter) ReportProgress(progress());
            CheckPause();
          };
          bool ok = false;
          int expected = kFree;
          if (claim[static_cast<std::size_t>(i)].compare_exchange_strong(expected, kOpening)) {
            ok = ExtractWith(i, state.get(), tree, onBlock, status);
          } else {
            // Opened ahead, or being opened right now.
            for (int spin = 0; claim[static_cast<std::size_t>(i)] != kOpened; ++spin) Sleep(spin < 64 ? 0 : 1);
            const std::unique_ptr<TAhead> a = std::move(ahead[static_cast<std::size_t>(i)]);
            if (a->thrown) throw JournalError("The file could not be prepared.");
            status = a->status;
            if (a->ok)
              ok = WriteEntry(i, state.get(), a->file, onBlock, status);
            else
              NoteOpenFailure(a->file);
          }
          // The file's last block: its chain ends where the next file's begins.
          if (i + 1 < EntryCount()) done += std::max<std::int64_t>(archiveStart_ + Entry(i + 1).dataoffset - last, 0);
          TLockGuard guard(lock_);
          log_->Line("File " + EntryPath(i) + ": " + status);
          status_ = status;
          if (!ok) {
            if (failedAt < 0) {
              failedAt = i;
              failedStatus = status;
            }
            stop = true;
            return;
          }
        }
        writing[g] = group.first + group.count;
      }
      // No group left to take: the thread opens files ahead for the others until they are done.
      for (bool pending = true; pending && !stop && !Terminated();) {
        CheckPause();
        if (reporter) ReportProgress(progress());
        if (!openAhead(tree, pending) && pending) Sleep(1);
      }
    } catch (...) {
      // Out of memory, or the wizard's progress handler failed: the run cannot be trusted.
      TLockGuard guard(lock_);
      if (failedAt < 0) failedAt = EntryCount();
      stop = true;
    }
  };
  TWorkers workers(work);
  workers.Start(threads - 1);
  work();
  while (!workers.Wait(50)) {
    try {
      ReportProgress(progress());
      CheckPause();
    } catch (...) {
      TLockGuard guard(lock_);
      if (failedAt < 0) failedAt = EntryCount();
      stop = true;
    }
  }
  if (failedAt >= 0) {
    failed_ = true;
    if (!failedStatus.empty()) status_ = failedStatus;
  }
}

// Success keeps the new files and clears the old copies away; anything else plays the run
// backwards, and what cannot be restored is named for the wizard.
void tinstallengine::EndJournal(bool success) {
  if (!journal_) return;
  try {
    if (success) {
      journal_->Commit();
      pending_ = journal_->Pending();
      for (const std::string& p : pending_) log_->Line("File " + p + ": in use, replaced at the next restart");
    } else {
      notRestored_ = journal_->Rollback().notRestored;
      for (const std::string& f : notRestored_) log_->Line("Rollback: " + f + ": not restored");
      log_->Line(notRestored_.empty() ? "Rollback: complete, nothing changed"
                                      : "Rollback: incomplete, the next run finishes it");
    }
  } catch (...) {
    // Only the log can fail here; the journal's own work is done by then.
  }
  journal_.reset();
}

void tinstallengine::Register() {
  const TInstallTrailer& trailer = host_.Trailer();
  std::uint64_t installed = 0;
  for (int i = 0; i < EntryCount(); ++i) installed += static_cast<std::uint64_t>(Entry(i).size);  // never negative
  const RegistrationPlan plan = PlanRegistration(trailer, destFolder_, CurrentSystemFolders(), installed);
  startMenuFolder_ = plan.startMenuFolder;

  // Before anything is registered: a record whose uninstaller is missing could never be removed.
  PlaceUninstaller(plan.uninstaller);
  ReportProgress(95);

  RegistryWriter writer(HKEY_LOCAL_MACHINE);
  if (journal_)
    writer.SetBeforeWrite([this](HKEY root, const std::string& key, const std::string& name) {
      journal_->BeforeValue(root, key, name);
    });
  WriteValues(plan, writer);
  // An installation made before product ids was listed under its name; the product has one entry.
  if (!ProductId(trailer).empty() && updating_) {
    const std::string byName = kUninstallKey + trailer.appname.get();
    if (PathKey(byName) != PathKey(ProductKey(trailer))) DeleteRegistryTree(HKEY_LOCAL_MACHINE, byName);
  }

  CreatePlannedShortcuts(plan, record_, log_, journal_.get());
  if (updating_) RetireObsolete(plan);
  const std::string recordKey = "HKLM\\" + std::string(kAppPathsKey) + RecordKeyName(trailer);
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

void tinstallengine::SetPreviousRecord(const TInstallRecord& record) {
  previous_ = record;
  updating_ = true;
  previousKeys_.clear();
  for (const std::string& f : record.files) previousKeys_.push_back(PathKey(f));
  std::sort(previousKeys_.begin(), previousKeys_.end());
}

// The shared uninstaller is written beside its place and moved over the old one in one step, and
// only when it is not older than the one there: uninstallers of other products rely on it.
void tinstallengine::PlaceUninstaller(const std::string& path) {
  const std::string temporary = path + ".tmp";
  if (journal_) journal_->PrepareFile(temporary);  // a crash leaves no copy behind
  const char* outcome = ": could not be written";
  bool placed = false;
  if (CopyUninstaller(host_.Package(), archive_.ScratchBuffer(), host_.Trailer().stubsize, temporary, uninstaller_)) {
    placed = true;
    if (FileVersionOf(path) > FileVersionOf(temporary))
      outcome = ": kept, the one there is newer";
    // The old one is kept aside until the run has succeeded, so a rollback puts it back.
    else if ((!journal_ || journal_->PrepareFile(path, TChangeKind::UninstallerReplaced) == TPrepared::Ready) &&
             MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      outcome = ": copied";
    else
      placed = false, outcome = ": could not be replaced";
  }
  DeleteFileA(temporary.c_str());  // there only when it was not moved
  log_->Line("Uninstaller " + path + outcome);
  if (!placed) throw RegistryError("the uninstaller could not be put in place");
}

// After an update: the old version's files that this one does not carry go; those that cannot
// stay recorded. The old record's folders stay recorded, except those now empty and removed.
void tinstallengine::RetireObsolete(const RegistrationPlan& plan) {
  // Keys of the files this run recorded; a key shared by chance keeps an old file, never loses one.
  std::vector<std::uint32_t> carried;
  for (const std::string& f : record_.files) carried.push_back(PathKey(f));
  std::sort(carried.begin(), carried.end());
  const std::string dest = RemoveTrailingBackslash(destFolder_);
  const std::string menu = RemoveTrailingBackslash(plan.startMenuFolder);
  const TRemovalRoot destRoot = OpenRemovalRoot(dest), menuRoot = OpenRemovalRoot(menu, true);
  for (const std::string& f : previous_.files) {
    if (std::binary_search(carried.begin(), carried.end(), PathKey(f))) continue;
    // Only the installation's own places, its folder and its Start Menu folder, through no link.
    const bool inDest = PathInside(f, dest);
    TRemoveResult removal = TRemoveResult::Failed;
    // With the journal the old file is moved aside instead, so a rollback brings it back.
    if (WellFormedFolderPath(f) && (inDest || PathInside(f, menu)))
      removal = journal_ ? (journal_->RemoveFile(f) ? TRemoveResult::Removed : TRemoveResult::Failed)
                         : RemoveFileNoFollow(f, inDest ? destRoot : menuRoot);
    const bool gone = removal != TRemoveResult::Failed && removal != TRemoveResult::RefusedLink;
    log_->Line("File " + f + (gone ? ": removed, no longer part of the application" : ": kept in the record"));
    if (!gone) record_.files.push_back(f);
  }
  // The first installation's folders stay recorded ahead of this run's, parents first; those below
  // the install folder that emptied go now (a rollback makes them again to move old files back).
  std::vector<std::string> folders = previous_.folders;
  folders.insert(folders.end(), record_.folders.begin(), record_.folders.end());
  for (const std::string& d : DeepestFirst(folders))
    if (PathInside(d, dest) && RemoveFolderNoFollow(d, destRoot) == TRemoveResult::Removed)
      log_->Line("Folder " + d + ": removed, now empty");
  record_.folders.clear();
  std::vector<std::uint32_t> seen;
  for (const std::string& d : folders) {
    const std::uint32_t key = PathKey(d);
    if (std::find(seen.begin(), seen.end(), key) != seen.end() || !DirectoryExists(d)) continue;
    seen.push_back(key);
    record_.folders.push_back(d);
  }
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
  // Each folder once, in the order first met: thousands of files share a few folders, and every
  // look at a missing one costs the system a search of its parent.
  std::vector<std::string> folders;
  for (int i = 0; i < EntryCount(); ++i) {
    const FileEntry& e = Entry(i);
    const std::string folder = EntryFolder(destFolder_, e.relfolder.get(), e.deffolder.get());
    record_.files.push_back(folder + e.name.get());
    if (std::find(folders.rbegin(), folders.rend(), folder) == folders.rend()) folders.push_back(folder);
  }
  record_.folders = MissingFolders(folders);
}

std::vector<char> tinstallengine::PresentEntries() const {
  std::vector<char> present(static_cast<std::size_t>(EntryCount()), 0);
  // Each folder is asked once; entries of one folder mostly follow each other, so the search for
  // it begins with the last one.
  std::vector<std::unique_ptr<TFolderNames>> folders;
  for (int i = 0; i < EntryCount(); ++i) {
    const FileEntry& e = Entry(i);
    const std::string folder = EntryFolder(destFolder_, e.relfolder.get(), e.deffolder.get());
    auto at = std::find_if(folders.rbegin(), folders.rend(), [&folder](const auto& f) { return f->Folder() == folder; });
    if (at == folders.rend()) {
      folders.push_back(std::make_unique<TFolderNames>(folder));
      at = folders.rbegin();
    }
    present[static_cast<std::size_t>(i)] = (*at)->Has(e.name.get()) ? 1 : 0;
  }
  return present;
}

std::vector<std::string> tinstallengine::ExistingTargets() const {
  std::vector<std::string> found;
  const std::vector<char> present = PresentEntries();
  for (int i = 0; i < EntryCount(); ++i)
    if (present[static_cast<std::size_t>(i)]) found.push_back(EntryPath(i));
  return found;
}

void tinstallengine::SyncProgress() { host_.SetProgress(progress_); }

void tinstallengine::SyncFinished() { host_.InstallFinished(); }

}  // namespace vantrel
