/*
 * Turns a package's install trailer into a winget installer manifest and hashes the installer file
 * the manifest points at. InstallerManifest reads the names and version from the trailer, which
 * stores them in Windows-1252, converts each to UTF-8 and wraps it with Quoted before writing
 * YAML. The switches, return codes and architecture it writes are fixed. The identifier is either
 * the caller's own or one ManifestIdentifier builds from the publisher and application names.
 * FileSha256 gives the upper-case hexadecimal digest that ManifestOptions::sha256 expects.
 */
#include "tools/pack/manifest.h"

#include <nettle/sha2.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/trailer.h"
#include "tools/pack/codepage.h"

namespace vantrel::pack {

namespace {

// Exit codes of the setup program and the response winget gives each.
struct ReturnCode {
  int code;
  const char* response;
};
// Each row becomes one list item under ExpectedReturnCodes, in this order; two codes share the
// response custom.
constexpr ReturnCode kReturnCodes[] = {
    {112, "diskFull"},                 // ERROR_DISK_FULL
    {1602, "cancelledByUser"},         // ERROR_INSTALL_USEREXIT
    {1603, "contactSupport"},          // ERROR_INSTALL_FAILURE
    {1618, "installInProgress"},       // ERROR_INSTALL_ALREADY_RUNNING
    {1638, "downgrade"},               // ERROR_PRODUCT_VERSION: a newer version is installed
    {3010, "rebootRequiredToFinish"},  // ERROR_SUCCESS_REBOOT_REQUIRED
    {20, "custom"},                    // the package is damaged
    {21, "invalidParameter"},          // a wrong or missing password
    {22, "custom"},                    // the main program's name is registered by another product
    {23, "fileInUse"},                 // files of the installation are held by running programs
};

// A YAML scalar in single quotes: nothing inside is special but the quote itself.
std::string Quoted(const std::string& utf8) {
  std::string out = "'";
  // Doubling the quote is the only escape single-quoted YAML has, so it's becomes 'it''s';
  // backslashes and colons pass through unchanged.
  for (const char c : utf8) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Keeps only ASCII letters and digits and capitalises the first of each run: "my app 2" gives
// "MyApp2". Bytes at 0x80 and above, such as accented Windows-1252 letters, are dropped and, like
// spaces, start a new run. A name with no ASCII letter or digit yields an empty string.
std::string Letters(const std::string& cp1252) {
  std::string out;
  bool upper = true;
  for (const char raw : cp1252) {
    const unsigned char c = static_cast<unsigned char>(raw);
    if (c < 0x80 && std::isalnum(c)) {
      out += upper ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
      upper = false;
    } else {
      upper = true;
    }
  }
  return out;
}

}  // namespace

std::string ManifestIdentifier(const PackageInfo& info) {
  // The publisher is read only when the trailer carries the product tag; otherwise it counts as
  // absent.
  const std::string publisher = HasProductTag(info.trailer) ? Letters(info.trailer.publisher.get()) : std::string();
  const std::string app = Letters(info.trailer.appname.get());
  // Publisher "blue sky" and application "viewer" give "BlueSky.Viewer"; when the publisher yields
  // nothing, the result is "Viewer" alone, with no dot.
  return publisher.empty() ? app : publisher + "." + app;
}

std::string InstallerManifest(const PackageInfo& info, const ManifestOptions& options) {
  const TInstallTrailer& t = info.trailer;
  // Checked before any text is produced, so a package without a version never gets a partial
  // manifest.
  if (t.version.empty()) throw PackError("the package has no version, which a manifest needs");
  const std::string id = options.identifier.empty() ? ManifestIdentifier(info) : options.identifier;
  const std::string publisher = HasProductTag(t) ? Cp1252ToUtf8(t.publisher.get()) : std::string();
  std::ostringstream y;
  // Values from the package go through Quoted, so quotes or colons in names stay plain text;
  // <INSTALLPATH> and <LOGPATH> are placeholders that winget fills in.
  y << "# Installer manifest of " << Quoted(Cp1252ToUtf8(t.appname.get())) << ", written by vantrel-pack\n"
    << "PackageIdentifier: " << Quoted(id) << "\n"
    << "PackageVersion: " << Quoted(Cp1252ToUtf8(t.version.get())) << "\n"
    << "InstallerType: exe\n"
    << "Scope: machine\n"
    << "InstallModes:\n  - interactive\n  - silent\n  - silentWithProgress\n"
    << "InstallerSwitches:\n"
    << "  Silent: '/S'\n"
    << "  SilentWithProgress: '/S'\n"
    << "  InstallLocation: '/D=<INSTALLPATH>'\n"
    << "  Log: '/LOG=<LOGPATH>'\n"
    << "ExpectedReturnCodes:\n";
  for (const ReturnCode& r : kReturnCodes)
    y << "  - InstallerReturnCode: " << r.code << "\n    ReturnResponse: " << r.response << "\n";
  y << "AppsAndFeaturesEntries:\n"
    << "  - DisplayName: " << Quoted(Cp1252ToUtf8(t.appname.get())) << "\n";
  if (!publisher.empty()) y << "    Publisher: " << Quoted(publisher) << "\n";
  y << "    DisplayVersion: " << Quoted(Cp1252ToUtf8(t.version.get())) << "\n"
    << "    ProductCode: " << Quoted(Cp1252ToUtf8(UninstallKeyName(t))) << "\n"
    << "Installers:\n"
    << "  - Architecture: x86\n"
    << "    InstallerUrl: " << Quoted(options.url) << "\n"
    << "    InstallerSha256: " << Quoted(options.sha256) << "\n"
    << "ManifestType: installer\n"
    << "ManifestVersion: 1.6.0\n";
  return y.str();
}

std::string FileSha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError(path.u8string() + " cannot be read");
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::vector<char> buf(1 << 16);
  // A short final read sets failbit and ends the loop, but gcount still reports the bytes it got,
  // so the last partial piece is hashed too; an update of zero bytes changes nothing.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    sha256_update(&ctx, static_cast<std::size_t>(in.gcount()), reinterpret_cast<const std::uint8_t*>(buf.data()));
  }
  if (in.bad()) throw PackError(path.u8string() + " cannot be read");
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  std::string hex;
  char two[3];
  for (const std::uint8_t b : digest) {
    // Two upper-case hex digits per byte turn the 32-byte digest into 64 characters; the third
    // byte of the buffer holds snprintf's terminator.
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

}  // namespace vantrel::pack
