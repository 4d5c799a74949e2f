// Placeholders until the real implementation lands: each one says so,
// so that a call that reaches it is seen at once. Delete what you replace.
#include <windows.h>
#include <cfgmgr32.h>

#include "StubSupport.h"

DWORD GetLastError() {
  QelStubReached("GetLastError");
}

void SetLastError(DWORD dwErrCode) {
  QelStubReached("SetLastError");
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  QelStubReached("GetLocalTime");
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  QelStubReached("GetSystemTime");
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  QelStubReached("QueryPerformanceCounter");
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  QelStubReached("QueryPerformanceFrequency");
}

DWORD GetTickCount() {
  QelStubReached("GetTickCount");
}

void Sleep(DWORD dwMilliseconds) {
  QelStubReached("Sleep");
}

DWORD GetCurrentProcessId() {
  QelStubReached("GetCurrentProcessId");
}

DWORD GetCurrentThreadId() {
  QelStubReached("GetCurrentThreadId");
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  QelStubReached("InitializeCriticalSection");
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  QelStubReached("EnterCriticalSection");
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  QelStubReached("TryEnterCriticalSection");
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  QelStubReached("LeaveCriticalSection");
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  QelStubReached("DeleteCriticalSection");
}

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  QelStubReached("GetEnvironmentVariableW");
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  QelStubReached("SetEnvironmentVariableW");
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  QelStubReached("GetSystemDirectoryW");
}

void OutputDebugStringW(LPCWSTR lpOutputString) {
  QelStubReached("OutputDebugStringW");
}

HANDLE GetProcessHeap() {
  QelStubReached("GetProcessHeap");
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  QelStubReached("HeapAlloc");
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  QelStubReached("HeapFree");
}

UINT GetACP() {
  QelStubReached("GetACP");
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
  QelStubReached("MultiByteToWideChar");
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  QelStubReached("WideCharToMultiByte");
}
