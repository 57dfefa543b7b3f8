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
};

// Fills trailer and license. A license that cannot be read whole (or whose offset lies outside the
// package before the trailer) clears haslicense; a zero byte ends the text. Sizes are bounded by
// the package's length before anything is allocated. Portable.
TPackageState ReadPackageData(IPackageReader& package, TInstallTrailer& trailer, std::string& license);


// Reads the archive header at the absolute offset `at` (the trailer's stubsize); false when it
// cannot be read whole.
bool ReadArchiveHeader(IPackageReader& package, std::int64_t at, ArchiveHeader& header);

}  // namespace vantrel
