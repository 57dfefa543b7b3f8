// The package builder and reader as a library: builds stub + archive + license text + trailer from an
// options record, and reads packages back (listing, verifying and extracting their files).
// Portable: the command-line front end and Windows tests both use it. Failures throw PackError.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/trailer.h"

namespace vantrel::pack {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Store: no coding. Fast: the fast LZ search. Best: in the current format the files as solid LZMA
// groups (see BuildOptions::solidGroups) where that saves at least 15% over DEFLATE blocks (always
// when groups are asked for); in the classic format, with solid groups off or where solid coding
// saves too little, per block the smallest of stored, best LZ and (in the current format) DEFLATE
// level 9.
enum class Compression { Store, Fast, Best };
// Current: blocks may be DEFLATE-coded (the archive header carries the feature tag). Classic: only
// stored and LZ-coded blocks, for readers that know nothing else.
enum class ArchiveFormat { Current, Classic };

// Windows file attribute bits kept in the file entry.
constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrSystem = 0x04;
constexpr std::uint8_t kAttrArchive = 0x20;

struct ShortcutSpec {
  std::string target;   // relative to the install folder, e.g. "help.txt" or "docs\\manual.txt"
  std::string caption;
};

struct FileSpec {
  std::string relfolder;  // "" or a folder below the install folder ("docs\\en", "\\docs\\en", "docs/en")
  std::string name;       // file name without any folder
  std::filesystem::path source;                    // read from disk unless `bytes` is set
  std::optional<std::vector<std::uint8_t>> bytes;  // the content, in memory
  std::uint8_t attributes = kAttrArchive;
  std::optional<std::int64_t> mtime;  // seconds since 1970; default: the source's, else the build time
  std::string deffolder;              // default: the options' deffolder base + installsubfolder + relfolder
};

// About 0.1 s of processor time for one derivation with native SHA-256 (codec_bench's
// BM_DerivedCipherContext on the development machine); an attacker pays it for every guess.
constexpr std::uint32_t kDefaultKdfIterations = 400000;

struct BuildOptions {
  std::filesystem::path stub;    // a PE executable: the setup program
  std::filesystem::path output;  // written through a temporary file, never left half-written

  std::string appname;
  std::string version;
  std::string productid;  // a GUID in braces or a dotted name; empty: DerivedProductId(publisher, appname)
  std::string publisher;
  std::string mainexe;
  std::string installsubfolder;  // leading backslash added when missing; '/' taken as '\'
  std::string startmenufolder;   // likewise
  std::string appdatafolder;
  std::vector<ShortcutSpec> shortcuts;  // at most six

  std::optional<std::string> licenseText;  // in memory; or:
  std::filesystem::path licenseFile;       // read from disk when set
  std::string title;                       // archive title; default: appname
  std::string deffolderBase = "C:\\Program Files";

  std::vector<FileSpec> files;
  Compression compression = Compression::Best;
  ArchiveFormat format = ArchiveFormat::Current;
  // Solid LZMA groups of `best` in the current format: unset, from the content size
  // (DefaultSolidGroups); 0, no solid coding (every block on its own); N, at most N groups.
  std::optional<unsigned> solidGroups;
  // The current format's directory as one LZMA stream of its entries (about 40 bytes a file rather
  // than 856); false writes the entries one by one, as the classic format always does.
  bool packDirectory = true;
  std::string password;  // non-empty: every block is enciphered with a key made from the password
  // Iterations of the password's key derivation (PBKDF2-HMAC-SHA256 with a per-package salt, kept in
  // the archive header); 0 keeps the password itself as the key, as builders before the derivation
  // did. A classic archive never derives.
  std::uint32_t kdfIterations = kDefaultKdfIterations;
  bool requireMainExe = true;  // the main program must be one of the files

  // Time stamps: when set, the archive's creation time and the upper bound of every file time
  // (reproducible builds); otherwise the newest file time is the creation time.
  std::optional<std::int64_t> sourceDateEpoch;

  // Called now and then with the bytes of file content done and the total.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct BuildResult {
  std::uint64_t packageSize = 0;
  std::uint64_t contentBytes = 0;  // sum of file sizes
  std::uint64_t storedBytes = 0;   // sum of stored data lengths
  std::int32_t stubsize = 0;
  std::int32_t licenseoffset = 0;
  std::string productid;  // as written, derived when the options had none
  bool productidDerived = false;
  std::uint64_t blocksByCoding[4] = {0, 0, 0, 0};  // stored, LZ, DEFLATE, solid LZMA
  unsigned solidGroups = 0;                         // 0: no solid coding
  bool solidDeclined = false;  // best coded block by block: solid LZMA would have saved too little
  std::uint64_t x86Files = 0;                       // files that went through the x86 filter
  std::vector<std::string> warnings;
};

// Checks the options (throws PackError naming the first problem) and writes the package.
BuildResult BuildPackage(const BuildOptions& options);

// Every regular file below root, sorted by path, with its relative folder and the attributes the host
// keeps (read-only everywhere; hidden and system on Windows).
std::vector<FileSpec> CollectFolder(const std::filesystem::path& root);

// Random access to package bytes: a file, or memory for tests and fuzzing.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t size() const = 0;
  // Reads up to n bytes at pos; returns the number read (short at the end).
  virtual std::size_t read(std::int64_t pos, void* buf, std::size_t n) const = 0;
};
std::unique_ptr<ByteSource> OpenFileSource(const std::filesystem::path& path);  // throws PackError
std::unique_ptr<ByteSource> MemorySource(std::vector<std::uint8_t> bytes);

struct EntryInfo {
  FileEntry record;           // the raw directory record
  std::string relfolder;
  std::string name;
  std::string deffolder;
  std::int64_t recordOffset;  // absolute package offset of the record itself; -1 in a packed directory
  std::int64_t dataStart;     // absolute package offset of the first block header; -1 when outside
  std::optional<std::uint32_t> crc;  // content checksum recorded by this builder, when present
};

struct PackageInfo {
  std::int64_t fileSize = 0;
  std::int64_t trailerOffset = 0;  // fileSize - 5236, or less when a signature follows the trailer
  bool isSigned() const { return trailerOffset + static_cast<std::int64_t>(kTrailerSize) < fileSize; }
  TInstallTrailer trailer;
  ArchiveHeader header;
  std::int64_t archiveStart = 0;  // stubsize
  std::int64_t archiveEnd = 0;    // licenseoffset
  std::int64_t directoryStart = 0;  // where the entries (or their packed stream) begin: the data ends there
  std::string licenseText;        // up to its first zero byte
  std::vector<EntryInfo> entries;
  bool enciphered() const { return header.enciphered == 1; }
};

// Reads trailer, header and directory; throws PackError when they are not a consistent package.
PackageInfo ReadPackage(const ByteSource& source);
PackageInfo ReadPackage(const std::filesystem::path& path);

struct FileResult {
  std::string path;  // relfolder\name as installed
  bool ok = false;
  std::string message;  // "ok" or what is wrong
  std::uint64_t bytes = 0;
  int blocks = 0;
};

// Decodes every block of every file; `sink`, when given, receives each file's bytes in order
// (index into info.entries, data, length). An enciphered package needs its password.
std::vector<FileResult> DecodeFiles(
    const ByteSource& source, const PackageInfo& info, const std::string& password,
    const std::function<void(std::size_t index, const std::uint8_t* data, std::size_t n)>& sink = {});

// Writes every file below dest (folders created); names that could leave dest are refused per file.
std::vector<FileResult> ExtractPackage(const ByteSource& source, const PackageInfo& info,
                                       const std::filesystem::path& dest, const std::string& password);

// The product id of a project that names none: the publisher and application names lower-cased,
// letters and digits kept, every other run of characters one '-', joined by a dot
// ("Tolvara Software", "Pelwick" -> "tolvara-software.pelwick"); stable as long as the names are.
std::string DerivedProductId(const std::string& publisher, const std::string& appname);

// Text checks shared by the builder and the front end.
bool IsForbiddenWindowsName(const std::string& component);  // empty, reserved, bad characters, ...
std::string NormalizeFolder(const std::string& folder);     // "/a/b/" -> "\a\b", "" stays ""

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n);  // start with 0

}  // namespace vantrel::pack
