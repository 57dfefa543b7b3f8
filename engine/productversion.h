// Ordering of application version texts, for telling an upgrade from a downgrade.
// Portable, no state, any thread.
#pragma once
#include <string>

namespace vantrel {

// Compares two version texts component by component (split at '.'): the leading number of each
// component numerically, a missing component as 0, then what follows the number, where nothing
// ranks above something ("2.0" > "2.0beta", as a release is newer than its previews) and two
// suffixes compare by their characters, case ignored. "1.10" > "1.9", "1.0" == "1.0.0".
// Returns <0, 0 or >0.
int CompareVersions(const std::string& a, const std::string& b);

}  // namespace vantrel
