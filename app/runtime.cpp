// The setup program's share of the C++ runtime, replaced where the library's own costs more than it
// gives in a program that travels inside every package.
#include <cstdlib>

namespace __gnu_cxx {

// The library's handler for an exception nobody catches prints the exception's type, which takes a
// demangler and the formatted-output code of the C library (some 60 KiB). The setup program catches
// at its entry points and window procedures; should anything still get through, ending at once is
// all that is left to do.
void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
