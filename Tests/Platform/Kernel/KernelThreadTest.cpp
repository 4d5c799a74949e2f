/*
 * Checks that the last error and the ids belong to the calling thread or process, and that Sleep
 * lasts its time. The results are held against a second thread, a forked child, the POSIX ids or
 * the performance counter. Threads report through captured locals, read only after join, and the
 * child through its exit status.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Neither error code of this test, so the check below fails unless the thread really stored what
  // it read.
  DWORD seenByOther = 0xdeadbeef;
  std::thread other([&] {
    seenByOther = GetLastError();  // a new thread starts clean
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  other.join();
  EXPECT_EQ(seenByOther, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Ids, ProcessIdIsThePidAndThreadIdsAreTheKernelOnes) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  // The main thread's kernel id is the process id.
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(getpid()));
  DWORD otherId = 0;
  std::thread other([&] { otherId = GetCurrentThreadId(); });
  other.join();
  EXPECT_NE(otherId, 0u);
  EXPECT_NE(otherId, GetCurrentThreadId());
}

// The ids are kept after the first call; a forked child must see its own.
TEST(Ids, ChildOfAForkSeesItsOwnIds) {
  // These calls also fill the kept ids before the fork; without them the child would have no stale
  // values to inherit.
  const DWORD parentProcess = GetCurrentProcessId();
  const DWORD parentThread = GetCurrentThreadId();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool own = GetCurrentProcessId() == static_cast<DWORD>(getpid()) && GetCurrentProcessId() != parentProcess &&
                     GetCurrentThreadId() == static_cast<DWORD>(gettid()) && GetCurrentThreadId() != parentThread;
    // Leaves without running the parent's exit handlers or the remaining tests a second time in
    // the child.
    _exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetCurrentProcessId(), parentProcess);
  EXPECT_EQ(GetCurrentThreadId(), parentThread);
}

TEST(Sleep, WaitsAtLeastTheTimeAsked) {
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  Sleep(30);
  QueryPerformanceCounter(&after);
  // Ticks to milliseconds: 300000 ticks at 10000000 per second give 30.0.
  const double elapsedMs =
      1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) / static_cast<double>(frequency.QuadPart);
  EXPECT_GE(elapsedMs, 30.0);
  Sleep(0);  // yields and returns
}
