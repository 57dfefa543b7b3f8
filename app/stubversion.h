// The setup program's own version, in its version resource. The shared uninstaller in the Windows
// folder is only ever replaced by a copy whose version is not lower, so raise it with every change
// to what the program installs or how it reads the install record.
#pragma once
#define VANTREL_STUB_VERSION 1, 2, 0, 0
#define VANTREL_STUB_VERSION_TEXT "1.2.0.0"
