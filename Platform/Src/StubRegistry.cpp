// Placeholders until the real implementation lands: each one says so,
// so that a call that reaches it is seen at once. Delete what you replace.
#include <windows.h>
#include <cfgmgr32.h>

#include "StubSupport.h"

// Answers the registry calls as if the key or value asked for did not exist, by returning
// ERROR_FILE_NOT_FOUND for any arguments. Callers that fall back to defaults for missing settings
// therefore keep running. No handle, data or size is written through the output pointers, and
// nothing is stored.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  return ERROR_FILE_NOT_FOUND;
}

// Creation fails too, so phkResult and lpdwDisposition hold nothing to use afterwards.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegCloseKey(HKEY hKey) {
  return ERROR_FILE_NOT_FOUND;
}

// A size query with null lpData fails as well and leaves lpcbData unchanged.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return ERROR_FILE_NOT_FOUND;
}

// The first index already fails, and not with ERROR_NO_MORE_ITEMS, so an enumeration loop has to
// end on any status other than ERROR_SUCCESS.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegFlushKey(HKEY hKey) {
  return ERROR_FILE_NOT_FOUND;
}
