// The setup program's support routines in one include: large-file access, folder and registry
// lookups, path utilities, shortcuts and program launch.
#pragma once
#include "support/folders.h"
#include "support/largefile.h"
#include "support/paths.h"
#include "support/pathstr.h"
#include "support/shortcuts.h"
