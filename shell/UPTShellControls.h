// The shell controls in one include: node data, folder locator, and the shell folder tree with its
// commands and drag and drop.
#pragma once
#include "shell/shelldata.h"
#include "shell/shelltree.h"
#include "shell/shelltreeops.h"
