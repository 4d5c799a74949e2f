#include "QelUnderWine.h"

#include <windows.h>

bool QelUnderWine() {
  // Wine's ntdll exports its version; Windows' ntdll and the platform layer have no such call.
  const HMODULE ntdll = GetModuleHandleW(TEXT("ntdll.dll"));
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
