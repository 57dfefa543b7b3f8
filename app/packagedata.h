// Reads what the installer needs from the end of its own file: the trailer and the license text.
#pragma once
#include <string>

#include "engine/trailer.h"

namespace vantrel {

enum class TPackageState {
  Ok,           // trailer read and signed
  Unreadable,   // file missing, or shorter than a trailer: end silently
  NoSignature,  // the last bytes are not an install trailer
};

// Fills trailer and license. A license that cannot be read whole (or whose offset lies beyond the
// trailer) clears haslicense; a zero byte ends the text.
TPackageState ReadPackageData(const std::string& path, TInstallTrailer& trailer, std::string& license);

}  // namespace vantrel
