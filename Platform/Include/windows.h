// The Win32 subset of the platform layer: what Lanvane's sources expect of <windows.h>.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "winreg.h"
#include "winuser.h"
#include "qel_wcrt.h"
