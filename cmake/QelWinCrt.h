// Forced first include of every Windows translation unit. libstdc++ asks the
// mingw headers for their C99 printf family, in which a wide format's "%s"
// takes narrow text; our sources follow the Windows C runtime, where it takes
// wide text. Declaring the C headers first binds the Windows runtime's forms.
#pragma once

#undef __USE_MINGW_ANSI_STDIO
#define __USE_MINGW_ANSI_STDIO 0
#include <stdio.h>
#include <wchar.h>
