// The kernel32 subset: time, counters, ids, locks, events, environment, heap,
// modules, debugger output and the code-page conversions.
#pragma once

#include <cstdint>

#include "windef.h"
#include "winerror.h"

// ---- errors of the calling thread
QEL_PLATFORM_API DWORD WINAPI GetLastError();
QEL_PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);

// ---- time and counters
QEL_PLATFORM_API void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
QEL_PLATFORM_API void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
QEL_PLATFORM_API BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
QEL_PLATFORM_API BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
QEL_PLATFORM_API DWORD WINAPI GetTickCount();
#define INFINITE 0xFFFFFFFF
QEL_PLATFORM_API void WINAPI Sleep(DWORD dwMilliseconds);

// ---- process and thread
QEL_PLATFORM_API DWORD WINAPI GetCurrentProcessId();
QEL_PLATFORM_API DWORD WINAPI GetCurrentThreadId();

// ---- critical sections (re-entrant, as on Windows)
typedef struct _RTL_CRITICAL_SECTION {
  alignas(16) unsigned char Opaque[64];  // a recursive pthread mutex lives here
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

QEL_PLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// A contended enter tries the section this many times before it waits; always succeeds.
QEL_PLATFORM_API BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                                   DWORD dwSpinCount);
QEL_PLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
QEL_PLATFORM_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
QEL_PLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
QEL_PLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- kernel objects: events, and the waits on them
// Only unnamed events: a name gives NULL with ERROR_NOT_SUPPORTED, since
// nothing here shares objects between processes by name.
#define WAIT_OBJECT_0 static_cast<DWORD>(0x00000000)
#define WAIT_FAILED static_cast<DWORD>(0xFFFFFFFF)
QEL_PLATFORM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                            BOOL bInitialState, LPCWSTR lpName);
QEL_PLATFORM_API BOOL WINAPI SetEvent(HANDLE hEvent);
QEL_PLATFORM_API BOOL WINAPI ResetEvent(HANDLE hEvent);
QEL_PLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
QEL_PLATFORM_API BOOL WINAPI CloseHandle(HANDLE hObject);

// ---- environment (names compare without regard to case)
QEL_PLATFORM_API DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
QEL_PLATFORM_API BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
QEL_PLATFORM_API UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

// ---- debugger output (to the file or stream named by QEL_DEBUG_OUTPUT, else dropped)
QEL_PLATFORM_API void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);

// ---- process heap
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
QEL_PLATFORM_API HANDLE WINAPI GetProcessHeap();
QEL_PLATFORM_API LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
QEL_PLATFORM_API BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

// ---- modules
// Modules keep their Windows file names ("Lanvane.DLL"; ".DLL" matches in any case)
// and their HMODULE is their base address. Paths are Windows paths, mapped onto the
// file system as qel_paths.h describes (drive paths below $QEL_SYSTEM_ROOT, native
// "/..." paths as they are). A name without an extension gets ".DLL"; a trailing dot
// means none. A bare name is looked for among the loaded modules, then beside the
// main program, then in the system directory: never in the current directory.
// A module that exports DllMain (C linkage) has it called at attach and detach.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
QEL_PLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
QEL_PLATFORM_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
QEL_PLATFORM_API BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
QEL_PLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
QEL_PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
QEL_PLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// ---- code pages
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080
QEL_PLATFORM_API UINT WINAPI GetACP();
QEL_PLATFORM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                                LPWSTR lpWideCharStr, int cchWideChar);
QEL_PLATFORM_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                                LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                                LPBOOL lpUsedDefaultChar);
