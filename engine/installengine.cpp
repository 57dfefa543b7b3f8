#include "engine/installengine.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "engine/extractpath.h"
#include "engine/registration.h"
#include "support/folders.h"
#include "support/paths.h"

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

// Absolute package position of an entry's data, or -1 when it cannot be one.
std::int64_t DataPosition(std::int64_t stubsize, std::int64_t dataoffset) {
  if (dataoffset < 0 || stubsize < 0 || dataoffset > std::numeric_limits<std::int64_t>::max() - stubsize)
    return -1;
  return stubsize + dataoffset;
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
  packageOpen_ = false;
  entries_.clear();
  if (!FileOpenRead(package_, host_.PackagePath())) return false;
  packageSize_ = FileSize64(package_);

  std::uint32_t count = sizeof header_;
  if (archiveStart_ <= 0 || FileReadBlockAt(package_, &header_, count, archiveStart_) < sizeof header_) return false;

  // The directory record ends the archive, right where the license text begins.
  const std::int64_t recordAt = static_cast<std::int64_t>(host_.Trailer().licenseoffset) - 8;
  if (recordAt < archiveStart_ + static_cast<std::int64_t>(kArchiveRecordSize)) return false;
  count = sizeof directory_;
  if (FileReadBlockAt(package_, &directory_, count, recordAt) < sizeof directory_) return false;

  const std::int32_t n = directory_.count;
  if (n > 0) {
    // Entries lie between the archive header and the record; a count beyond that is damage, and
    // reading it would walk off the archive's start.
    const std::int64_t room = (recordAt - archiveStart_ - static_cast<std::int64_t>(kArchiveRecordSize)) /
                              static_cast<std::int64_t>(kArchiveRecordSize);
    if (n > room) return false;
    std::vector<FileEntry> entries(static_cast<std::size_t>(n));
    for (std::int32_t k = 1; k <= n; ++k) {
      FileEntry& entry = entries[static_cast<std::size_t>(n - k)];
      count = sizeof entry;
      const std::int64_t at = recordAt - static_cast<std::int64_t>(k) * static_cast<std::int64_t>(kArchiveRecordSize);
      if (FileReadBlockAt(package_, &entry, count, at) < sizeof entry) return false;
    }
    entries_.swap(entries);
  }

  packageOpen_ = true;
  if (header_.compressed == 1) codec_ = std::make_unique<tsmufflz>();
  readBuffer_ = std::make_unique<std::uint8_t[]>(kBlockBufferSize);
  decodeBuffer_ = std::make_unique<std::uint8_t[]>(kBlockBufferSize);
  return true;
}

bool tinstallengine::ReadyToExtract() const {
  if (!packageOpen_ || !readBuffer_ || !decodeBuffer_) return false;
  // Without key material an enciphered archive would only yield garbage files.
  return header_.enciphered != 1 || cipher_ != nullptr;
}

bool tinstallengine::ExtractFile(int index) {
  if (index < 0 || index >= EntryCount() || !ReadyToExtract()) {
    status_ = kCorrupt;
    return false;
  }
  const FileEntry& entry = entries_[static_cast<std::size_t>(index)];
  const std::string name = entry.name.get();
  const std::string relfolder = entry.relfolder.get();
  // A damaged or hostile package must not place files outside the destination folder.
  if (!SafeEntryFileName(name) || (!destFolder_.empty() && !SafeRelativeFolder(relfolder))) {
    status_ = kCorrupt;
    return false;
  }

  const std::string folder = EntryFolder(destFolder_, relfolder, entry.deffolder.get());
  if (!ForceFolder(folder)) {
    status_ = kNoFolder;
    return false;
  }
  const std::string path = folder + name;
  if (!overwrite_ && RealFileExists(path)) {
    status_ = kExists;
    return false;
  }
  LargeFile out;
  if (!FileCreateWrite(out, path)) {
    status_ = kNoCreate;
    return false;
  }
  const std::int64_t start = DataPosition(host_.Trailer().stubsize, entry.dataoffset);
  if (start < 0 || !FileSeek64(package_, start)) {
    status_ = kNoSeek;
    FileCloseQuiet(out);
    return false;
  }
  if (!ExtractBlocks(entry, out, start)) return false;

  FileCloseQuiet(out);
  // A file just created carries the archive attribute and nothing else; setting that again would
  // cost another open of the file, noticeable with many small files.
  if (entry.attributes != FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesA(path.c_str(), entry.attributes);
  status_ = kExtracted;
  return true;
}

// The block loop of one file; on failure Status is set and the output closed, the part written stays.
// `position` is the package position the file's data starts at; it is followed here rather than
// asked of the system after every block.
bool tinstallengine::ExtractBlocks(const FileEntry& entry, LargeFile& out, std::int64_t position) {
  const std::int64_t stubsize = host_.Trailer().stubsize;
  for (;;) {
    CheckPause();
    std::uint32_t count = sizeof block_;
    if (FileReadBlock(package_, &block_, count) < sizeof block_) return true;  // end of the package
    position += static_cast<std::int64_t>(sizeof block_);
    if (block_.bitlength == 0) return true;

    const std::int64_t stored = RoundBitsToBlockBytes(block_.bitlength, 64);
    // A stored length beyond the buffers can only come from a damaged package.
    if (block_.mark != kBlockMark || stored <= 0 || stored > static_cast<std::int64_t>(kMaxBlockBytes) ||
        (block_.coding == 1 && !codec_)) {
      status_ = kCorrupt;
      FileCloseQuiet(out);
      return false;
    }
    count = static_cast<std::uint32_t>(stored);
    if (FileReadBlock(package_, readBuffer_.get(), count) < stored) {
      status_ = kNoRead;
      FileCloseQuiet(out);
      return false;
    }
    position += stored;
    if (header_.enciphered == 1)
      DecipherChain(*cipher_, readBuffer_.get(), static_cast<std::size_t>(stored), entry.ivLeft, entry.ivRight);

    // The bit length is authoritative: the bytes behind it up to the stored length are padding.
    std::uint32_t length = (block_.bitlength + 7) / 8;
    if (block_.coding == 1) {
      length = block_.bitlength;
      codec_->DecodeBlock(readBuffer_.get(), decodeBuffer_.get(), length);
      std::swap(readBuffer_, decodeBuffer_);
    }
    if (!FileWriteBlock(out, readBuffer_.get(), length)) {
      status_ = kNoWrite;
      FileCloseQuiet(out);
      return false;
    }
    if (block_.last == 1) return true;
    ReportProgress(ExtractionProgress(position, stubsize, packageSize_));
  }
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
      for (int i = 0; i < EntryCount(); ++i) {
        CheckPause();
        if (!ExtractFile(i)) {
          failed_ = true;
          break;
        }
        if (Terminated()) break;
      }
    } catch (...) {
      // Out of memory, or the wizard's progress handler failed: the run cannot be trusted.
      failed_ = true;
    }
  }
  // A stop request: the wizard has closed; nothing more is registered or reported.
  if (Terminated()) return;

  if (!failed_) {
    try {
      Sleep(100);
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
  for (const FileEntry& e : entries_) installed += e.size > 0 ? static_cast<std::uint64_t>(e.size) : 0;
  const RegistrationPlan plan = PlanRegistration(trailer, destFolder_, CurrentSystemFolders(), installed);
  startMenuFolder_ = plan.startMenuFolder;

  CopyUninstaller(package_, readBuffer_.get(), trailer.stubsize, plan.uninstaller, uninstaller_);
  ReportProgress(95);

  RegistryWriter writer(HKEY_LOCAL_MACHINE);
  WriteRegistryValues(plan, writer);

  CreatePlannedShortcuts(plan);

  Sleep(200);
  ReportProgress(100);
  Sleep(40);
}

void tinstallengine::SyncProgress() { host_.SetProgress(progress_); }

void tinstallengine::SyncFinished() { host_.InstallFinished(); }

}  // namespace vantrel
