// Bounded copy and append into fixed wide buffers. A bad call never ends the
// process: it empties the destination, returns the runtime's error number and
// writes an error line with the caller's source name and line.
#pragma once

#include <windows.h>

#include "QelDebug.h"

QEL_EXPORT void QelSecureInvalidParameterHandler(const WCHAR* expression, const WCHAR* function, const WCHAR* file,
                                                 unsigned int line, uintptr_t reserved);

QEL_EXPORT int QelSafeCopy(const WCHAR* file, int line, WCHAR* destination, unsigned long long capacity,
                           const WCHAR* source);
QEL_EXPORT int QelSafeCat(const WCHAR* file, int line, WCHAR* destination, unsigned long long capacity,
                          const WCHAR* source);

// Traced forms for fixed arrays: the capacity is the array's size.
template <size_t N>
int QelSafeCopy(const WCHAR* file, int line, WCHAR (&destination)[N], const WCHAR* source) {
  int result = 0;
  CQelTraceScope trace(TEXT("QelSafeCopy"), &result);
  result = QelSafeCopy(file, line, destination, N, source);
  return result;
}

template <size_t N>
int QelSafeCat(const WCHAR* file, int line, WCHAR (&destination)[N], const WCHAR* source) {
  int result = 0;
  CQelTraceScope trace(TEXT("QelSafeCat"), &result);
  result = QelSafeCat(file, line, destination, N, source);
  return result;
}
