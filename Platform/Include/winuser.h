// The user32 subset: string resources of a module.
#pragma once

#include "windef.h"

QEL_PLATFORM_API int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
