/*
 * Builds the option sets for the wizard test packages from in-memory files. TestPackageOptions
 * starts every package with the marker program under the main program's name, AddFile appends
 * further files, and RandomBytes gives repeatable filler bytes.
 */
#include "wizardpackage.h"

#include "procdriver.h"
#include "support/folders.h"
#include "support/pathstr.h"

namespace vantrel::testing {

std::string MarkerExe() { return WinPath(VANTREL_MARKER_EXE); }

const char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
const char kUninstall[] = "software\\microsoft\\windows\\currentversion\\uninstall\\";
// Dropping any trailing backslash first leaves exactly one separator before "Programs";
// Uninstaller adds one for the same reason.
std::string Programs() { return RemoveTrailingBackslash(GetCommonStartMenuFolder()) + "\\Programs"; }
std::string Uninstaller() { return AddTrailingBackslash(GetWindowsFolder()) + "vantrelui.exe"; }

pack::BuildOptions TestPackageOptions(const std::string& appname, const std::string& mainexe,
                                      const std::string& output) {
  pack::BuildOptions o;
  o.stub = SetupExe();
  o.output = output;
  o.appname = appname;
  o.version = "2.3";
  o.mainexe = mainexe;
  o.installsubfolder = "\\" + appname;
  o.startmenufolder = "\\Tolvara\\" + appname;
  o.compression = pack::Compression::Fast;
  o.sourceDateEpoch = 1700000000;
  // The main program sits at the install folder's root (empty relfolder) and carries the marker
  // program's bytes.
  AddFile(o, {"", mainexe, ReadFile(MarkerExe())});
  return o;
}

void AddFile(pack::BuildOptions& options, const TestFile& file) {
  pack::FileSpec f;
  f.relfolder = file.relfolder;
  f.name = file.name;
  f.bytes = std::vector<std::uint8_t>(file.bytes.begin(), file.bytes.end());
  f.attributes = file.attributes;
  options.files.push_back(std::move(f));
}

std::string RandomBytes(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  // A xorshift generator: forcing the low bit keeps the state nonzero, since a zero state would
  // stay zero. Each step emits the state's low byte, so the same n and seed always give the same
  // bytes.
  std::uint32_t x = seed | 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace vantrel::testing
