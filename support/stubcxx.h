// Included ahead of every source of the setup program (see the top-level CMakeLists.txt). The C++
// library declares its string classes as instantiated in the library, so any use links the library's
// whole instantiation (some 30 KiB each for char and wchar_t strings, kept whole because their unwind
// tables refer to every function). Without those declarations each file instantiates only the
// members it uses.
#pragma once
#ifdef __cplusplus
#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE 0
#endif
