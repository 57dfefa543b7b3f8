/*
 * Builds and inspects the fixed install trailer. MakeEmptyTrailer gives builders a zeroed record
 * that carries the signature, and the other functions answer what the setup program asks of a
 * trailer it has read: whether the signature matches, which product id it carries, which Uninstall
 * key it names and how many shortcuts it lists.
 */
#include "engine/trailer.h"

#include <cstring>

namespace vantrel {

TInstallTrailer MakeEmptyTrailer() {
  TInstallTrailer t;
  // Zeroing the whole record also clears producttag, so a fresh trailer carries no product id
  // until a builder writes the tag.
  std::memset(&t, 0, sizeof t);
  t.signature.set(kTrailerSignature);
  t.reserved24 = 1;
  t.reserved609 = 1;
  t.reserved866 = 1;
  return t;
}

bool CheckSignature(const TInstallTrailer& trailer) {
  // The signature's length, 21, must equal the stored length byte before its characters are
  // compared.
  const std::size_t len = std::strlen(kTrailerSignature);
  return trailer.signature.bytes[0] == len &&
         std::memcmp(trailer.signature.bytes + 1, kTrailerSignature, len) == 0;
}

bool HasProductTag(const TInstallTrailer& trailer) {
  return std::memcmp(trailer.producttag, kProductTag, sizeof kProductTag) == 0;
}

std::string ProductId(const TInstallTrailer& trailer) {
  return HasProductTag(trailer) ? trailer.productid.get() : std::string();
}

bool ValidProductId(const std::string& id) {
  if (id.empty() || id.size() > 127) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == '{' || c == '}';
    if (!ok) return false;
  }
  return id.find_first_not_of(".") != std::string::npos;  // never "." or "..": they name no key of their own
}

std::string UninstallKeyName(const TInstallTrailer& trailer) {
  const std::string id = ProductId(trailer);
  return id.empty() ? trailer.appname.get() : id;
}

int ShortcutCount(const TInstallTrailer& trailer) {
  // Counting stops at the first empty target, so any entry after a gap is not counted.
  int n = 0;
  while (n < kMaxShortcuts && !trailer.shortcuttargets[n].empty()) ++n;
  return n;
}

}  // namespace vantrel
