// Last-error slot, process and thread ids, and Sleep.
#include <windows.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <atomic>

namespace {
// Each thread keeps its own, as on Windows.
thread_local DWORD t_LastError = ERROR_SUCCESS;

// The ids are asked of the kernel once (a system call costs more than a
// formatted trace line) and forgotten in the child of a fork, whose ids differ.
std::atomic<DWORD> g_ProcessId{0};
thread_local DWORD t_ThreadId = 0;

void ForgetIdsInForkedChild() {
  g_ProcessId.store(0);
  t_ThreadId = 0;  // the child's one thread is the one that forked
}

const int g_ForkHandlerRegistered = pthread_atfork(nullptr, nullptr, &ForgetIdsInForkedChild);
}  // namespace

DWORD GetLastError() { return t_LastError; }

void SetLastError(DWORD dwErrCode) { t_LastError = dwErrCode; }

DWORD GetCurrentProcessId() {
  DWORD id = g_ProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    id = static_cast<DWORD>(getpid());
    g_ProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

DWORD GetCurrentThreadId() {
  // The kernel's id, so that it matches what ps, gdb and /proc show.
  if (t_ThreadId == 0) {
    t_ThreadId = static_cast<DWORD>(syscall(SYS_gettid));
  }
  return t_ThreadId;
}

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();  // gives up the rest of the time slice, as Sleep(0) does
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec remaining{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
