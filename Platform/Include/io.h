// The low-level file calls of the Windows C runtime (_fileno, _filelength...),
// which our wide C runtime declares with the rest.
#pragma once

#include "qel_wcrt.h"
