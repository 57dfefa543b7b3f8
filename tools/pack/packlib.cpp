/*
 * Builds self-extracting packages and reads them back. BuildPackage checks the options and copies
 * the stub into a ".part" file. It then writes the archive header, each file's content as a chain
 * of blocks, the directory, the license and the install trailer, and renames the file into place.
 * Blocks come from BlockWriter (stored, LZ or DEFLATE per 64 KiB) or, for solid packages, from
 * LZMA groups that EncodeGroups codes on worker threads before the header is written. ReadPackage
 * finds the trailer and maps the header and directory; DecodeFiles and ExtractPackage run
 * DecodeEntry over the entries in order, with SolidReadState carrying one group's LZMA stream from
 * entry to entry.
 */
#include "tools/pack/packlib.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <zlib.h>

#include "engine/cipher.h"
#include "engine/crc32.h"
#include "engine/inflater.h"
#include "engine/keyderivation.h"
#include "engine/lzencode.h"
#include "engine/lzmastream.h"
#include "engine/x86filter.h"
#include "engine/pefile.h"
#include "engine/tsmufflz.h"
#include "tools/pack/codepage.h"
#include "tools/pack/solidcoder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantrel::pack {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kUnixToDelphiDays = 25569;  // 1 January 1970 counted from 30 December 1899
// The content size of every full block: files are cut into pieces of this size, and the block
// buffers are sized from it.
constexpr std::size_t kChunk = 65536;

// ---- files -------------------------------------------------------------------------------------

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// On Windows the path goes to _wfopen as UTF-16, so names outside the ANSI code page open; the
// mode is widened byte by byte, which is enough for ASCII modes. An empty pointer means failure,
// and each caller checks for it.
FilePtr OpenFile(const fs::path& p, const char* mode) {
#ifdef _WIN32
  std::wstring wmode(mode, mode + std::strlen(mode));
  return FilePtr(_wfopen(p.wstring().c_str(), wmode.c_str()));
#else
  return FilePtr(std::fopen(p.c_str(), mode));
#endif
}

// A 64-bit seek on both platforms, so offsets past 2 GiB in a source file can be reached; returns
// false when the seek fails.
bool Seek64(std::FILE* f, std::int64_t pos) {
#ifdef _WIN32
  return _fseeki64(f, pos, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
#endif
}

// Seconds since the Unix epoch, the unit CheckFiles stores and DelphiTime converts; nullopt when
// the file cannot be stat'ed.
std::optional<std::int64_t> FileMTime(const fs::path& p) {
#ifdef _WIN32
  struct _stat64 st;
  if (_wstat64(p.wstring().c_str(), &st) != 0) return std::nullopt;
#else
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
#endif
  return static_cast<std::int64_t>(st.st_mtime);
}

std::string Show(const fs::path& p) { return p.u8string(); }

class FileSource : public ByteSource {
 public:
  FileSource(FilePtr f, std::int64_t size) : f_(std::move(f)), size_(size) {}
  std::int64_t size() const override { return size_; }
  // Each read seeks first, so its result does not depend on earlier calls; a position outside [0,
  // size) yields 0 bytes, and a read near the end returns what fread got.
  std::size_t read(std::int64_t pos, void* buf, std::size_t n) const override {
    if (pos < 0 || pos >= size_ || !Seek64(f_.get(), pos)) return 0;
    return std::fread(buf, 1, n, f_.get());
  }

 private:
  FilePtr f_;
  std::int64_t size_;
};

class BytesSource : public ByteSource {
 public:
  explicit BytesSource(std::vector<std::uint8_t> b) : b_(std::move(b)) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(b_.size()); }
  std::size_t read(std::int64_t pos, void* buf, std::size_t n) const override {
    if (pos < 0 || pos >= size()) return 0;
    // Only the bytes left from pos are copied, so a read of 100 bytes at 10 bytes before the end
    // returns 10.
    const std::size_t avail = b_.size() - static_cast<std::size_t>(pos);
    const std::size_t k = std::min(n, avail);
    std::memcpy(buf, b_.data() + pos, k);
    return k;
  }

 private:
  std::vector<std::uint8_t> b_;
};

// Writes sequentially and counts; every failure becomes a PackError.
class Writer {
 public:
  // Opens the file on construction and throws when it cannot be created, so every Writer holds an
  // open file until close.
  Writer(const fs::path& path) : path_(path), f_(OpenFile(path, "wb")) {
    if (!f_) throw PackError("cannot create " + Show(path));
  }
  // pos_ grows by exactly what was written, so it is the file offset of the next byte;
  // BuildPackage takes stubsize, data offsets and the license offset from it.
  void put(const void* data, std::size_t n) {
    if (n > 0 && std::fwrite(data, 1, n, f_.get()) != n) throw PackError("cannot write " + Show(path_));
    pos_ += static_cast<std::int64_t>(n);
  }
  std::int64_t pos() const { return pos_; }
  void close() {
    // Released first so the FilePtr does not close the file a second time; a failing fclose
    // reports data that could not be flushed as a PackError.
    std::FILE* f = f_.release();
    if (std::fclose(f) != 0) throw PackError("cannot write " + Show(path_));
  }

 private:
  fs::path path_;
  FilePtr f_;
  std::int64_t pos_ = 0;
};

// Removes a half-written output unless the build went through.
class TempFileGuard {
 public:
  explicit TempFileGuard(fs::path p) : p_(std::move(p)) {}
  // Removal errors are ignored: the destructor may run while another PackError unwinds, and a file
  // that is already gone is no problem.
  ~TempFileGuard() {
    if (!keep_) {
      std::error_code ec;
      fs::remove(p_, ec);
    }
  }
  // BuildPackage calls this only after the rename succeeds; any earlier exit removes the .part
  // file.
  void keep() { keep_ = true; }

 private:
  fs::path p_;
  bool keep_ = false;
};

// ---- text --------------------------------------------------------------------------------------

std::string Lower(std::string s) {
  // Folds only ASCII letters; bytes at 0x80 and above stay as they are, unlike with FoldCase1252.
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Empty parts are dropped, so "\a\\b\" gives {"a", "b"} and "" gives no parts.
std::vector<std::string> SplitBackslash(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string InstalledPath(const std::string& relfolder, const std::string& name) {
  // relfolder is normalised with a leading backslash, which substr(1) drops: "\docs" and "a.txt"
  // give "docs\a.txt"; an empty folder gives the name alone.
  return relfolder.empty() ? name : relfolder.substr(1) + "\\" + name;
}

// The text in the package's code page; refused when that cannot hold it.
std::string Ansi(const std::string& text, const std::string& what) {
  std::string offending;
  // offending is filled by Utf8ToCp1252 with the part it could not convert, and the message quotes
  // it together with the field name what.
  std::optional<std::string> converted = Utf8ToCp1252(text, &offending);
  if (!converted) {
    throw PackError(what + " \"" + text + "\" has " + offending +
                    ", which the package's code page (Windows-1252) cannot hold");
  }
  return *converted;
}

template <std::size_t N>
void SetField(ShortString<N>& field, const std::string& text, const std::string& what) {
  // Converted first, so set checks the Windows-1252 length; the message gives N - 1 as the limit.
  const std::string ansi = Ansi(text, what);
  if (!field.set(ansi)) {
    throw PackError(what + " is " + std::to_string(ansi.size()) + " characters long; at most " +
                    std::to_string(N - 1) + " fit");
  }
}

// A license in UTF-8 (a byte order mark dropped) is converted like every other text; one that is not
// UTF-8 is taken as written in the package's code page already.
std::string AnsiLicense(const std::string& text) {
  const std::string bom = "\xEF\xBB\xBF";
  // A leading UTF-8 byte order mark is removed before conversion.
  const std::string body = text.compare(0, bom.size(), bom) == 0 ? text.substr(bom.size()) : text;
  std::string offending;
  if (Utf8ToCp1252(body, &offending)) return *Utf8ToCp1252(body);
  if (offending.front() == '"') {
    throw PackError("license text has " + offending + ", which the package's code page (Windows-1252) cannot hold");
  }
  return text;
}

double DelphiTime(std::int64_t unixSeconds) {
  // Days since 30 December 1899, with the time of day as a fraction: 0 gives 25569.0 and 43200
  // gives 25569.5.
  return static_cast<double>(unixSeconds) / 86400.0 + static_cast<double>(kUnixToDelphiDays);
}

// License texts are shown in a Windows text box: lone line feeds become CR LF.
std::string ToCrLf(const std::string& text) {
  std::string out;
  // Reserves room for one added CR per 32 bytes; more line feeds just grow the string.
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line feed that already follows a CR is left alone, so "a\nb\r\nc" becomes "a\r\nb\r\nc"
    // and converting twice changes nothing.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// 64-bit FNV-1a: the default argument is its offset basis and the multiplier its prime.
std::uint64_t Fnv1a(const std::string& s, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The splitmix64 step: an added constant and two xor-shift multiplies spread every input bit over
// the output.
std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A fresh random salt per package; with a fixed build time (reproducible builds) one made from the
// application's names and that time instead, still different for every release.
TKeyDerivation NewKeyDerivation(const BuildOptions& o) {
  TKeyDerivation kdf;
  kdf.iterations = o.kdfIterations;
  std::uint64_t words[2];
  if (o.sourceDateEpoch) {
    // The three names are joined with line feeds, so different splits such as "ab"+"c" and
    // "a"+"bc" hash differently; the build time is mixed in, so a new build time gives a new salt.
    const std::uint64_t seed = Fnv1a(o.appname + '\n' + o.version + '\n' + o.mainexe) ^
                               static_cast<std::uint64_t>(*o.sourceDateEpoch);
    words[0] = SplitMix(seed);
    // The second word is derived from the first and the seed, so the two halves of the salt
    // differ.
    words[1] = SplitMix(words[0] ^ seed);
  } else {
    std::random_device random;
    // Each 64-bit word combines two draws, one shifted into the upper half.
    for (std::uint64_t& w : words) w = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  }
  // Copies the two words' 16 bytes into the salt.
  std::memcpy(kdf.salt, words, sizeof words);
  return kdf;
}

// ---- validation --------------------------------------------------------------------------------

struct Item {
  std::string relfolder;  // normalised: "" or "\a\b"
  std::string name;
  std::string deffolder;
  // Content length in bytes, taken from the in-memory bytes or from the source file's size.
  std::uint64_t size = 0;
  // Unix seconds; CheckFiles chooses this value and clamps it.
  std::int64_t mtime = 0;
  // Points into BuildOptions::files, so the items must not outlive the options.
  const FileSpec* spec = nullptr;
};

void CheckStub(const fs::path& stub) {
  // Only the first 64 bytes and the signature are examined; the rest of the stub is copied later
  // without checks.
  FilePtr f = OpenFile(stub, "rb");
  if (!f) throw PackError("stub " + Show(stub) + " cannot be read");
  std::array<std::uint8_t, 64> dos{};
  if (std::fread(dos.data(), 1, dos.size(), f.get()) != dos.size() || dos[0] != 'M' || dos[1] != 'Z') {
    throw PackError("stub " + Show(stub) + " is not a PE executable (no MZ header)");
  }
  // The little-endian 32-bit offset of the PE header, stored at 0x3C of the DOS header.
  const std::uint32_t peOffset = dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 | static_cast<std::uint32_t>(dos[0x3F]) << 24;
  std::array<std::uint8_t, 4> sig{};
  // A seek past the end succeeds but the read then fails, so an offset beyond the file is refused
  // as well.
  if (!Seek64(f.get(), peOffset) || std::fread(sig.data(), 1, 4, f.get()) != 4 ||
      std::memcmp(sig.data(), "PE\0\0", 4) != 0) {
    throw PackError("stub " + Show(stub) + " is not a PE executable (no PE signature)");
  }
}

std::string CheckedFolder(const std::string& raw, const std::string& what) {
  // The normalised folder is checked part by part and returned; the raw text is kept for messages.
  const std::string folder = NormalizeFolder(raw);
  for (const auto& part : SplitBackslash(folder)) {
    if (IsForbiddenWindowsName(part)) throw PackError(what + " \"" + raw + "\" has a name Windows does not allow: \"" + part + "\"");
  }
  return folder;
}

std::vector<Item> CheckFiles(const BuildOptions& o, const std::string& installsub, std::vector<std::string>& warnings) {
  std::vector<Item> items;
  std::map<std::string, std::string> seen;  // lower-case installed path -> as given
  for (const FileSpec& f : o.files) {
    Item it;
    it.spec = &f;
    it.relfolder = CheckedFolder(f.relfolder, "folder of " + f.name);
    it.name = f.name;
    // The installed path, such as "docs\a.txt", that every message about this file shows.
    const std::string shown = InstalledPath(it.relfolder, f.name);
    if (IsForbiddenWindowsName(f.name)) throw PackError("file name \"" + shown + "\" is not allowed on Windows");
    // Lengths count the characters as stored, in the package's code page.
    if (Ansi(f.name, "file name").size() > 255) throw PackError("file name \"" + shown + "\" is longer than 255 characters");
    if (Ansi(it.relfolder, "folder").size() > 255)
      throw PackError("folder of \"" + shown + "\" is longer than 255 characters");
    // A file without its own default folder goes to the base, the install subfolder and its own
    // folder: "\Tool" and "\docs" give deffolderBase + "\Tool\docs".
    it.deffolder = f.deffolder.empty() ? o.deffolderBase + installsub + it.relfolder : f.deffolder;
    if (Ansi(it.deffolder, "default folder").size() > 255)
      throw PackError("default folder of \"" + shown + "\" is longer than 255 characters");
    // Compared as Windows compares names: in the package's code page, letters folded.
    auto [pos, fresh] = seen.emplace(FoldCase1252(Ansi(shown, "file")), shown);
    if (!fresh) throw PackError("\"" + shown + "\" and \"" + pos->second + "\" are the same file on Windows");
    // Content given in memory has no source file to check or stat.
    if (f.bytes) {
      it.size = f.bytes->size();
    } else {
      std::error_code ec;
      if (f.source.empty() || !fs::is_regular_file(f.source, ec)) {
        throw PackError("source file " + Show(f.source) + " for \"" + shown + "\" does not exist");
      }
      // file_size, like is_regular_file above, reports errors through ec instead of throwing.
      it.size = fs::file_size(f.source, ec);
      if (ec) throw PackError("cannot read source file " + Show(f.source));
    }
    // A time given in the spec comes first, then the source file's time, then the build time, and
    // 0 when there is none.
    std::optional<std::int64_t> t = f.mtime;
    if (!t && !f.bytes) t = FileMTime(f.source);
    it.mtime = t ? *t : (o.sourceDateEpoch ? *o.sourceDateEpoch : 0);
    // A fixed build time is also an upper bound: a file changed after it gets the build time
    // itself, so later edits to timestamps do not change the package.
    if (o.sourceDateEpoch && it.mtime > *o.sourceDateEpoch) it.mtime = *o.sourceDateEpoch;
    items.push_back(std::move(it));
  }
  return items;
}

// The target as installed ("docs\a.txt"), or an error when it leaves the package.
std::string CheckedTarget(const std::string& raw, const std::map<std::string, bool>& packaged, const char* what) {
  std::string t = raw;
  // Forward slashes are accepted and turned into backslashes before any check.
  std::replace(t.begin(), t.end(), '/', '\\');
  if (t.empty()) throw PackError(std::string(what) + " is empty");
  // A leading backslash or any colon, as in a drive like C:, would point outside the install
  // folder.
  if (t[0] == '\\' || t.find(':') != std::string::npos) {
    throw PackError(std::string(what) + " \"" + raw + "\" is outside the package (it must be relative to the install folder)");
  }
  for (const auto& part : SplitBackslash(t)) {
    if (part == "..") throw PackError(std::string(what) + " \"" + raw + "\" is outside the package");
  }
  // Rejoined without empty parts, so "docs//a.txt" and "docs\a.txt\" both give "docs\a.txt", the
  // form stored in the trailer.
  const auto parts = SplitBackslash(t);
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : "\\") + p;
  // Compared against lower-cased paths of packaged files and folders, so the target's ASCII case
  // need not match.
  if (packaged.find(Lower(joined)) == packaged.end()) {
    throw PackError(std::string(what) + " \"" + raw + "\" is not in the package (no such file or folder in it)");
  }
  return joined;
}

bool IsBracedGuid(const std::string& id) {
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // Exactly 38 characters: two braces, 32 hex digits and four hyphens.
  if (id.size() != sizeof kShape - 1) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Each X position takes a hexadecimal digit of either case; every other position must hold its
    // own character.
    if (kShape[i] == 'X' ? !std::isxdigit(static_cast<unsigned char>(id[i])) : id[i] != kShape[i]) return false;
  }
  return true;
}

TInstallTrailer MakeTrailer(const BuildOptions& o, const std::vector<Item>& items, std::string& installsub,
                            std::string& startmenu) {
  TInstallTrailer t = MakeEmptyTrailer();
  if (o.appname.empty()) throw PackError("appname is empty");
  if (o.mainexe.empty()) throw PackError("mainexe is empty");
  SetField(t.appname, o.appname, "appname");
  SetField(t.version, o.version, "version");
  // Without an id, one is derived from publisher and appname, so the same names always give the
  // same id.
  const std::string id = o.productid.empty() ? DerivedProductId(o.publisher, o.appname) : o.productid;
  if (!ValidProductId(id)) {
    throw PackError("id \"" + id + "\" is not a GUID in braces or a dotted name (letters, digits, '.', '-', '_'; "
                    "at most 127 characters)");
  }
  // ValidProductId lets braces through; here they are accepted only in the exact GUID shape.
  if (id.find_first_of("{}") != std::string::npos && !IsBracedGuid(id)) {
    throw PackError("id \"" + id + "\" has braces but is not a GUID like {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  }
  // ManifestIdentifier and InstallerManifest read the publisher only when this tag is present.
  std::memcpy(t.producttag, kProductTag, sizeof kProductTag);
  SetField(t.productid, id, "id");
  SetField(t.publisher, o.publisher, "publisher");
  std::string mainexe = o.mainexe;
  std::replace(mainexe.begin(), mainexe.end(), '/', '\\');
  SetField(t.mainexe, mainexe, "mainexe");
  // installsub and startmenu are out-parameters, returned normalised for BuildPackage.
  installsub = CheckedFolder(o.installsubfolder, "installsubfolder");
  startmenu = CheckedFolder(o.startmenufolder, "startmenufolder");
  // Uninstalling removes both folders whole: empty would mean Program Files or the Programs menu.
  if (installsub.empty()) throw PackError("installsubfolder is empty; the uninstaller would remove the whole base folder");
  if (startmenu.empty()) throw PackError("startmenufolder is empty; the uninstaller would remove the whole Programs menu");
  SetField(t.installsubfolder, installsub, "installsubfolder");
  SetField(t.startmenufolder, startmenu, "startmenufolder");
  SetField(t.appdatafolder, o.appdatafolder, "appdatafolder");
  if (o.shortcuts.size() > static_cast<std::size_t>(kMaxShortcuts)) {
    throw PackError(std::to_string(o.shortcuts.size()) + " shortcuts given; at most 6 fit");
  }
  std::map<std::string, bool> packaged;  // lower-case installed paths of files and of their folders
  for (const Item& it : items) {
    // true marks a file and false a folder; CheckedTarget only asks whether a path is present, so
    // a shortcut may point at either.
    packaged[Lower(InstalledPath(it.relfolder, it.name))] = true;
    std::string folder;
    for (const auto& part : SplitBackslash(it.relfolder)) {
      folder += (folder.empty() ? "" : "\\") + part;
      // Every folder prefix is added: "\a\b" adds "a" and "a\b".
      packaged[Lower(folder)] = false;
    }
  }
  for (std::size_t i = 0; i < o.shortcuts.size(); ++i) {
    const std::string n = "shortcut " + std::to_string(i + 1);
    // The trailer stores the target in the joined form CheckedTarget returns, not as given.
    const std::string target = CheckedTarget(o.shortcuts[i].target, packaged, (n + " target").c_str());
    if (o.shortcuts[i].caption.empty()) throw PackError(n + " has an empty caption");
    SetField(t.shortcuttargets[i], target, n + " target");
    SetField(t.shortcutcaptions[i], o.shortcuts[i].caption, n + " caption");
  }
  // Checked only on request, after the shortcuts, against the same map.
  if (o.requireMainExe) CheckedTarget(mainexe, packaged, "mainexe");
  return t;
}

std::string ReadWholeFile(const fs::path& p, const std::string& what) {
  FilePtr f = OpenFile(p, "rb");
  if (!f) throw PackError(what + " " + Show(p) + " cannot be read");
  std::string text;
  char buf[8192];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, got);
  // fread returns 0 both at the end and on an error; ferror tells the two apart.
  if (std::ferror(f.get())) throw PackError(what + " " + Show(p) + " cannot be read");
  return text;
}

// ---- blocks ------------------------------------------------------------------------------------

// Reads one file's content in pieces of up to 64 KiB, from disk or memory.
class ContentReader {
 public:
  explicit ContentReader(const Item& it) : it_(it) {
    if (!it.spec->bytes) {
      // Source files are opened here, when packing starts, not during CheckFiles.
      f_ = OpenFile(it.spec->source, "rb");
      if (!f_) throw PackError("cannot read source file " + Show(it.spec->source));
    }
  }
  // Callers read the file in order and in total exactly the size CheckFiles took; done_ is the
  // offset into the in-memory bytes.
  void read(std::uint8_t* buf, std::size_t n) {
    if (n == 0) return;  // an empty vector may have no storage at all
    if (it_.spec->bytes) {
      std::memcpy(buf, it_.spec->bytes->data() + done_, n);
    } else if (std::fread(buf, 1, n, f_.get()) != n) {
      throw PackError("source file " + Show(it_.spec->source) + " changed or could not be read while packing");
    }
    done_ += n;
  }

 private:
  const Item& it_;
  FilePtr f_;
  std::size_t done_ = 0;
};

// Raw DEFLATE (no zlib wrapper) of one block at a time, each block on its own.
class BlockDeflater {
 public:
  // The output buffer holds zlib's bound for one full block plus 64 bytes, so a single Z_FINISH
  // call always completes the stream; negative MAX_WBITS gives raw DEFLATE with no header or
  // checksum.
  BlockDeflater() : out_(deflateBound(nullptr, kChunk) + 64) {
    // Level 9 with the largest window and hash memory: the smallest output zlib gives.
    if (deflateInit2(&z_, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw PackError("zlib cannot set up its encoder (out of memory?)");
    }
  }
  ~BlockDeflater() { deflateEnd(&z_); }
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Codes n bytes; returns the stream's length in bytes (data() holds it).
  std::size_t Encode(const std::uint8_t* in, std::uint32_t n) {
    // Reset before every block, so each block decodes without the blocks before it.
    if (deflateReset(&z_) != Z_OK) throw PackError("zlib encoder failed");
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = n;
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(out_.size());
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) throw PackError("zlib encoder failed");
    // avail_out is what was left unused, so the difference is the stream length.
    return out_.size() - z_.avail_out;
  }
  const std::uint8_t* data() const { return out_.data(); }

 private:
  z_stream z_{};
  std::vector<std::uint8_t> out_;
};

class BlockWriter {
 public:
  // No LZ encoder is made for Store, and DEFLATE only for Best in the current format, so write
  // tries only the codings the options allow.
  BlockWriter(Compression c, ArchiveFormat format, const TCipherContext* cipher)
      : cipher_(cipher),
        enc_(c == Compression::Store ? nullptr
                                     : std::make_unique<LzEncoder>(c == Compression::Fast ? LzLevel::Fast : LzLevel::Best)),
        deflater_(c == Compression::Best && format == ArchiveFormat::Current ? std::make_unique<BlockDeflater>() : nullptr),
        payload_(kChunk + 8) {}

  bool deflates() const { return deflater_ != nullptr; }

  // Writes one block of n content bytes; returns its stored length. The block is stored, LZ-coded
  // or DEFLATE-coded, whichever is smallest; a tie keeps the simpler coding.
  std::uint32_t write(Writer& w, const std::uint8_t* in, std::uint32_t n, bool last, std::uint32_t ivL, std::uint32_t ivR,
                      BuildResult& result) {
    BlockHeader h{};
    h.mark = kBlockMark;
    h.last = last ? 1 : 0;
    // A stored block keeps its exact bit length, so the padding up to the next 8-byte unit is never
    // taken for content.
    h.coding = kCodingStored;
    h.bitlength = n * 8;
    // The payload is a whole number of 8-byte units: 10 content bytes are stored as 16, with bit
    // length 80.
    std::uint32_t len = (n + 7) / 8 * 8;
    std::uint32_t copy = n;  // bytes of `chosen`; the rest up to len is zero
    const std::uint8_t* chosen = in;
    if (enc_ && n > 0) {
      const std::uint32_t bits = enc_->Encode(in, n);
      // LZ is taken only when its bit count fits a block and its padded size is strictly smaller
      // than the stored size.
      if (bits <= tsmufflz::kMaxBits && enc_->size() < len) {
        h.coding = kCodingLz;
        h.bitlength = bits;
        len = enc_->size();
        copy = len;  // already padded with zero bits
        chosen = enc_->data();
      }
    }
    if (deflater_ && n > 0) {
      const std::size_t bytes = deflater_->Encode(in, n);
      const auto padded = static_cast<std::uint32_t>((bytes + 7) / 8 * 8);
      // DEFLATE must beat the current choice strictly. With 100 bytes (104 stored), LZ in 96 bytes
      // and DEFLATE in 90 bytes (96 padded), LZ is kept.
      if (bytes <= kChunk && padded < len) {
        // The bit length covers the stream's bytes exactly: whatever follows it is padding.
        h.coding = kCodingDeflate;
        h.bitlength = static_cast<std::uint32_t>(bytes * 8);
        len = padded;
        copy = static_cast<std::uint32_t>(bytes);
        chosen = deflater_->data();
      }
    }
    if (copy > 0) std::memcpy(payload_.data(), chosen, copy);
    // The bytes after the chosen coding up to len are zeroed, so leftovers of an earlier block
    // never reach the file.
    std::memset(payload_.data() + copy, 0, len - copy);
    // Enciphered as a whole in 8-byte units; since ivL and ivR are passed by value, each block
    // starts again from the file's IV, as DecodeEntry expects.
    if (cipher_) EncipherChain(*cipher_, payload_.data(), len, ivL, ivR);
    w.put(&h, sizeof h);
    w.put(payload_.data(), len);
    // Counted by coding for the BuildResult.
    ++result.blocksByCoding[h.coding];
    // The payload length without the header, which callers add to the entry's stored size.
    return len;
  }

 private:
  const TCipherContext* cipher_;
  std::unique_ptr<LzEncoder> enc_;
  std::unique_ptr<BlockDeflater> deflater_;
  std::vector<std::uint8_t> payload_;
};

// ---- solid groups --------------------------------------------------------------------------------

class ItemSource : public SolidSource {
 public:
  ItemSource(const std::vector<Item>& items, std::size_t first) : items_(items), first_(first) {}
  // Begin replaces the reader, closing the previous file; file is counted from the group's first
  // item.
  void Begin(std::size_t file) override { reader_ = std::make_unique<ContentReader>(items_[first_ + file]); }
  void Read(std::uint8_t* buffer, std::uint32_t n) override { reader_->read(buffer, n); }

 private:
  const std::vector<Item>& items_;
  std::size_t first_;
  std::unique_ptr<ContentReader> reader_;
};

struct SolidPlan {
  std::vector<std::size_t> firsts;  // first item of each group
  std::vector<SolidCode> codes;
  std::size_t GroupOf(std::size_t item) const {
    // The group whose first item is the last one not above item: with firsts {0, 4, 9}, item 5
    // lies in group 1. firsts must be sorted and start at 0.
    return static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), item) - firsts.begin()) - 1;
  }
};

// Codes every group, several at once on machines with the cores and the memory for it: the
// encoder needs about eleven times its dictionary.
SolidPlan EncodeGroups(const std::vector<Item>& items, unsigned requested,
                       const std::function<void(std::uint64_t, std::uint64_t)>& progress, std::uint64_t total) {
  SolidPlan plan;
  std::vector<std::uint64_t> sizes;
  std::vector<std::string> kinds;
  for (const Item& it : items) {
    sizes.push_back(it.size);
    kinds.push_back(KindOfFile(it.name));
  }
  // A requested count of 0 lets DefaultSolidGroups choose one from the total content size.
  plan.firsts = PlanSolidGroups(sizes, requested == 0 ? DefaultSolidGroups(total) : requested, kinds);
  const std::size_t groups = plan.firsts.size();
  plan.codes.resize(groups);
  std::uint64_t largest = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t end = g + 1 < groups ? plan.firsts[g + 1] : items.size();
    std::uint64_t content = 0;
    for (std::size_t i = plan.firsts[g]; i < end; ++i) content += sizes[i];
    // Each group's dictionary is capped at kMaxSolidDictionary, and the largest capped group sizes
    // the memory estimate.
    largest = std::max(largest, std::min<std::uint64_t>(content, kMaxSolidDictionary));
  }
  // The memory all encoders may use together: 1 GiB in a 32-bit process, 6 GiB otherwise.
  const std::uint64_t budget = sizeof(void*) == 4 ? (std::uint64_t{1} << 30) : (std::uint64_t{6} << 30);
  // Twelve times the dictionary plus 16 MiB per encoder: a 64 MiB dictionary needs 784 MiB, so 6
  // GiB allows 7 encoders.
  const std::uint64_t perEncoder = largest * 12 + (std::uint64_t{16} << 20);
  std::size_t threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  // The least of the cores (1 when unknown), the groups, and the encoders the budget allows (at
  // least 1).
  threads = std::min<std::size_t>({threads, groups, static_cast<std::size_t>(std::max<std::uint64_t>(1, budget / perEncoder))});

  // Bytes coded so far per group, written by its worker and summed by this thread, so both sides
  // touch them as atomics.
  std::vector<std::atomic<std::uint64_t>> done(groups);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> running{threads};
  std::mutex failure;
  std::exception_ptr failed;
  const auto work = [&] {
    // next++ hands each group to exactly one thread, so each plan.codes element is written by one
    // worker only.
    for (std::size_t g; (g = next++) < groups;) {
      try {
        const std::size_t first = plan.firsts[g];
        const std::size_t end = g + 1 < groups ? plan.firsts[g + 1] : items.size();
        ItemSource source(items, first);
        plan.codes[g] = EncodeSolidGroup(std::vector<std::uint64_t>(sizes.begin() + first, sizes.begin() + end), source,
                                         [&done, g](std::uint64_t n) { done[g] = n; });
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure);
        if (!failed) failed = std::current_exception();
        next = groups;
      }
    }
    // The reporting loop below ends when the last worker leaves.
    --running;
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  // This thread only reports, so the progress call never runs on two threads.
  while (running > 0) {
    if (progress) {
      std::uint64_t sum = 0;
      for (auto& d : done) sum += d;
      progress(sum, total);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Joining makes the workers' writes to plan.codes visible before the plan is returned.
  for (auto& t : pool) t.join();
  // The final full report is given only on success.
  if (progress && !failed) progress(total, total);
  if (failed) std::rethrow_exception(failed);
  return plan;
}

// The entries as one LZMA stream, then its record; the directory record follows.
void WritePackedDirectory(Writer& w, const std::vector<FileEntry>& entries) {
  // The entries are packed as their raw in-memory bytes; the CRC covers those unpacked bytes, so
  // ReadPackedEntries can check its result.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(entries.data());
  const std::size_t size = entries.size() * sizeof(FileEntry);
  // The same bound ReadPackedEntries enforces when reading.
  if (size > kMaxPackedDirectoryBytes) throw PackError("too many files for one package");
  const LzmaBuffer packed = EncodeLzmaBuffer(bytes, size);
  PackedDirectoryRecord record{};
  std::memcpy(record.magic, kPackedDirectoryMagic, sizeof record.magic);
  record.packedsize = static_cast<std::uint32_t>(packed.stream.size());
  record.crc = Crc32(0, bytes, size);
  std::memcpy(record.props, packed.props, sizeof record.props);
  w.put(packed.stream.data(), packed.stream.size());
  w.put(&record, sizeof record);
}

void WriteSolidBlocks(Writer& w, const SolidCode& code, std::size_t file, const TCipherContext* cipher,
                      std::uint32_t ivL, std::uint32_t ivR, std::vector<std::uint8_t>& payload, std::int64_t& stored,
                      BuildResult& result) {
  const std::vector<SolidSlice>& slices = code.blocks[file];
  // An empty file still gets one block: a header with bit length 0, marked last, with no payload.
  if (slices.empty()) {
    // An empty file: the end mark alone.
    BlockHeader h{};
    h.mark = kBlockMark;
    h.last = 1;
    w.put(&h, sizeof h);
    ++result.blocksByCoding[kCodingStored];
    return;
  }
  for (std::size_t b = 0; b < slices.size(); ++b) {
    const SolidSlice& slice = slices[b];
    BlockHeader h{};
    h.mark = kBlockMark;
    h.coding = slice.stored ? kCodingStored : kCodingSolidLzma;
    h.bitlength = slice.length * 8;
    h.last = b + 1 == slices.size() ? 1 : 0;
    // Padded with zeros to 8-byte units like every block; the bit length keeps the exact byte
    // count.
    const std::uint32_t len = (slice.length + 7) / 8 * 8;
    // A slice copies either raw content, when stored, or a span of the group's LZMA stream.
    const std::vector<std::uint8_t>& from = slice.stored ? code.raw : code.stream;
    if (slice.length > 0) std::memcpy(payload.data(), from.data() + slice.offset, slice.length);
    std::memset(payload.data() + slice.length, 0, len - slice.length);
    if (cipher && len > 0) EncipherChain(*cipher, payload.data(), len, ivL, ivR);
    w.put(&h, sizeof h);
    w.put(payload.data(), len);
    // stored counts payloads only, not headers, just as BlockWriter::write does.
    stored += len;
    ++result.blocksByCoding[h.coding];
  }
}

void CheckPackageSize(std::int64_t pos) {
  // stubsize and licenseoffset are written as 32-bit signed values, so every offset up to the
  // trailer must stay below 2 GiB.
  if (pos > std::numeric_limits<std::int32_t>::max()) {
    throw PackError("package too large: the archive must end below 2 GiB");
  }
}

// ---- reading -----------------------------------------------------------------------------------

void ReadExact(const ByteSource& s, std::int64_t pos, void* buf, std::size_t n, const char* what) {
  // A short read is an error even when it stops at the end of the source.
  if (s.read(pos, buf, n) != n) throw PackError(std::string("cannot read ") + what + " at offset " + std::to_string(pos));
}

bool SafeComponent(const std::string& c) { return !IsForbiddenWindowsName(c); }

}  // namespace

// ---- public helpers ----------------------------------------------------------------------------

std::string DerivedProductId(const std::string& publisher, const std::string& appname) {
  // Lower-case ASCII letters and digits; each run of other bytes between words becomes one hyphen,
  // with none at the start or end: "Photo Viewer 2" gives "photo-viewer-2".
  auto slug = [](const std::string& text) {
    std::string out;
    bool gap = false;
    for (const char raw : text) {
      const unsigned char c = static_cast<unsigned char>(raw);
      if (std::isalnum(c) && c < 0x80) {
        if (gap && !out.empty()) out += '-';
        out += static_cast<char>(std::tolower(c));
        gap = false;
      } else {
        gap = true;
      }
    }
    return out;
  };
  std::string id = slug(publisher);
  const std::string app = slug(appname);
  // Publisher and application are joined with a dot, and either may be missing: "Blue Sky" and
  // "Viewer" give "blue-sky.viewer", and an empty publisher gives "viewer".
  if (!app.empty()) id += (id.empty() ? "" : ".") + app;
  if (id.empty()) {
    // Names without a single ASCII letter or digit: their bytes, so the id still follows them.
    static const char kHex[] = "0123456789abcdef";
    id = "app-";
    // Every byte of publisher, a dot and appname becomes two lower-case hex digits after "app-".
    for (const char c : publisher + "." + appname) {
      id += kHex[static_cast<unsigned char>(c) >> 4];
      id += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  // Cut to 127 characters, the limit named in MakeTrailer's message for ValidProductId.
  return id.substr(0, 127);
}

bool IsForbiddenWindowsName(const std::string& c) {
  // Empty names and the "." and ".." entries are refused outright.
  if (c.empty() || c == "." || c == "..") return true;
  for (unsigned char ch : c) {
    // Control characters and the characters Windows reserves in names.
    if (ch < 0x20 || std::strchr("<>:\"/\\|?*", ch) != nullptr) return true;
  }
  // Windows drops a trailing space or dot, so such a name would not come out as written.
  if (c.back() == ' ' || c.back() == '.') return true;
  // Device names are refused with any extension and trailing spaces: "Con .txt" and "nul.tar.gz"
  // both reduce to a reserved base.
  std::string base = Lower(c.substr(0, c.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* reserved[] = {"con", "prn", "aux", "nul"};
  for (const char* r : reserved) {
    if (base == r) return true;
  }
  // COM1 to COM9 and LPT1 to LPT9; COM0 and COM10 pass.
  if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
      base[3] <= '9') {
    return true;
  }
  return false;
}

std::string NormalizeFolder(const std::string& folder) {
  std::string s = folder;
  std::replace(s.begin(), s.end(), '/', '\\');
  std::string out;
  // Every part gets a leading backslash, so "a//b/" gives "\a\b", and "" or "/" gives "".
  for (const auto& part : SplitBackslash(s)) out += "\\" + part;
  return out;
}

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n) { return vantrel::Crc32(crc, data, n); }

std::unique_ptr<ByteSource> OpenFileSource(const fs::path& path) {
  FilePtr f = OpenFile(path, "rb");
  if (!f) throw PackError("cannot open " + Show(path));
  std::error_code ec;
  // The size is taken once, when the file is opened; FileSource reads never go past it.
  const auto size = fs::file_size(path, ec);
  if (ec) throw PackError("cannot read the size of " + Show(path));
  return std::make_unique<FileSource>(std::move(f), static_cast<std::int64_t>(size));
}

std::unique_ptr<ByteSource> MemorySource(std::vector<std::uint8_t> bytes) {
  return std::make_unique<BytesSource>(std::move(bytes));
}

std::vector<FileSpec> CollectFolder(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) throw PackError("source folder " + Show(root) + " does not exist");
  std::vector<std::pair<std::string, fs::path>> found;
  // The error code stops the walk at the first failure, which is reported below instead of being
  // thrown inside the loop.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Only regular files are collected; the relative path uses '/' in UTF-8, which the split below
    // relies on.
    if (it->is_regular_file(ec)) found.emplace_back(fs::relative(it->path(), root).generic_u8string(), it->path());
  }
  if (ec) throw PackError("cannot list source folder " + Show(root) + ": " + ec.message());
  std::sort(found.begin(), found.end());  // byte order: the same package from any directory order
  std::vector<FileSpec> files;
  for (const auto& [rel, path] : found) {
    FileSpec f;
    const auto slash = rel.rfind('/');
    f.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    f.relfolder = slash == std::string::npos ? "" : NormalizeFolder(rel.substr(0, slash));
    f.source = path;
#ifdef _WIN32
    const DWORD a = GetFileAttributesW(path.wstring().c_str());
    // Only the read-only, hidden, system and archive bits are kept from the Windows attributes.
    if (a != INVALID_FILE_ATTRIBUTES) f.attributes = static_cast<std::uint8_t>(a & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));
#else
    // On other systems a file counts as read-only when its owner may not write it.
    if ((fs::status(path, ec).permissions() & fs::perms::owner_write) == fs::perms::none) f.attributes |= kAttrReadOnly;
#endif
    files.push_back(std::move(f));
  }
  return files;
}

// ---- build -------------------------------------------------------------------------------------

BuildResult BuildPackage(const BuildOptions& o) {
  BuildResult result;
  if (o.output.empty()) throw PackError("no output file given");
  CheckStub(o.stub);
  // Normalised here because CheckFiles builds default folders from it; MakeTrailer checks it again
  // and overwrites it.
  std::string installsub = NormalizeFolder(o.installsubfolder);
  std::vector<Item> items = CheckFiles(o, installsub, result.warnings);
  std::string startmenu;
  TInstallTrailer trailer = MakeTrailer(o, items, installsub, startmenu);
  result.productid = trailer.productid.get();
  result.productidDerived = o.productid.empty();

  std::string license;
  bool haslicense = false;
  if (!o.licenseFile.empty()) {
    license = ReadWholeFile(o.licenseFile, "license file");
    haslicense = true;
  } else if (o.licenseText) {
    license = *o.licenseText;
    haslicense = true;
  }
  // This also runs without a license, leaving an empty text between the directory and the trailer.
  license = ToCrLf(AnsiLicense(license));

  std::int64_t created = 0;
  // Without a fixed build time, the package's date is that of its newest file.
  for (const Item& it : items) created = std::max(created, it.mtime);
  if (o.sourceDateEpoch) created = *o.sourceDateEpoch;

  std::unique_ptr<TCipherContext> cipher;
  // A derived key needs a password, iterations and a format other than Classic; a password alone
  // gives the plain cipher, and no password gives no cipher.
  const bool derived = !o.password.empty() && o.kdfIterations > 0 && o.format != ArchiveFormat::Classic;
  TKeyDerivation kdf;
  if (derived) {
    if (o.kdfIterations > kMaxKdfIterations)
      throw PackError("at most " + std::to_string(kMaxKdfIterations) + " key derivation iterations");
    kdf = NewKeyDerivation(o);
    cipher = MakeDerivedCipherContext(o.password, kdf);
    if (!cipher) throw PackError("the password's key cannot be derived");
  } else if (!o.password.empty()) {
    cipher = MakeCipherContext(o.password);
  }
  if (!derived && o.password.size() > 72) result.warnings.push_back("only the first 72 characters of the password count");

  fs::path tmp = o.output;
  // Everything is written to the output name plus ".part" and renamed at the end, so a failed
  // build never leaves a half-written package under the output name.
  tmp += ".part";
  TempFileGuard guard(tmp);
  Writer w(tmp);

  // Stub.
  {
    FilePtr stub = OpenFile(o.stub, "rb");
    if (!stub) throw PackError("stub " + Show(o.stub) + " cannot be read");
    std::vector<std::uint8_t> buf(kChunk);
    std::size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), stub.get())) > 0) {
      w.put(buf.data(), got);
      // Checked after each piece, so an oversized stub fails early.
      CheckPackageSize(w.pos());
    }
    if (w.pos() == 0) throw PackError("stub " + Show(o.stub) + " is empty");
  }
  // Data offsets in entries count from here, the first byte after the stub.
  const std::int64_t archiveStart = w.pos();

  ArchiveHeader header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.magic, kArchiveMagic, 4);
  header.version = 2;
  header.enciphered = cipher ? 1 : 0;
  if (derived) SetKeyDerivation(header, kdf);
  if (cipher) MakeKeyCheck(*cipher, header.keycheck);
  SetField(header.title, o.title.empty() ? o.appname : o.title, "title");
  header.compressed = o.compression == Compression::Store ? 0 : 1;
  header.created = DelphiTime(created);
  // Solid coding needs Best, the current format and a group count other than 0; an unset count
  // leaves the choice to the coder.
  bool solid = o.compression == Compression::Best && o.format == ArchiveFormat::Current &&
               o.solidGroups.value_or(1) != 0;
  std::uint64_t total = 0, done = 0;
  for (const Item& it : items) total += it.size;
  result.contentBytes = total;
  if (o.progress) o.progress(0, total);
  SolidPlan plan;
  if (solid) {
    // Groups are coded before the header is written, because the header records solid coding and
    // the number of groups.
    plan = EncodeGroups(items, o.solidGroups.value_or(0), o.progress, total);
    // Unless groups were asked for, content that solid coding hardly shrinks more than DEFLATE is
    // coded block by block, which installs several times faster.
    if (!o.solidGroups && !SolidPays(plan.codes)) {
      solid = false;
      plan = SolidPlan{};
      result.solidDeclined = true;
      // Progress starts again at zero, because the content is now coded block by block.
      if (o.progress) o.progress(0, total);
    } else {
      MarkSolidLzma(header, static_cast<std::uint32_t>(plan.firsts.size()));
      result.solidGroups = static_cast<unsigned>(plan.firsts.size());
    }
  }
  // In a solid package WriteSolidBlocks writes the blocks; Store keeps BlockWriter from building
  // encoders it would not use.
  BlockWriter blocks(solid ? Compression::Store : o.compression, o.format, cipher.get());
  // Readers without the tag take coding 2 as stored; a classic archive never holds it.
  if (blocks.deflates()) MarkDeflateBlocks(header);
  // A packed directory needs the current format; it is flagged in the header before the header is
  // written.
  const bool packDirectory = o.packDirectory && o.format == ArchiveFormat::Current;
  if (packDirectory) MarkPackedDirectory(header);
  w.put(&header, sizeof header);
  std::vector<std::uint8_t> payload(kChunk + 8);

  std::vector<std::uint8_t> in(kChunk);
  std::vector<FileEntry> entries;
  entries.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    FileEntry e;
    std::memset(&e, 0, sizeof e);
    if (cipher) {
      // Only the cipher uses them; zero they cost nothing in a packed directory.
      const std::uint64_t iv = SplitMix(Fnv1a(InstalledPath(it.relfolder, it.name)) ^ (i * 0x100000001B3ull));
      e.ivLeft = static_cast<std::uint32_t>(iv);
      e.ivRight = static_cast<std::uint32_t>(iv >> 32);
    }
    SetField(e.name, it.name, "file name");
    SetField(e.relfolder, it.relfolder, "folder");
    SetField(e.deffolder, it.deffolder, "default folder");
    e.size = static_cast<std::int64_t>(it.size);
    e.attributes = it.spec->attributes;
    e.modified = DelphiTime(it.mtime);
    // Relative to archiveStart, as ReadPackage expects.
    e.dataoffset = w.pos() - archiveStart;

    std::uint32_t crc = 0;
    std::int64_t stored = 0;
    if (solid) {
      const std::size_t g = plan.GroupOf(i);
      const SolidCode& code = plan.codes[g];
      const std::size_t file = i - plan.firsts[g];
      SolidPlace place;
      place.group = static_cast<std::uint32_t>(g);
      place.filter = code.filters[file];
      std::memcpy(place.props, code.props, sizeof place.props);
      WriteSolidPlace(e, place);
      if (place.filter == kFilterX86) ++result.x86Files;
      WriteSolidBlocks(w, code, file, cipher.get(), e.ivLeft, e.ivRight, payload, stored, result);
      CheckPackageSize(w.pos());
      crc = code.crcs[file];  // the coding reported the progress
    } else {
      ContentReader content(it);
      std::uint64_t remaining = it.size;
      // A do-while, so an empty file still writes one block: n is 0, the block is marked last and
      // stored with bit length 0.
      do {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kChunk));
        content.read(in.data(), n);
        crc = Crc32(crc, in.data(), n);
        remaining -= n;
        // The block is the last one exactly when remaining reaches 0.
        stored += blocks.write(w, in.data(), n, remaining == 0, e.ivLeft, e.ivRight, result);
        CheckPackageSize(w.pos());
        done += n;
        if (o.progress) o.progress(done, total);
      } while (remaining > 0);
    }
    e.storedsize = stored;
    result.storedBytes += static_cast<std::uint64_t>(stored);
    // The tag marks the next four bytes as the content's CRC-32; ReadPackage takes a checksum only
    // from tagged entries.
    std::memcpy(e.reserved816, kCrcTag, 4);
    std::memcpy(e.reserved816 + 4, &crc, 4);
    entries.push_back(e);
  }
  if (packDirectory) {
    // Packed or as plain records, the DirectoryRecord follows in both cases.
    WritePackedDirectory(w, entries);
  } else {
    for (const FileEntry& e : entries) w.put(&e, sizeof e);
  }
  DirectoryRecord dir;
  std::memcpy(dir.magic, kArchiveMagic, 4);
  // The final record carries the archive magic and the count; ReadPackage finds it 8 bytes before
  // the license offset.
  dir.count = static_cast<std::int32_t>(entries.size());
  w.put(&dir, sizeof dir);
  CheckPackageSize(w.pos());

  trailer.stubsize = static_cast<std::int32_t>(archiveStart);
  // The archive ends where the license begins; ReadPackage takes this offset as archiveEnd.
  trailer.licenseoffset = static_cast<std::int32_t>(w.pos());
  trailer.haslicense = haslicense ? 1 : 0;
  // The license lies between the archive and the trailer, which comes last.
  w.put(license.data(), license.size());
  w.put(&trailer, sizeof trailer);
  w.close();

  std::error_code ec;
  fs::rename(tmp, o.output, ec);
  if (ec) {
    // When the rename fails, an existing output is removed and the rename is tried once more; a
    // second failure throws, and the guard then removes the .part file.
    fs::remove(o.output, ec);
    fs::rename(tmp, o.output, ec);
    if (ec) throw PackError("cannot write " + Show(o.output) + ": " + ec.message());
  }
  guard.keep();
  // The total size, stub included.
  result.packageSize = static_cast<std::uint64_t>(w.pos());
  result.stubsize = trailer.stubsize;
  result.licenseoffset = trailer.licenseoffset;
  return result;
}

// ---- read --------------------------------------------------------------------------------------

namespace {

// The packed entries of a directory of n files, unpacked and checked against their checksum;
// sets where the directory begins.
std::vector<FileEntry> ReadPackedEntries(const ByteSource& s, PackageInfo& info, std::int64_t n) {
  const auto damaged = [](const std::string& why) { return PackError("damaged package: " + why); };
  // The packed record sits right before the 8-byte directory record at the archive's end.
  const std::int64_t recordAt = info.archiveEnd - 8 - static_cast<std::int64_t>(kPackedDirectoryRecordSize);
  // The archive header must fit before the record.
  if (recordAt < info.archiveStart + static_cast<std::int64_t>(kArchiveRecordSize))
    throw damaged("the archive region is too small for a packed directory");
  // The count is bounded before anything is allocated, with the same limit the builder uses.
  if (static_cast<std::uint64_t>(n) * kArchiveRecordSize > kMaxPackedDirectoryBytes)
    throw damaged("the directory claims " + std::to_string(n) + " files, more than a package may hold");
  PackedDirectoryRecord record;
  ReadExact(s, recordAt, &record, sizeof record, "the packed directory record");
  if (std::memcmp(record.magic, kPackedDirectoryMagic, sizeof record.magic) != 0)
    throw damaged("no packed directory record");
  // The packed stream must fit between the archive header and the record.
  if (record.packedsize > recordAt - info.archiveStart - static_cast<std::int64_t>(kArchiveRecordSize))
    throw damaged("the packed directory claims more bytes than the archive holds");
  // The stream ends where the record begins.
  info.directoryStart = recordAt - record.packedsize;
  std::vector<std::uint8_t> stream(record.packedsize);
  if (!stream.empty()) ReadExact(s, info.directoryStart, stream.data(), stream.size(), "the packed directory");
  std::vector<FileEntry> entries(static_cast<std::size_t>(n));
  auto* out = reinterpret_cast<std::uint8_t*>(entries.data());
  const std::size_t size = entries.size() * sizeof(FileEntry);
  // The stream must unpack to exactly n entries.
  if (!DecodeLzmaBuffer(record.props, stream.data(), stream.size(), out, size))
    throw damaged("the packed directory does not unpack");
  // The CRC covers the unpacked entries, so damage the LZMA decoder lets through is still caught.
  if (Crc32(0, out, size) != record.crc) throw damaged("the packed directory's checksum does not match");
  return entries;
}

}  // namespace

PackageInfo ReadPackage(const fs::path& path) { return ReadPackage(*OpenFileSource(path)); }

PackageInfo ReadPackage(const ByteSource& s) {
  PackageInfo info;
  info.fileSize = s.size();
  if (info.fileSize < static_cast<std::int64_t>(kTrailerSize)) throw PackError("not a package: shorter than an install trailer");
  // A signed package has its trailer right before the certificate table.
  std::int64_t trailerPos = 0;
  const ReadAtFn read = [&s](std::int64_t pos, void* buf, std::size_t n) { return s.read(pos, buf, n); };
  // LocateTrailer finds the trailer, also when a certificate table follows it, and otherwise
  // reports why it failed.
  switch (LocateTrailer(info.fileSize, read, info.trailer, trailerPos)) {
    case TTrailerSearch::Found:
      break;
    case TTrailerSearch::Unreadable:
      throw PackError("cannot read the install trailer");
    case TTrailerSearch::NoSignature:
      throw PackError("not a package: no install trailer at the end");
  }
  info.trailerOffset = trailerPos;
  // The stub size is where the archive begins, and the license offset is where it ends.
  info.archiveStart = info.trailer.stubsize;
  info.archiveEnd = info.trailer.licenseoffset;
  // The archive must start after the first byte, must not end before it starts, and must end by
  // the trailer.
  if (info.archiveStart <= 0 || info.archiveStart > info.archiveEnd || info.archiveEnd > trailerPos) {
    throw PackError("damaged package: stubsize " + std::to_string(info.archiveStart) + " and licenseoffset " +
                    std::to_string(info.archiveEnd) + " do not fit the file");
  }
  const std::int64_t archiveLen = info.archiveEnd - info.archiveStart;
  // Too small to hold even the header and the directory record.
  if (archiveLen < static_cast<std::int64_t>(kArchiveRecordSize + kDirectoryRecordSize)) {
    throw PackError("damaged package: the archive region is too small");
  }
  ReadExact(s, info.archiveStart, &info.header, sizeof info.header, "the archive header");
  DirectoryRecord dir;
  ReadExact(s, info.archiveEnd - 8, &dir, sizeof dir, "the directory record");
  // A negative count is read as no files.
  const std::int64_t n = dir.count < 0 ? 0 : dir.count;
  std::vector<FileEntry> packed;
  if (HasPackedDirectory(info.header)) {
    packed = ReadPackedEntries(s, info, n);
  } else {
    // Plain entries fill the space between the header and the directory record, and n is checked
    // against that space before any entry is read.
    if (n * static_cast<std::int64_t>(kArchiveRecordSize) > archiveLen - static_cast<std::int64_t>(kArchiveRecordSize + kDirectoryRecordSize)) {
      throw PackError("damaged package: the directory claims " + std::to_string(n) + " files, more than the archive holds");
    }
    // Plain entries are the n fixed-size records right before the directory record.
    info.directoryStart = info.archiveEnd - 8 - n * static_cast<std::int64_t>(kArchiveRecordSize);
  }
  if (info.trailer.haslicense) {
    // The license fills the space from the archive end up to the trailer; it is cut at its first
    // zero byte and converted to UTF-8.
    const std::int64_t len = trailerPos - info.archiveEnd;
    std::string text(static_cast<std::size_t>(len), '\0');
    ReadExact(s, info.archiveEnd, text.data(), text.size(), "the license text");
    info.licenseText = Cp1252ToUtf8(text.substr(0, text.find('\0')));
  }
  for (std::int64_t i = 0; i < n; ++i) {
    EntryInfo e;
    if (packed.empty()) {
      // Each plain entry is read from the offset EntryOffset gives for it.
      e.recordOffset = info.archiveStart + EntryOffset(archiveLen, static_cast<std::int32_t>(n), static_cast<std::int32_t>(i));
      ReadExact(s, e.recordOffset, &e.record, sizeof e.record, "a directory entry");
    } else {
      // Packed entries have no place of their own in the file, hence -1.
      e.recordOffset = -1;
      e.record = packed[static_cast<std::size_t>(i)];
    }
    e.name = Cp1252ToUtf8(e.record.name.get());
    e.relfolder = Cp1252ToUtf8(e.record.relfolder.get());
    e.deffolder = Cp1252ToUtf8(e.record.deffolder.get());
    // A damaged offset must not overflow: out of range it becomes -1, which no block lies at.
    const bool inside = e.record.dataoffset >= 0 && e.record.dataoffset < archiveLen;
    e.dataStart = inside ? info.archiveStart + e.record.dataoffset : -1;
    // Entries without the tag leave e.crc empty, and DecodeEntry then skips the checksum test.
    if (std::memcmp(e.record.reserved816, kCrcTag, 4) == 0) {
      std::uint32_t crc;
      std::memcpy(&crc, e.record.reserved816 + 4, 4);
      e.crc = crc;
    }
    info.entries.push_back(std::move(e));
  }
  return info;
}

namespace {

using Sink = std::function<void(const std::uint8_t*, std::size_t)>;

// Where a run of DecodeEntry calls stands in the solid groups: a file decodes only after the files
// before it in its group, so asking for another one decodes its group from the start.
struct SolidReadState {
  std::string damage;  // the layout is not sound: every file fails with this
  // The group of each entry, by entry index.
  std::vector<std::size_t> groupOf;
  // The first entry of each group.
  std::vector<std::size_t> firsts;
  // Each group's total content length, the length its LZMA stream is started with.
  std::vector<std::uint64_t> contents;
  TLzmaStream lzma;
  // SIZE_MAX means no group is under way; the next seek then starts a group from its first entry.
  std::size_t group = SIZE_MAX;
  // The entry the stream is positioned before.
  std::size_t next = 0;
  // One piece of content, filled over several blocks when a piece's LZMA bytes span more than one.
  std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(kChunk);
  // Bytes of piece filled so far.
  std::size_t fill = 0;
};

std::unique_ptr<SolidReadState> SolidStateFor(const PackageInfo& info) {
  // Non-solid packages get no state, and DecodeEntry then reads blocks without a solid stream.
  if (!HasSolidLzma(info.header)) return nullptr;
  auto st = std::make_unique<SolidReadState>();
  std::uint8_t props[kLzmaPropsSize] = {};
  for (std::size_t i = 0; i < info.entries.size() && st->damage.empty(); ++i) {
    const SolidPlace place = ReadSolidPlace(info.entries[i].record);
    std::uint32_t dictionary = 0;
    // Bytes 1 to 4 of the LZMA properties are the little-endian dictionary size; byte 0 encodes
    // lc, lp and pb and must stay below 9 * 5 * 5.
    std::memcpy(&dictionary, place.props + 1, 4);
    if (place.filter > kFilterX86) {
      st->damage = "entry " + std::to_string(i + 1) + " names an unknown filter";
    } else if (place.group == st->firsts.size()) {
      if (place.props[0] >= 9 * 5 * 5 || dictionary > kMaxSolidDictionary) {
        st->damage = "solid group " + std::to_string(place.group + 1) + " has LZMA properties beyond the bounds";
      }
      std::memcpy(props, place.props, sizeof props);
      st->firsts.push_back(i);
      st->contents.push_back(0);
    } else if (place.group + 1 != st->firsts.size() || std::memcmp(props, place.props, sizeof props) != 0) {
      st->damage = "entry " + std::to_string(i + 1) + " does not continue the solid groups in order";
    }
    // Once damage is set the loop stops, and every DecodeEntry call fails with that text.
    st->groupOf.push_back(st->firsts.empty() ? 0 : st->firsts.size() - 1);
    // Negative sizes count as 0.
    if (!st->contents.empty()) st->contents.back() += static_cast<std::uint64_t>(std::max<std::int64_t>(0, info.entries[i].record.size));
  }
  // With all entries in order, the number of groups must match the header's count.
  if (st->damage.empty() && !info.entries.empty() && st->firsts.size() != SolidGroupCount(info.header))
    st->damage = "the header counts " + std::to_string(SolidGroupCount(info.header)) + " solid groups, the entries " +
                 std::to_string(st->firsts.size());
  return st;
}

FileResult DecodeEntry(const ByteSource& s, const PackageInfo& info, std::size_t index, const TCipherContext* cipher,
                       std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out, const Sink& sink,
                       SolidReadState* solid);

// Puts the solid state right before entry index; an empty text when it got there.
std::string SeekSolid(const ByteSource& s, const PackageInfo& info, std::size_t index, const TCipherContext* cipher,
                      std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out, SolidReadState& st) {
  // A damaged layout fails every entry with the same message.
  if (!st.damage.empty()) return st.damage;
  const std::size_t g = st.groupOf[index];
  // When the state is already right before index, the stream just continues, so entries read in
  // order cost nothing extra.
  if (st.group == g && st.next == index) return "";
  // Cleared first, so a failing Start leaves no group marked as current.
  st.group = SIZE_MAX;
  const SolidPlace place = ReadSolidPlace(info.entries[st.firsts[g]].record);
  if (!st.lzma.Start(place.props, st.contents[g])) return "the LZMA properties of its group are not valid";
  st.group = g;
  st.next = st.firsts[g];
  // Earlier files of the group are decoded without a sink only to move the stream forward; asking
  // for the last file of a group alone decodes the whole group.
  for (std::size_t j = st.firsts[g]; j < index; ++j) {
    const FileResult before = DecodeEntry(s, info, j, cipher, raw, out, {}, &st);
    if (!before.ok) return "an earlier file of its solid group does not decode: " + before.message;
  }
  return "";
}

FileResult DecodeEntry(const ByteSource& s, const PackageInfo& info, std::size_t index, const TCipherContext* cipher,
                       std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out, const Sink& sink,
                       SolidReadState* solid) {
  const EntryInfo& e = info.entries[index];
  FileResult r;
  r.path = InstalledPath(e.relfolder, e.name);
  // Any failure also drops the solid position, since the stream may have stopped anywhere inside
  // this file.
  auto fail = [&](const std::string& why) {
    r.ok = false;
    r.message = why;
    if (solid) solid->group = SIZE_MAX;  // the stream's place is unknown now
    return r;
  };
  if (solid) {
    const std::string why = SeekSolid(s, info, index, cipher, raw, out, *solid);
    if (!why.empty()) return fail(why);
    // Each file starts with an empty piece.
    solid->fill = 0;
  }
  // Only solid entries carry a filter; non-solid content is never filtered.
  const std::uint8_t filter = solid ? ReadSolidPlace(e.record).filter : kFilterNone;
  const std::int64_t dataEnd = info.directoryStart;
  // The data must start after the archive header and before the directory.
  if (e.record.dataoffset < static_cast<std::int64_t>(kArchiveRecordSize) || e.dataStart < 0 || e.dataStart >= dataEnd) {
    return fail("data offset " + std::to_string(e.record.dataoffset) + " lies outside the file data");
  }
  const tsmufflz codec;
  BlockInflater inflater;
  std::int64_t pos = e.dataStart;
  std::uint64_t total = 0;
  std::uint32_t crc = 0;
  for (;;) {
    // Every header must end before the directory starts, so a broken chain stops instead of being
    // read past it.
    if (pos + static_cast<std::int64_t>(kBlockHeaderSize) > dataEnd) return fail("the block chain runs into the directory");
    BlockHeader h;
    if (s.read(pos, &h, sizeof h) != sizeof h) return fail("cannot read a block header");
    if (h.mark != kBlockMark) return fail("block " + std::to_string(r.blocks + 1) + " has no block mark");
    const BlockKind kind = KindOfBlock(info.header, h.coding);
    // A solid block may carry no bytes (its content came with the bytes before it).
    if (h.bitlength == 0 && kind != BlockKind::SolidLzma) break;
    // A solid file's blocks continue its group's stream, or hold a whole piece as it is.
    if (solid ? kind != BlockKind::SolidLzma && kind != BlockKind::Stored : kind == BlockKind::SolidLzma)
      return fail("block " + std::to_string(r.blocks + 1) + (solid ? " is neither solid LZMA nor stored in a solid archive" : " has an unknown coding"));
    // This also keeps len within the raw buffer.
    if (h.bitlength > tsmufflz::kMaxBits) return fail("block " + std::to_string(r.blocks + 1) + " is longer than 65536 bytes");
    const auto len = static_cast<std::size_t>(RoundBitsToBlockBytes(h.bitlength, 64));
    // The payload, too, must end before the directory.
    if (pos + static_cast<std::int64_t>(kBlockHeaderSize + len) > dataEnd) return fail("a block runs into the directory");
    if (len > 0 && s.read(pos + kBlockHeaderSize, raw.data(), len) != len) return fail("cannot read block data");
    // Deciphered from the file's IV for each block, the same way the builder enciphered it.
    if (cipher && len > 0) DecipherChain(*cipher, raw.data(), len, e.record.ivLeft, e.record.ivRight);
    const std::uint8_t* data = raw.data();
    std::uint32_t count = h.bitlength;
    ++r.blocks;
    // pieceDone false means the block only added to a piece and yields no bytes yet.
    bool pieceDone = true;
    switch (kind) {
      case BlockKind::SolidLzma: {
        const std::uint64_t size = e.record.size > 0 ? static_cast<std::uint64_t>(e.record.size) : 0;
        // The piece is the next up to 64 KiB of the file: with size 150000 and 131072 bytes done,
        // it is 18928 bytes.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size > total ? size - total : 0, kChunk));
        const std::size_t bytes = (h.bitlength + 7) / 8;
        std::size_t consumed = 0;
        // Decodes into the rest of the piece; every LZMA byte of the block must be used.
        const std::int64_t got = solid->lzma.Decode(raw.data(), bytes, consumed, solid->piece.data() + solid->fill,
                                                    piece - solid->fill);
        if (got < 0 || consumed != bytes)
          return fail("block " + std::to_string(r.blocks) + " is corrupt: its LZMA bytes do not decode to the file's next piece");
        solid->fill += static_cast<std::size_t>(got);
        if (solid->fill < piece) {
          // Only a full block may leave its piece for the next one.
          if (len != kChunk || h.last == 1)
            return fail("block " + std::to_string(r.blocks) + " is corrupt: its LZMA bytes end before the file's next piece");
          // The piece carries over to the next block, which continues at fill, and this block adds
          // no bytes.
          pieceDone = false;
          count = 0;
          break;
        }
        // The x86 filter is undone per piece, given the piece's offset in the file.
        if (filter == kFilterX86) DecodeX86Branches(solid->piece.data(), piece, static_cast<std::uint32_t>(total));
        solid->fill = 0;
        count = static_cast<std::uint32_t>(piece);
        data = solid->piece.data();
        break;
      }
      case BlockKind::Lz:
        codec.DecodeBlock(raw.data(), out.data(), count);
        data = out.data();
        break;
      case BlockKind::Deflate: {
        // Only the file's last block may be short; its size is what the file still lacks.
        const std::uint64_t size = e.record.size > 0 ? static_cast<std::uint64_t>(e.record.size) : 0;
        const std::uint64_t rest = size > total ? size - total : 0;
        // A block that is not the last must inflate to exactly 64 KiB; the last block inflates to
        // what the file still lacks, which must be between 1 byte and 64 KiB.
        count = static_cast<std::uint32_t>(h.last == 1 ? std::min<std::uint64_t>(rest, kChunk) : kChunk);
        if (count == 0 || (h.last == 1 && rest > kChunk) ||
            !inflater.Inflate(raw.data(), (h.bitlength + 7) / 8, out.data(), count)) {
          return fail("block " + std::to_string(r.blocks) + " is corrupt: its DEFLATE stream does not decode to exactly " +
                      std::to_string(count) + " bytes");
        }
        data = out.data();
        break;
      }
      case BlockKind::Stored:
        count = (h.bitlength + 7) / 8;  // the content; the rest of the last 8-byte unit is padding
        if (solid) {
          const std::uint64_t size = e.record.size > 0 ? static_cast<std::uint64_t>(e.record.size) : 0;
          const std::uint64_t piece = std::min<std::uint64_t>(size > total ? size - total : 0, kChunk);
          // A stored block in a solid file must be a whole piece on its own, never the rest of a
          // partly decoded piece.
          if (solid->fill != 0 || count != piece)
            return fail("block " + std::to_string(r.blocks) + " is stored but is not the file's next piece");
        }
        break;
    }
    // Every completed block but the last yields exactly 64 KiB, so a short block in the middle of
    // a chain is refused.
    if (pieceDone && h.last != 1 && count != kChunk) {
      return fail("block " + std::to_string(r.blocks) + " decodes to " + std::to_string(count) + " bytes, not 65536");
    }
    total += count;
    // Checked per block, so a damaged chain cannot grow past the file size.
    if (total > static_cast<std::uint64_t>(e.record.size)) return fail("decodes to more than the file size " + std::to_string(e.record.size));
    crc = Crc32(crc, data, count);
    // Bytes reach the sink as each block is decoded, while the CRC is compared only at the end, so
    // a sink may already hold bytes of a file that then fails.
    if (sink && count > 0) sink(data, count);
    pos += static_cast<std::int64_t>(kBlockHeaderSize + len);
    if (h.last == 1) break;
  }
  r.bytes = total;
  if (total != static_cast<std::uint64_t>(e.record.size)) {
    return fail("decodes to " + std::to_string(total) + " bytes, the directory says " + std::to_string(e.record.size));
  }
  if (e.crc && *e.crc != crc) return fail(info.enciphered() ? "content differs from its checksum (wrong password?)" : "content differs from its checksum");
  // Marks the stream as positioned right after this entry for the next call.
  if (solid) solid->next = index + 1;
  r.ok = true;
  r.message = "ok";
  return r;
}

std::unique_ptr<TCipherContext> CipherFor(const PackageInfo& info, const std::string& password) {
  // Packages that are not enciphered need no password, and any password given is ignored.
  if (!info.enciphered()) return nullptr;
  if (password.empty()) throw PackError("the package is enciphered; a password is needed");
  // The key depends on the header's key derivation data as well as the password.
  auto cipher = MakeArchiveCipherContext(password, info.header);
  if (!cipher) throw PackError("the password's key cannot be derived (damaged key derivation data)");
  // Packages of older builders have no check value; their files' checksums tell instead.
  if (HasKeyCheck(info.header.keycheck) && !KeyCheckMatches(*cipher, info.header.keycheck))
    throw PackError("the password is not correct");
  return cipher;
}

}  // namespace

std::vector<FileResult> DecodeFiles(const ByteSource& s, const PackageInfo& info, const std::string& password,
                                    const std::function<void(std::size_t, const std::uint8_t*, std::size_t)>& sink) {
  // The cipher and the password check come before any entry is read, so a wrong password fails at
  // once when the header has a check value.
  const auto cipher = CipherFor(info, password);
  // One pair of buffers serves every block of every file.
  std::vector<std::uint8_t> raw(kBlockBufferSize), out(kBlockBufferSize);
  const auto solid = SolidStateFor(info);
  std::vector<FileResult> results;
  // Entries are decoded in order, so each solid group is streamed once.
  for (std::size_t i = 0; i < info.entries.size(); ++i) {
    Sink one;
    // The sink is wrapped to add the entry index; without a sink, files are only checked.
    if (sink) one = [&sink, i](const std::uint8_t* d, std::size_t n) { sink(i, d, n); };
    results.push_back(DecodeEntry(s, info, i, cipher.get(), raw, out, one, solid.get()));
  }
  return results;
}

std::vector<FileResult> ExtractPackage(const ByteSource& s, const PackageInfo& info, const fs::path& dest,
                                       const std::string& password) {
  const auto cipher = CipherFor(info, password);
  std::vector<std::uint8_t> raw(kBlockBufferSize), out(kBlockBufferSize);
  const auto solid = SolidStateFor(info);
  std::vector<FileResult> results;
  for (std::size_t i = 0; i < info.entries.size(); ++i) {
    const EntryInfo& e = info.entries[i];
    fs::path target = dest;
    // The name and every folder part are checked before the path is built, so ".." or a drive
    // colon never leaves dest.
    bool safe = SafeComponent(e.name);
    for (const auto& part : SplitBackslash(e.relfolder)) {
      safe = safe && SafeComponent(part);
      target /= fs::u8path(part);
    }
    if (!safe) {
      FileResult r;
      r.path = InstalledPath(e.relfolder, e.name);
      r.message = "refused: the name could leave the destination folder or is not allowed on Windows";
      results.push_back(r);
      continue;
    }
    std::error_code ec;
    // Errors are ignored here; a folder that could not be made shows up as a file that cannot be
    // created.
    fs::create_directories(target, ec);
    target /= fs::u8path(e.name);
    FilePtr f = OpenFile(target, "wb");
    if (!f) {
      FileResult r;
      r.path = InstalledPath(e.relfolder, e.name);
      r.message = "cannot create " + Show(target);
      results.push_back(r);
      continue;
    }
    bool writeFailed = false;
    FileResult r = DecodeEntry(s, info, i, cipher.get(), raw, out, [&](const std::uint8_t* d, std::size_t n) {
      if (std::fwrite(d, 1, n, f.get()) != n) writeFailed = true;
    }, solid.get());
    // Closed before the result is used, so a failing flush counts as a write failure.
    if (std::fclose(f.release()) != 0) writeFailed = true;
    if (r.ok && writeFailed) {
      r.ok = false;
      r.message = "cannot write " + Show(target);
    }
    // A file that failed in decoding or writing is removed rather than left incomplete.
    if (!r.ok) fs::remove(target, ec);
    results.push_back(r);
  }
  return results;
}

}  // namespace vantrel::pack
