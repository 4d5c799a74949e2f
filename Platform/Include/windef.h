// Base types of the Win32 subset, with the sizes they have on 64-bit Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel_platform_api.h"

typedef char16_t WCHAR;  // one UTF-16 code unit, as wchar_t is on Windows
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PZZWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWCH;
typedef const WCHAR* PCZZWSTR;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const char* LPCCH;

typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint32_t DWORD;  // Windows' long types are 32-bit (LLP64)
typedef uint32_t ULONG;
typedef int32_t LONG;
// Signed, so failure codes, which have the top bit set, compare below zero.
typedef int32_t HRESULT;
typedef int32_t LSTATUS;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef int INT;
typedef unsigned int UINT;
typedef int BOOL;
typedef BOOL* LPBOOL;
// One byte, unlike the four-byte BOOL, so pointers to the two are not interchangeable.
typedef BYTE BOOLEAN;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const void* PCVOID;
typedef void* HANDLE;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

// Pointers to distinct incomplete structs, so the compiler rejects an HKEY passed as an HMODULE;
// HANDLE, a plain void*, accepts either.
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef INT_PTR (*FARPROC)();

// Both views share eight bytes: on a little-endian machine QuadPart 0x100000002 reads as LowPart 2
// and HighPart 1.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// Two DWORDs need only 4-byte alignment, so build the 64-bit value by shifting, not by casting the
// pointer.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

// The day of the week precedes the day of the month, which matters to positional initializers.
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

// Pastes the prefix on, so the argument must be a literal: TEXT("a") becomes u"a", matching WCHAR.
#define TEXT(quote) u##quote
#define __TEXT(quote) u##quote

// Carries a 16-bit id in the pointer value itself, never to be dereferenced; 0x10005 is cut to 5.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
// Bits above 31 are dropped: 0x112345678 gives 0x1234.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
