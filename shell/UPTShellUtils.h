// The utility layer of the shell controls in one include: item ID lists and their containers,
// folders, paths and display names, the system image list, system probes, and file-system change
// and device-change notification.
#pragma once
#include "shell/changenotify.h"
#include "shell/devicechange.h"
#include "shell/pidl.h"
#include "shell/pidllist.h"
#include "shell/shellfolder.h"
#include "shell/shellsystem.h"
#include "support/syslib.h"
