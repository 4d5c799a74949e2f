// The wide C runtime of Windows for 16-bit WCHAR text, which glibc's wchar_t
// functions cannot serve. Overloads on WCHAR sit beside glibc's wchar_t ones.
// Formats follow the Windows conventions: in a wide format "%s" and "%c" take
// wide text, "%S" and "%C" narrow text; "%hs"/"%ls"/"%ws" and "%I64d" work.
#pragma once

// The standard headers come first: their using-declarations of the wchar_t
// functions must not see the WCHAR overloads declared here.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "share.h"
#include "windef.h"

typedef int errno_t;
typedef size_t rsize_t;
#define _TRUNCATE (static_cast<size_t>(-1))
#ifndef STRUNCATE
#define STRUNCATE 80  // wcsncpy_s with _TRUNCATE cut the text
#endif

// ---- formatting
// Microsoft semantics: at most count characters; -1 when the output did not fit
// (then the buffer holds count characters, not terminated).
QEL_PLATFORM_API int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
QEL_PLATFORM_API int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
// Always terminates; count may be _TRUNCATE. -1 on truncation.
QEL_PLATFORM_API int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, va_list args);
QEL_PLATFORM_API int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...);
QEL_PLATFORM_API int vswprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, va_list args);
QEL_PLATFORM_API int swprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, ...);
// Number of characters the format would produce, terminator excluded.
QEL_PLATFORM_API int _vscwprintf(const WCHAR* format, va_list args);
QEL_PLATFORM_API int _scwprintf(const WCHAR* format, ...);

// ---- scanning: "%x", "%X", "%d", "%u", "%i", "%s", "%c", widths, "%*", literals, white space
QEL_PLATFORM_API int swscanf(const WCHAR* buffer, const WCHAR* format, ...);
QEL_PLATFORM_API int vswscanf(const WCHAR* buffer, const WCHAR* format, va_list args);

// ---- numbers
QEL_PLATFORM_API int _wtoi(const WCHAR* str);
QEL_PLATFORM_API long _wtol(const WCHAR* str);
QEL_PLATFORM_API unsigned long wcstoul(const WCHAR* str, WCHAR** end, int base);
QEL_PLATFORM_API long wcstol(const WCHAR* str, WCHAR** end, int base);

// ---- strings
QEL_PLATFORM_API size_t wcslen(const WCHAR* str);
QEL_PLATFORM_API size_t wcsnlen(const WCHAR* str, size_t maxCount);
QEL_PLATFORM_API int wcscmp(const WCHAR* a, const WCHAR* b);
QEL_PLATFORM_API int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count);
QEL_PLATFORM_API int _wcsicmp(const WCHAR* a, const WCHAR* b);  // folds ASCII letters only
QEL_PLATFORM_API int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
QEL_PLATFORM_API const WCHAR* wcschr(const WCHAR* str, WCHAR c);
QEL_PLATFORM_API WCHAR* wcschr(WCHAR* str, WCHAR c);
QEL_PLATFORM_API const WCHAR* wcsrchr(const WCHAR* str, WCHAR c);
QEL_PLATFORM_API WCHAR* wcsrchr(WCHAR* str, WCHAR c);
QEL_PLATFORM_API const WCHAR* wcsstr(const WCHAR* str, const WCHAR* sub);
QEL_PLATFORM_API WCHAR* wcsstr(WCHAR* str, const WCHAR* sub);

// ---- bounds-checked copies (Annex K as the Windows C runtime has it)
typedef void (*_invalid_parameter_handler)(const WCHAR* expression, const WCHAR* function, const WCHAR* file,
                                           unsigned int line, uintptr_t reserved);
// Without a handler an invalid parameter ends the process, as on Windows.
QEL_PLATFORM_API _invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);
QEL_PLATFORM_API _invalid_parameter_handler _get_invalid_parameter_handler();
QEL_PLATFORM_API errno_t wcscpy_s(WCHAR* destination, rsize_t capacity, const WCHAR* source);
QEL_PLATFORM_API errno_t wcscat_s(WCHAR* destination, rsize_t capacity, const WCHAR* source);
QEL_PLATFORM_API errno_t wcsncpy_s(WCHAR* destination, rsize_t capacity, const WCHAR* source, rsize_t count);

// ---- files
// Opens with a share mode (_SH_DENYWR...) enforced across processes; text mode
// ("t" or no "b") writes CR LF line ends and narrow text in UTF-8. The stream
// is closed with the ordinary fclose, which also releases its share lock.
QEL_PLATFORM_API FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag);
QEL_PLATFORM_API FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);
QEL_PLATFORM_API int fwprintf(FILE* stream, const WCHAR* format, ...);
QEL_PLATFORM_API int vfwprintf(FILE* stream, const WCHAR* format, va_list args);
QEL_PLATFORM_API int fputws(const WCHAR* str, FILE* stream);
// The code page in which text-mode streams write wide text: UTF-8 here, whatever the locale.
QEL_PLATFORM_API unsigned int ___lc_codepage_func();
QEL_PLATFORM_API int _fileno(FILE* stream);
// Writes to the descriptor at once, past any stream's buffer; LF as CR LF for a text-mode stream's descriptor.
QEL_PLATFORM_API int _write(int fd, const void* buffer, unsigned int count);
QEL_PLATFORM_API long _filelength(int fd);
QEL_PLATFORM_API long long _filelengthi64(int fd);
