#include "engine/trailer.h"

#include <cstring>

namespace vantrel {

TInstallTrailer MakeEmptyTrailer() {
  TInstallTrailer t;
  std::memset(&t, 0, sizeof t);
  t.signature.set(kTrailerSignature);
  t.reserved24 = 1;
  t.reserved609 = 1;
  t.reserved866 = 1;
  return t;
}

bool CheckSignature(const TInstallTrailer& trailer) {
  const std::size_t len = std::strlen(kTrailerSignature);
  return trailer.signature.bytes[0] == len &&
         std::memcmp(trailer.signature.bytes + 1, kTrailerSignature, len) == 0;
}

int ShortcutCount(const TInstallTrailer& trailer) {
  int n = 0;
  while (n < kMaxShortcuts && !trailer.shortcuttargets[n].empty()) ++n;
  return n;
}

}  // namespace vantrel
