// The process heap on the C library's allocator.
#include <windows.h>

#include <cstdlib>

namespace {
// Only its address matters: the one heap handle of the process.
char g_ProcessHeap;
}  // namespace

HANDLE GetProcessHeap() { return &g_ProcessHeap; }

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (hHeap != &g_ProcessHeap) return nullptr;
  // A request of 0 bytes still yields a distinct block, as on Windows.
  const SIZE_T size = dwBytes == 0 ? 1 : dwBytes;
  return (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  if (hHeap != &g_ProcessHeap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::free(lpMem);  // freeing null succeeds, as on Windows
  return TRUE;
}
