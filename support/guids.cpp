// Defines the interface and class identifiers of the system headers, each as its own selectable
// constant, so that the linker keeps only those the program uses. The system's uuid library holds
// them all in one 40 KiB block that the setup program would otherwise carry whole.
#include <initguid.h>

#include <windows.h>
#include <ole2.h>
#include <oleidl.h>
#include <shlobj.h>
#include <shobjidl.h>

// Declared by a header that the lines above reach before the definitions are switched on.
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
