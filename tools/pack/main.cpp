// vantrel-pack: builds installer packages and lists, verifies and extracts existing ones.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/pack/packlib.h"
#include "tools/pack/project.h"
#ifdef VANTREL_PACK_MANIFEST
#include "tools/pack/manifest.h"
#endif

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::pack;

namespace {

// Draws a bar on stderr once a build has run for a moment; nothing when stderr is not a terminal.
class ProgressBar {
 public:
  // Drawing is off when asked for or when stderr is not a terminal, so output sent to a file gets
  // no carriage-return lines.
  explicit ProgressBar(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}
  ~ProgressBar() { finish(); }
  // Stays silent for the first 300 ms after construction, so a short build shows no bar, and
  // redraws only when the whole percentage changes; a zero total draws nothing.
  void update(std::uint64_t done, std::uint64_t total) {
    if (!enabled_ || total == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::milliseconds(300)) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 40;
    // The %.*s precisions take `filled` characters from the 40 hashes and the rest from the 40
    // dots: 2.5 MiB of 10 MiB gives 25%, that is 10 and 30; the leading \r makes each draw
    // overwrite the last.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %.1f / %.1f MiB", filled, "########################################",
                 kWidth - filled, "........................................", percent, done / 1048576.0,
                 total / 1048576.0);
    std::fflush(stderr);
    drawn_ = true;
  }
  // Ends the bar's line once so later messages start on a line of their own; a second call, as
  // from the destructor, prints nothing because drawn_ is reset.
  void finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  bool enabled_;
  bool drawn_ = false;
  // Starts at -1 so the first update past the delay always draws, even at 0%.
  int shown_ = -1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Quotes and escapes one string for the JSON listing; the result holds only printable ASCII.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);  // 8-bit text read as Latin-1
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Four fixed columns, a letter where the bit is set and a dash where it is not: read-only plus
// archive gives R--A.
std::string AttributeText(std::uint8_t a) {
  std::string s;
  s += (a & kAttrReadOnly) ? 'R' : '-';
  s += (a & kAttrHidden) ? 'H' : '-';
  s += (a & kAttrSystem) ? 'S' : '-';
  s += (a & kAttrArchive) ? 'A' : '-';
  return s;
}

// Drops the first character of relfolder before joining it to the name with a backslash, so a
// relfolder of \bin and the name a.exe give bin\a.exe.
std::string EntryPath(const EntryInfo& e) { return e.relfolder.empty() ? e.name : e.relfolder.substr(1) + "\\" + e.name; }

// Prints either a JSON object built in one stream and written at once, or aligned text lines; the
// files come in the order of p.entries.
void PrintList(const PackageInfo& p, bool json) {
  const TInstallTrailer& t = p.trailer;
  if (json) {
    std::ostringstream o;
    // The publisher is written only when HasProductTag holds and is an empty string otherwise,
    // while the text listing shows "none" for a package without the tag.
    o << "{\n  \"size\": " << p.fileSize << ",\n  \"stubsize\": " << t.stubsize << ",\n  \"licenseoffset\": "
      << t.licenseoffset << ",\n  \"signed\": " << (p.isSigned() ? "true" : "false") << ",\n  \"appname\": " << JsonString(t.appname.get()) << ",\n  \"version\": "
      << JsonString(t.version.get()) << ",\n  \"id\": " << JsonString(ProductId(t)) << ",\n  \"publisher\": "
      << JsonString(HasProductTag(t) ? t.publisher.get() : std::string()) << ",\n  \"mainexe\": " << JsonString(t.mainexe.get())
      << ",\n  \"installsubfolder\": " << JsonString(t.installsubfolder.get()) << ",\n  \"startmenufolder\": "
      << JsonString(t.startmenufolder.get()) << ",\n  \"appdatafolder\": " << JsonString(t.appdatafolder.get())
      << ",\n  \"haslicense\": " << (t.haslicense ? "true" : "false") << ",\n  \"licenselength\": "
      << p.licenseText.size() << ",\n  \"shortcuts\": [";
    for (int i = 0; i < ShortcutCount(t); ++i) {
      o << (i ? ", " : "") << "{\"target\": " << JsonString(t.shortcuttargets[i].get())
        << ", \"caption\": " << JsonString(t.shortcutcaptions[i].get()) << "}";
    }
    o << "],\n  \"enciphered\": " << (p.enciphered() ? "true" : "false") << ",\n  \"compressed\": "
      << (p.header.compressed == 1 ? "true" : "false") << ",\n  \"deflate\": "
      << (HasDeflateBlocks(p.header) ? "true" : "false") << ",\n  \"title\": " << JsonString(p.header.title.get())
      << ",\n  \"files\": [";
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
      const EntryInfo& e = p.entries[i];
      o << (i ? "," : "") << "\n    {\"path\": " << JsonString(EntryPath(e)) << ", \"relfolder\": "
        << JsonString(e.relfolder) << ", \"name\": " << JsonString(e.name) << ", \"size\": " << e.record.size
        << ", \"storedsize\": " << e.record.storedsize << ", \"attributes\": " << int(e.record.attributes)
        << ", \"dataoffset\": " << e.record.dataoffset << ", \"deffolder\": " << JsonString(e.deffolder) << "}";
    }
    // An empty file list closes on the same line; otherwise each entry began with a newline, so
    // the closing bracket gets one too.
    o << (p.entries.empty() ? "]\n}\n" : "\n  ]\n}\n");
    std::cout << o.str();
    return;
  }
  std::cout << "Application:       " << t.appname.get() << " " << t.version.get() << "\n"
            << "Product id:        " << (HasProductTag(t) ? ProductId(t) : "none") << "\n";
  if (HasProductTag(t) && !t.publisher.empty()) std::cout << "Publisher:         " << t.publisher.get() << "\n";
  std::cout << "Main program:      " << t.mainexe.get() << "\n"
            << "Install subfolder: " << t.installsubfolder.get() << "\n"
            << "Start Menu folder: " << t.startmenufolder.get() << "\n";
  if (!t.appdatafolder.empty()) std::cout << "AppData folder:    " << t.appdatafolder.get() << "\n";
  for (int i = 0; i < ShortcutCount(t); ++i) {
    std::cout << "Shortcut:          " << t.shortcutcaptions[i].get() << " -> " << t.shortcuttargets[i].get() << "\n";
  }
  std::cout << "License:           " << (t.haslicense ? std::to_string(p.licenseText.size()) + " bytes" : "none") << "\n"
            << "Stub:              " << t.stubsize << " bytes\n"
            << "Archive:           " << (p.archiveEnd - p.archiveStart) << " bytes"
            << (p.enciphered() ? ", enciphered" : "") << (p.header.compressed == 1 ? ", compressed" : "")
            << (HasDeflateBlocks(p.header) ? ", DEFLATE blocks" : "") << "\n"
            << "Files:             " << p.entries.size() << "\n";
  // Counts every byte past the trailer as the signature: file size less the trailer's offset and
  // its size.
  if (p.isSigned()) std::cout << "Signature:         " << (p.fileSize - p.trailerOffset - kTrailerSize) << " bytes after the trailer\n";
  for (const EntryInfo& e : p.entries) {
    // Four attribute letters and two 12-wide number columns fit the 64 bytes; snprintf would cut a
    // longer line rather than overrun it.
    char line[64];
    std::snprintf(line, sizeof line, "  %s %12lld %12lld  ", AttributeText(e.record.attributes).c_str(),
                  static_cast<long long>(e.record.size), static_cast<long long>(e.record.storedsize));
    std::cout << line << EntryPath(e) << "\n";
  }
}

// Prints one line per file and a count, and turns the outcome into the exit status: 0 only when
// every file succeeded.
int Report(const std::vector<FileResult>& results, const char* verb) {
  int failed = 0;
  for (const FileResult& r : results) {
    if (r.ok) {
      std::cout << verb << " " << r.path << " (" << r.bytes << " bytes, " << r.blocks << " blocks)\n";
    } else {
      ++failed;
      std::cout << "FAILED " << r.path << ": " << r.message << "\n";
    }
  }
  std::cout << results.size() - failed << " of " << results.size() << " files ok\n";
  return failed == 0 ? 0 : 1;
}

// A named environment variable wins over --password when both are given; it must exist, and with
// neither the result is the empty string.
std::string PasswordFrom(const std::string& password, const std::string& env) {
  if (!env.empty()) {
    const char* v = std::getenv(env.c_str());
    if (!v) throw PackError("environment variable " + env + " is not set");
    return v;
  }
  return password;
}

}  // namespace

// Parses one subcommand, then builds, or opens the package once and lists, verifies, extracts or
// writes its manifest; a PackError or other standard exception ends with a message on stderr and
// status 1.
int main(int argc, char** argv) {
  CLI::App app{"vantrel-pack: builds Vantrel installer packages and inspects existing ones"};
  // Exactly one subcommand must be given, which lets the code after parsing assume that whatever
  // is not build, manifest, list or verify is extract.
  app.require_subcommand(1);
  // Paths such as /work/pkg must stay paths, also in the Windows build.
  app.allow_windows_style_options(false);

  // Shared by several subcommands: only the chosen subcommand fills them, so options such as
  // password and output mean the same in each.
  std::string project, stub, output, source, level, format, password, passwordEnv;
  std::vector<std::string> adds;
  bool quiet = false;
  std::optional<unsigned> solidGroups;
  CLI::App* build = app.add_subcommand("build", "Build a package from a project file");
  build->add_option("project", project, "Project file (TOML)")->required()->check(CLI::ExistingFile);
  build->add_option("--stub", stub, "The setup program the package starts with (setup.exe)")->required();
  build->add_option("-o,--output", output, "Package to write")->required();
  build->add_option("--source", source, "Source folder, instead of the project's \"source\"");
  build->add_option("--add", adds, "Extra file: PATH, or PATH=FOLDER\\NAME inside the package");
  build->add_option("--compression", level, "store, fast or best (overrides the project)");
  build->add_option("--format", format, "current, or classic for readers without DEFLATE blocks (overrides the project)");
  build->add_option("--solid-groups", solidGroups,
                    "Solid LZMA groups of compression best: at most N (default from the content size; 0: code every block on its own)");
  build->add_option("--password", password, "Encipher the archive with this password (overrides the project)");
  build->add_option("--password-env", passwordEnv, "Take the password from this environment variable");
  build->add_flag("-q,--quiet", quiet, "No progress bar and no summary");

  std::string package, dest;
  bool json = false;
  CLI::App* list = app.add_subcommand("list", "Show the trailer fields and the files of a package");
  list->add_option("package", package, "Package file")->required();
  list->add_flag("--json", json, "Machine-readable output");
  CLI::App* verify = app.add_subcommand("verify", "Decode every block of every file without writing");
  verify->add_option("package", package, "Package file")->required();
  verify->add_option("--password", password, "Password of an enciphered package");
  verify->add_option("--password-env", passwordEnv, "Take the password from this environment variable");
  CLI::App* extract = app.add_subcommand("extract", "Write the files of a package into a folder");
  extract->add_option("package", package, "Package file")->required();
  extract->add_option("-d,--dest", dest, "Destination folder")->required();
  extract->add_option("--password", password, "Password of an enciphered package");
  extract->add_option("--password-env", passwordEnv, "Take the password from this environment variable");

#ifdef VANTREL_PACK_MANIFEST
  std::string url, identifier;
  CLI::App* manifest = app.add_subcommand("manifest", "Write the winget installer manifest (YAML) of a package");
  manifest->add_option("package", package, "Package file")->required();
  manifest->add_option("--url", url, "Where the package will be downloaded from")->required();
  manifest->add_option("--identifier", identifier, "PackageIdentifier (default: Publisher.Application)");
  manifest->add_option("-o,--output", output, "Write to this file instead of standard output");
#endif

  // Returns from main on a parse error or --help, with CLI11's own message and exit code.
  CLI11_PARSE(app, argc, argv);

  try {
    if (*build) {
      // The project is read first so every command-line option below can override what it set.
      BuildOptions o = LoadProject(fs::u8path(project), fs::u8path(source));
      o.stub = fs::u8path(stub);
      o.output = fs::u8path(output);
      // An --add of lib/x.dll=bin/sub/x.dll takes lib/x.dll as the source and gives the name x.dll
      // in relfolder bin\sub; without '=' the whole text is the source and its file name goes to
      // the package's top folder.
      for (const std::string& add : adds) {
        FileSpec f;
        const auto eq = add.find('=');
        f.source = fs::u8path(add.substr(0, eq));
        std::string inside = eq == std::string::npos ? f.source.filename().u8string() : add.substr(eq + 1);
        // Forward slashes are accepted inside the package path and turned into backslashes before
        // the split at the last one.
        std::replace(inside.begin(), inside.end(), '/', '\\');
        const auto slash = inside.rfind('\\');
        f.name = slash == std::string::npos ? inside : inside.substr(slash + 1);
        f.relfolder = slash == std::string::npos ? "" : inside.substr(0, slash);
        o.files.push_back(std::move(f));
      }
      // Each override applies only when its option was given, so an empty string leaves the
      // project's value.
      if (!level.empty()) o.compression = ParseCompression(level);
      if (!format.empty()) o.format = ParseFormat(format);
      // Kept optional so an explicit 0 still overrides the project.
      if (solidGroups) o.solidGroups = solidGroups;
      // The password is looked up only when one of the two options was given, so an unset variable
      // fails only when it is named.
      if (!password.empty() || !passwordEnv.empty()) o.password = PasswordFrom(password, passwordEnv);
      if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const long long v = std::strtoll(epoch, &end, 10);
        // Rejects an empty value and any trailing text: "12x" stops strtoll at the x and fails.
        if (!*epoch || *end) throw PackError("SOURCE_DATE_EPOCH is not a number of seconds");
        o.sourceDateEpoch = v;
      }
      // The callback holds the bar by reference; the bar outlives BuildPackage, the only call that
      // can use it.
      ProgressBar bar(!quiet);
      o.progress = [&bar](std::uint64_t done, std::uint64_t total) { bar.update(done, total); };
      const BuildResult r = BuildPackage(o);
      // Ends the bar's line before the warnings so they do not run into it.
      bar.finish();
      for (const auto& w : r.warnings) std::cerr << "warning: " << w << "\n";
      // Printed to stderr even with --quiet, because the derived id changes when publisher or
      // appname change.
      if (r.productidDerived) {
        std::cerr << "note: the project names no id; the product id is \"" << r.productid
                  << "\", made from publisher and appname (set id = \"" << r.productid
                  << "\" to keep it when they change)\n";
      }
      if (!quiet) {
        std::cout << "wrote " << output << ": " << r.packageSize << " bytes, " << o.files.size() << " files, "
                  << r.contentBytes << " bytes of content stored in " << r.storedBytes << " (blocks: "
                  << r.blocksByCoding[kCodingStored] << " stored, " << r.blocksByCoding[kCodingLz] << " LZ, "
                  << r.blocksByCoding[kCodingDeflate] << " DEFLATE, " << r.blocksByCoding[kCodingSolidLzma]
                  << " solid LZMA in " << r.solidGroups << " groups; " << r.x86Files << " files x86-filtered)\n";
        // Only when the builder turned solid LZMA down for saving too little.
        if (r.solidDeclined)
          std::cout << "solid LZMA saved less than 15% over DEFLATE blocks: coded block by block, which installs faster\n";
      }
      return 0;
    }
    // Every remaining subcommand reads the same package, so it is opened and parsed once here.
    auto src = OpenFileSource(fs::u8path(package));
    const PackageInfo info = ReadPackage(*src);
#ifdef VANTREL_PACK_MANIFEST
    if (*manifest) {
      const std::string yaml = InstallerManifest(info, {url, identifier, FileSha256(fs::u8path(package))});
      if (output.empty()) {
        std::cout << yaml;
      } else {
        std::ofstream out(fs::u8path(output), std::ios::binary);
        out << yaml;
        if (!out.flush()) throw PackError(output + " cannot be written");
      }
      return 0;
    }
#endif
    // Handled before the password lookup, so listing needs no password and never reads the
    // environment variable.
    if (*list) {
      PrintList(info, json);
      return 0;
    }
    // Verify and extract share the password; an enciphered package read with the empty string is
    // left to the decoder to report.
    const std::string pw = PasswordFrom(password, passwordEnv);
    if (*verify) return Report(DecodeFiles(*src, info, pw), "ok");
    // With exactly one subcommand required, reaching this line means extract.
    return Report(ExtractPackage(*src, info, fs::u8path(dest), pw), "extracted");
  } catch (const PackError& e) {
    std::cerr << "vantrel-pack: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "vantrel-pack: " << e.what() << "\n";
    return 1;
  }
}
