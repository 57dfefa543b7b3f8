/*
 * Orders version texts by walking both strings one dot-separated component at a time. Next splits
 * each component into its number and a lower-cased remainder, and CompareVersions returns at the
 * first component where the two differ.
 */
#include "engine/productversion.h"

#include <cctype>
#include <cstddef>

namespace vantrel {

namespace {

struct Component {
  std::string number;  // digits without leading zeros
  std::string suffix;  // lower case
};

// Leading zeros are dropped, so "007" gives number "7", and "0" or a missing component gives an
// empty number; the suffix runs to the next dot, so "2beta" gives "2" and "beta".
Component Next(const std::string& text, std::size_t& at) {
  Component c;
  while (at < text.size() && text[at] == '0') ++at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) c.number += text[at++];
  while (at < text.size() && text[at] != '.') c.suffix += static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
  if (at < text.size()) ++at;  // the dot
  return c;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const Component x = Next(a, i), y = Next(b, j);
    // Numbers without leading zeros compare by length first, then by characters, so "10" beats "9"
    // and no digit string of any length can overflow.
    if (x.number.size() != y.number.size()) return x.number.size() < y.number.size() ? -1 : 1;
    if (const int c = x.number.compare(y.number)) return Sign(c);
    if (x.suffix != y.suffix) {
      if (x.suffix.empty()) return 1;
      if (y.suffix.empty()) return -1;
      return Sign(x.suffix.compare(y.suffix));
    }
  }
  return 0;
}

}  // namespace vantrel
