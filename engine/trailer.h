// The install trailer: the fixed 5236-byte configuration record at the very end of a package.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/shortstring.h"

namespace vantrel {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are read in place as little-endian");

constexpr std::size_t kTrailerSize = 5236;
constexpr int kMaxShortcuts = 6;
constexpr const char* kTrailerSignature = "Install Files Present";

#pragma pack(push, 1)
struct TInstallTrailer {
  ShortString<24> signature;
  std::int32_t reserved24;       // written as 1, never read
  std::int32_t stubsize;         // absolute offset of the archive region
  ShortString<256> startmenufolder;
  ShortString<256> mainexe;
  ShortString<65> version;
  std::uint8_t reserved609;      // written as 1, never read
  ShortString<256> appname;
  std::uint8_t reserved866;      // written as 1, never read
  ShortString<256> installsubfolder;
  ShortString<256> appdatafolder;
  ShortString<256> shortcuttargets[kMaxShortcuts];
  ShortString<256> shortcutcaptions[kMaxShortcuts];
  std::uint8_t haslicense;
  std::int32_t licenseoffset;    // absolute offset of the license text, end of the archive region
  // The product's identity, present when producttag holds kProductTag; packages of builders that
  // left these bytes zero have none and are registered by their names alone.
  char producttag[4];
  ShortString<128> productid;    // a GUID in braces or a dotted name; names the Uninstall key
  ShortString<256> publisher;
  std::uint8_t reserved4844[392];
};
#pragma pack(pop)

static_assert(sizeof(TInstallTrailer) == kTrailerSize);
static_assert(offsetof(TInstallTrailer, reserved24) == 24);
static_assert(offsetof(TInstallTrailer, stubsize) == 28);
static_assert(offsetof(TInstallTrailer, startmenufolder) == 32);
static_assert(offsetof(TInstallTrailer, mainexe) == 288);
static_assert(offsetof(TInstallTrailer, version) == 544);
static_assert(offsetof(TInstallTrailer, reserved609) == 609);
static_assert(offsetof(TInstallTrailer, appname) == 610);
static_assert(offsetof(TInstallTrailer, reserved866) == 866);
static_assert(offsetof(TInstallTrailer, installsubfolder) == 867);
static_assert(offsetof(TInstallTrailer, appdatafolder) == 1123);
static_assert(offsetof(TInstallTrailer, shortcuttargets) == 1379);
static_assert(offsetof(TInstallTrailer, shortcutcaptions) == 2915);
static_assert(offsetof(TInstallTrailer, haslicense) == 4451);
static_assert(offsetof(TInstallTrailer, licenseoffset) == 4452);
static_assert(offsetof(TInstallTrailer, producttag) == 4456);
static_assert(offsetof(TInstallTrailer, productid) == 4460);
static_assert(offsetof(TInstallTrailer, publisher) == 4588);
static_assert(offsetof(TInstallTrailer, reserved4844) == 4844);

constexpr char kProductTag[4] = {'V', 'P', 'I', '1'};

// A zeroed trailer with the signature and the reserved ones a builder writes.
TInstallTrailer MakeEmptyTrailer();

// Compares the length byte and the 21 characters of the signature; bytes 22 and 23 are not compared.
bool CheckSignature(const TInstallTrailer& trailer);

// The product id the package carries, or empty for a package without one (an older builder's).
std::string ProductId(const TInstallTrailer& trailer);
bool HasProductTag(const TInstallTrailer& trailer);
// A product id becomes a registry key name: 1 to 127 characters, letters, digits, '.', '-', '_',
// and braces around a GUID; never a backslash.
bool ValidProductId(const std::string& id);

// The name of the installation's Uninstall key (the ProductCode package managers know it by): the
// product id, or the application name for a package without one.
std::string UninstallKeyName(const TInstallTrailer& trailer);

// Number of leading shortcut entries with a non-empty target (at most six).
int ShortcutCount(const TInstallTrailer& trailer);

}  // namespace vantrel
