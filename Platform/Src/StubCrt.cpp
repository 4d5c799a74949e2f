// Placeholders until the real implementation lands: each one says so,
// so that a call that reaches it is seen at once. Delete what you replace.
#include <windows.h>
#include <cfgmgr32.h>

#include "StubSupport.h"

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  QelStubReached("_vsnwprintf");
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  QelStubReached("_snwprintf");
}

int _vsnwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, va_list args) {
  QelStubReached("_vsnwprintf_s");
}

int _snwprintf_s(WCHAR* buffer, size_t sizeOfBuffer, size_t count, const WCHAR* format, ...) {
  QelStubReached("_snwprintf_s");
}

int vswprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, va_list args) {
  QelStubReached("vswprintf_s");
}

int swprintf_s(WCHAR* buffer, size_t sizeOfBuffer, const WCHAR* format, ...) {
  QelStubReached("swprintf_s");
}

int _vscwprintf(const WCHAR* format, va_list args) {
  QelStubReached("_vscwprintf");
}

int _scwprintf(const WCHAR* format, ...) {
  QelStubReached("_scwprintf");
}

int swscanf(const WCHAR* buffer, const WCHAR* format, ...) {
  QelStubReached("swscanf");
}

int vswscanf(const WCHAR* buffer, const WCHAR* format, va_list args) {
  QelStubReached("vswscanf");
}

int _wtoi(const WCHAR* str) {
  QelStubReached("_wtoi");
}

long _wtol(const WCHAR* str) {
  QelStubReached("_wtol");
}

unsigned long wcstoul(const WCHAR* str, WCHAR** end, int base) {
  QelStubReached("wcstoul");
}

long wcstol(const WCHAR* str, WCHAR** end, int base) {
  QelStubReached("wcstol");
}

size_t wcslen(const WCHAR* str) {
  QelStubReached("wcslen");
}

size_t wcsnlen(const WCHAR* str, size_t maxCount) {
  QelStubReached("wcsnlen");
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
  QelStubReached("wcscmp");
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
  QelStubReached("wcsncmp");
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
  QelStubReached("_wcsicmp");
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
  QelStubReached("_wcsnicmp");
}

const WCHAR* wcschr(const WCHAR* str, WCHAR c) {
  QelStubReached("wcschr");
}

WCHAR* wcschr(WCHAR* str, WCHAR c) {
  QelStubReached("wcschr");
}

const WCHAR* wcsrchr(const WCHAR* str, WCHAR c) {
  QelStubReached("wcsrchr");
}

WCHAR* wcsrchr(WCHAR* str, WCHAR c) {
  QelStubReached("wcsrchr");
}

const WCHAR* wcsstr(const WCHAR* str, const WCHAR* sub) {
  QelStubReached("wcsstr");
}

WCHAR* wcsstr(WCHAR* str, const WCHAR* sub) {
  QelStubReached("wcsstr");
}

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler) {
  QelStubReached("_set_invalid_parameter_handler");
}

_invalid_parameter_handler _get_invalid_parameter_handler() {
  QelStubReached("_get_invalid_parameter_handler");
}

errno_t wcscpy_s(WCHAR* destination, rsize_t capacity, const WCHAR* source) {
  QelStubReached("wcscpy_s");
}

errno_t wcscat_s(WCHAR* destination, rsize_t capacity, const WCHAR* source) {
  QelStubReached("wcscat_s");
}

errno_t wcsncpy_s(WCHAR* destination, rsize_t capacity, const WCHAR* source, rsize_t count) {
  QelStubReached("wcsncpy_s");
}

FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag) {
  QelStubReached("_wfsopen");
}

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
  QelStubReached("_wfopen");
}

int fwprintf(FILE* stream, const WCHAR* format, ...) {
  QelStubReached("fwprintf");
}

int vfwprintf(FILE* stream, const WCHAR* format, va_list args) {
  QelStubReached("vfwprintf");
}

int fputws(const WCHAR* str, FILE* stream) {
  QelStubReached("fputws");
}

int _fileno(FILE* stream) {
  QelStubReached("_fileno");
}

long _filelength(int fd) {
  QelStubReached("_filelength");
}

long long _filelengthi64(int fd) {
  QelStubReached("_filelengthi64");
}
