// Placeholders until the real implementation lands: each one says so,
// so that a call that reaches it is seen at once. Delete what you replace.
#include <windows.h>
#include <cfgmgr32.h>

#include "StubSupport.h"

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return {};
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return {};
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return {};
}

BOOL FreeLibrary(HMODULE hLibModule) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return {};
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return {};
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return {};
}
