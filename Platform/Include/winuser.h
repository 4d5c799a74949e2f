// The user32 subset: string resources of a module.
#pragma once

#include "windef.h"

// Reads the string table that a resource module exports (qel_resources.h). Returns
// the characters copied, at most cchBufferMax - 1, and terminates; a capacity of 0
// stores a read-only pointer to the text in *lpBuffer. 0 for a missing string
// (ERROR_RESOURCE_NAME_NOT_FOUND). String ids are 16-bit; larger ones name none.
QEL_PLATFORM_API int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
