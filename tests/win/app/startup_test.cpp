// Starts the real setup program in each start-up situation and reads what it shows.
#include <gtest/gtest.h>

#include <cstring>

#include "app/packagedata.h"
#include "engine/trailer.h"
#include "procdriver.h"
#include "support/folders.h"
#include "support/packagehandle.h"
#include "support/widetext.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The App Paths key the "-ui vantrel-startup.exe" cases look up. The test writes a Path with an
// empty Displayname here, and TearDown removes the key even when a case fails.
const char kRecord[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\vantrel-startup.exe";

// The package data as the setup program reads it, from a file held open the way it holds its own.
TPackageState ReadFromFile(const std::string& path, TInstallTrailer& t, std::string& license) {
  // A file that cannot be opened is Unreadable before any bytes are read.
  TPackageHandle package;
  if (!package.Open(ToWide(path))) return TPackageState::Unreadable;
  return ReadPackageData(package, t, license);
}

// The trailer's in-memory bytes, exactly as a package ends with them.
std::string TrailerBytes(const TInstallTrailer& t) { return std::string(reinterpret_cast<const char*>(&t), sizeof t); }

// Stub + license + trailer, with the offsets filled in.
std::string MakePackage(const std::string& stub, const std::string& license, TInstallTrailer t) {
  // The license is placed right after the stub, so both offsets equal the stub size: a 6000-byte
  // stub with a 10-byte license gives offsets of 6000 and a trailer starting at 6010.
  t.stubsize = static_cast<std::int32_t>(stub.size());
  t.licenseoffset = static_cast<std::int32_t>(stub.size());
  return stub + license + TrailerBytes(t);
}

// Rewrites licenseoffset in a package's trailer (its last bytes).
void PutLicenseOffset(std::string& package, std::int32_t offset) {
  // The trailer occupies the last sizeof(TInstallTrailer) bytes of the package, and the license
  // offset sits at a fixed byte position inside it.
  std::memcpy(&package[package.size() - sizeof(TInstallTrailer) + 4452], &offset,
              sizeof offset);
}

// A valid trailer that each case copies and then changes in one field.
TInstallTrailer PelwickTrailer() {
  TInstallTrailer t = MakeEmptyTrailer();
  t.appname.set("Pelwick");
  t.version.set("2.3");
  t.mainexe.set("pelwick.exe");
  t.installsubfolder.set("\\Pelwick");
  t.startmenufolder.set("\\Tolvara\\Pelwick");
  return t;
}

// Each case expects exactly one message box with this text and a single OK button, after which the
// program ends.
struct MessageCase {
  const char* name;
  std::string package;  // empty: the plain stub
  const char* args;
  const char* message;
};

class StartupMessages : public ::testing::Test {
 protected:
  void TearDown() override { DeleteRegistryTree(HKEY_LOCAL_MACHINE, kRecord); }
};

}  // namespace

TEST_F(StartupMessages, EachFailureShowsItsMessageAndEnds) {
  const std::string folder = TempFolder("vantrel_startup");
  const std::string stub = ReadFile(SetupExe());
  ASSERT_GT(stub.size(), 5236u);
  TInstallTrailer badLength = PelwickTrailer();
  badLength.signature.bytes[0] = 22;  // right characters, other length byte
  const std::string full = MakePackage(stub, "", PelwickTrailer());
  TInstallTrailer climbing = PelwickTrailer();
  climbing.startmenufolder.set("\\..\\..\\..\\..\\..\\..\\victim");
  TInstallTrailer startup = PelwickTrailer();
  startup.startmenufolder.set("\\Startup");
  std::string outside = MakePackage(stub, "", PelwickTrailer());
  PutLicenseOffset(outside, static_cast<std::int32_t>(stub.size()) + 1);  // into the trailer

  // Path present, Displayname empty.
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(kRecord, "Path", "C:\\Somewhere");
  // The key exists, but its empty Displayname must still count as no uninstall information.
  RegistryWriter(HKEY_LOCAL_MACHINE).WriteString(kRecord, "Displayname", "");

  // The case order matters only for file names; each case that brings a package writes it to its
  // own file.
  const MessageCase cases[] = {
      {"plain stub", "", "", "No install files attached!"},
      {"upper-case -UI means install", "", "-UI vantrel-startup.exe", "No install files attached!"},
      {"other signature length", MakePackage(stub, "", badLength), "", "No install files attached!"},
      {"-ui without a key", "", "-ui", "Could not find uninstall information for this program."},
      {"-ui with an unknown key", "", "-ui vantrel-nothing.exe",
       "Could not find uninstall information for this program."},
      {"-ui with an empty Displayname", "", "-ui vantrel-startup.exe",
       "Could not find uninstall information for this program."},
      {"-ui from a full package reads only the registry", full, "-ui vantrel-nothing.exe",
       "Could not find uninstall information for this program."},
      {"-ui with a key naming a path below App Paths", "", "-ui \"vantrel-startup.exe\\sub\"",
       "Could not find uninstall information for this program."},
      {"a Start Menu folder climbing out of Programs", MakePackage(stub, "", climbing), "",
       "This package's Start Menu folder \"\\..\\..\\..\\..\\..\\..\\victim\" is not a folder of its own below "
       "the Start Menu's Programs folder."},
      {"a license offset past the trailer", outside, "",
       "The installation package is damaged."},
      {"the shared Startup folder as Start Menu folder", MakePackage(stub, "", startup), "",
       "This package's Start Menu folder \"\\Startup\" is not a folder of its own below the Start Menu's "
       "Programs folder."},
  };
  // The counter gives each package file its own name, such as case0.exe or case1.exe, so no case
  // runs a file an earlier process may still hold.
  int n = 0;
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string exe = SetupExe();
    // An empty package means the built stub is run directly, with no data attached.
    if (!c.package.empty()) {
      exe = folder + "\\case" + std::to_string(n++) + ".exe";
      WriteFile(exe, c.package);
    }
    Process p(exe, c.args);
    // Null comes back when the process exits or 20 s pass without a box, and the assertion then
    // stops this case.
    HWND box = p.WaitMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(MessageBoxText(box), c.message);
    EXPECT_EQ(WindowText(box), "Vantrel");
    EXPECT_NE(MessageBoxIcon(box), 0u);  // the icon kind is checked in process, where handles compare
    EXPECT_EQ(MessageBoxButtons(box), std::vector<std::string>{"OK"});
    // The OK press is posted, so the check that follows waits up to 20 s for the program to end on
    // its own.
    PressMessageBoxButton(box, IDOK);
    EXPECT_TRUE(p.Exited(20000));
    // No wizard page ever appeared.
    EXPECT_TRUE(p.TopWindows().empty());
  }
  RemoveTree(folder);
}

TEST(Startup, ValidPackageOpensTheInstallWizard) {
  const std::string folder = TempFolder("vantrel_startup_ok");
  const std::string exe = folder + "\\pelwick-setup.exe";
  WriteFile(exe, MakePackage(ReadFile(SetupExe()), "", PelwickTrailer()));
  Process p(exe, "");
  // The wizard is found by its caption, built from the trailer's application name.
  HWND wizard = p.WaitWindow([](HWND h) { return WindowText(h) == "Pelwick Installer - Vantrel"; });
  ASSERT_NE(wizard, nullptr);
  RECT client;
  GetClientRect(wizard, &client);
  EXPECT_EQ(client.right, 506);
  EXPECT_EQ(client.bottom, 357);
  // No title-bar buttons.
  EXPECT_EQ(GetWindowLongA(wizard, GWL_STYLE) & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
}

TEST(Startup, SilentRunOfADamagedPackageEndsWithItsCode) {
  const std::string folder = TempFolder("vantrel_startup_damaged");
  const std::string stub = ReadFile(SetupExe());
  std::string package = MakePackage(stub, "", PelwickTrailer());
  // With an empty license the offset must equal the stub size; one byte less would start the
  // license inside the stub.
  PutLicenseOffset(package, static_cast<std::int32_t>(stub.size()) - 1);  // the archive would end inside the stub
  WriteFile(folder + "\\damaged.exe", package);
  Process p(folder + "\\damaged.exe", "/S /D=" + folder + "\\Pelwick");
  // The silent run ends without a message box; a box left open would keep the process alive past
  // ExitCode's 60 s.
  EXPECT_EQ(p.ExitCode(), 20u);  // kExitDamagedPackage
  // The damage is found before the destination folder is created.
  EXPECT_FALSE(Exists(folder + "\\Pelwick"));
  RemoveTree(folder);
}

TEST(Startup, SilentRunWithoutInstallDataEndsWithCodeTwo) {
  // The plain stub has no install data; both the silent install and the silent uninstall of an
  // unknown key end with 2 instead of showing a box.
  Process p(SetupExe(), "/S");
  EXPECT_EQ(p.ExitCode(), 2u);
  Process u(SetupExe(), "-ui vantrel-nothing.exe /S");
  EXPECT_EQ(u.ExitCode(), 2u);
}

// ---- reading the package's own data, in process

namespace {

struct LicenseCase {
  const char* name;
  std::uint8_t haslicense;
  std::string license;
  std::int32_t offsetShift;  // added to the true license offset
  bool expectLicense;
  std::string expectText;
};

}  // namespace

TEST(PackageData, LicenseRules) {
  const std::string folder = TempFolder("vantrel_pkgdata");
  const std::string stub(6000, 'S');
  // "Keep\0drop" is built with an explicit length of 9, so the zero byte reaches the file and the
  // reader must stop at it. With haslicense 0 the bytes after the stub are ignored, and the text
  // comes back empty.
  const LicenseCase cases[] = {
      {"plain license", 1, "Line one\r\nLine two", 0, true, "Line one\r\nLine two"},
      {"zero byte ends the text", 1, std::string("Keep\0drop", 9), 0, true, "Keep"},
      {"empty license", 1, "", 0, true, ""},
      {"haslicense 0 ignores the bytes", 0, "whatever", 0, false, ""},
  };
  for (const LicenseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TInstallTrailer t = PelwickTrailer();
    t.haslicense = c.haslicense;
    t.stubsize = static_cast<std::int32_t>(stub.size());
    t.licenseoffset = static_cast<std::int32_t>(stub.size()) + c.offsetShift;
    const std::string path = folder + "\\p.exe";
    WriteFile(path, stub + c.license + TrailerBytes(t));
    TInstallTrailer read;
    std::string license;
    ASSERT_EQ(ReadFromFile((path), read, license), TPackageState::Ok);
    EXPECT_EQ(read.haslicense != 0, c.expectLicense);
    EXPECT_EQ(license, c.expectText);
  }
  RemoveTree(folder);
}

// Offsets that put the archive or the license anywhere but between the stub and the trailer: bytes
// a signature would not cover, or none at all.
TEST(PackageData, OffsetsOutsideTheirPlacesAreDamage) {
  const std::string folder = TempFolder("vantrel_pkgdata3");
  const std::string stub(6000, 'S');
  struct Case {
    const char* name;
    std::int32_t stubsize, licenseoffset;
  };
  // Traced with a 6000-byte stub and no license: 6005 starts past the stub's end, inside the
  // trailer; 5999 starts inside the stub; -1 is no size at all; a stub of 6005 would cover part of
  // the trailer.
  const Case cases[] = {
      {"license beyond the trailer", 6000, 6005},
      {"license inside the stub", 6000, 5999},
      {"negative stub", -1, 6000},
      {"stub beyond the trailer", 6005, 6005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TInstallTrailer t = PelwickTrailer();
    t.haslicense = 0;
    t.stubsize = c.stubsize;
    t.licenseoffset = c.licenseoffset;
    const std::string path = folder + "\\p.exe";
    WriteFile(path, stub + TrailerBytes(t));
    TInstallTrailer read;
    std::string license;
    EXPECT_EQ(ReadFromFile(path, read, license), TPackageState::Damaged);
  }
  RemoveTree(folder);
}

TEST(PackageData, ShortOrForeignFiles) {
  const std::string folder = TempFolder("vantrel_pkgdata2");
  TInstallTrailer t;
  std::string license;
  // Too short for the reader, so Unreadable, the same result as a file that does not exist.
  WriteFile(folder + "\\short.exe", std::string(5235, 'x'));
  EXPECT_EQ(ReadFromFile((folder + "\\short.exe"), t, license), TPackageState::Unreadable);
  EXPECT_EQ(ReadFromFile((folder + "\\missing.exe"), t, license), TPackageState::Unreadable);
  WriteFile(folder + "\\foreign.exe", std::string(9000, 'x'));
  // Long enough, but without the signature, it is NoSignature rather than Unreadable.
  EXPECT_EQ(ReadFromFile((folder + "\\foreign.exe"), t, license), TPackageState::NoSignature);
  // Exactly a trailer and nothing else is a package with an empty stub.
  TInstallTrailer only = PelwickTrailer();
  WriteFile(folder + "\\only.exe", TrailerBytes(only));
  EXPECT_EQ(ReadFromFile((folder + "\\only.exe"), t, license), TPackageState::Ok);
  RemoveTree(folder);
}
