#include "QelUnderWine.h"

#include <windows.h>

bool QelUnderWine() {
  // Wine's ntdll exports its version; Windows' ntdll and the platform layer have no such call.
  // Asked once, so that tests may call this between a call and its GetLastError.
  static const bool underWine = [] {
    const DWORD lastError = GetLastError();
    const HMODULE ntdll = GetModuleHandleW(TEXT("ntdll.dll"));
    const bool found = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    SetLastError(lastError);
    return found;
  }();
  return underWine;
}
