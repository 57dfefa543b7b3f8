// Reads what the installer needs from the end of its own file: the trailer and the license text.
#pragma once
#include <string>

#include "engine/archive.h"
#include "engine/packagereader.h"
#include "engine/trailer.h"

namespace vantrel {

enum class TPackageState {
  Ok,           // trailer read and signed
  Unreadable,   // file missing, or shorter than a trailer: end silently
  NoSignature,  // the last bytes are not an install trailer
  Damaged,      // the offsets do not put the archive and the license before the trailer
};

// Fills trailer and license. The trailer must place the archive from stubsize to licenseoffset and
// the license from there to the trailer (0 <= stubsize <= licenseoffset <= the trailer's position),
// so that of a signed package nothing is read that the signature does not cover; otherwise the
// package is Damaged. A license that cannot be read whole clears haslicense; a zero byte ends the text. Sizes are bounded by
// the package's length before anything is allocated. Portable.
TPackageState ReadPackageData(IPackageReader& package, TInstallTrailer& trailer, std::string& license);


// Reads the archive header at the absolute offset `at` (the trailer's stubsize); false when it
// cannot be read whole.
bool ReadArchiveHeader(IPackageReader& package, std::int64_t at, ArchiveHeader& header);

}  // namespace vantrel
