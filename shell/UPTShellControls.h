// The shell controls in one include: node data, folder locator and the shell folder tree.
#pragma once
#include "shell/shelldata.h"
#include "shell/shelltree.h"
