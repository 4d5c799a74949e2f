// Last-error slot, process and thread ids, and Sleep.
#include <windows.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {
// Each thread keeps its own, as on Windows.
thread_local DWORD t_LastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() {
  return t_LastError;
}

void SetLastError(DWORD dwErrCode) {
  t_LastError = dwErrCode;
}

DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

DWORD GetCurrentThreadId() {
  // The kernel's id, so that it matches what ps, gdb and /proc show.
  return static_cast<DWORD>(syscall(SYS_gettid));
}

void Sleep(DWORD dwMilliseconds) {
  constexpr DWORD kInfinite = 0xFFFFFFFF;
  if (dwMilliseconds == 0) {
    sched_yield();  // gives up the rest of the time slice, as Sleep(0) does
    return;
  }
  if (dwMilliseconds == kInfinite) {
    for (;;) pause();
  }
  timespec remaining{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
