// The bases of the shell controls in one include: the tree view base with node context menus and
// custom drawing.
#pragma once
#include "shell/treelist.h"
