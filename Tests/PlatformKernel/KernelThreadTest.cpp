/*
 * Checks that the last error belongs to its thread, that process and thread ids match those of the
 * kernel, and that Sleep lasts at least as long as asked.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seenByOther = 0xdeadbeef;
  std::thread other([&] {
    seenByOther = GetLastError();  // a new thread starts clean
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  // Joining first makes seenByOther ready to read and ensures the other thread has set its own
  // error before this thread's value is checked.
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

TEST(Sleep, WaitsAtLeastTheTimeAsked) {
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  Sleep(30);
  QueryPerformanceCounter(&after);
  // Counter ticks divided by ticks per second give seconds, hence the factor 1000.
  const double elapsedMs = 1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) / static_cast<double>(frequency.QuadPart);
  EXPECT_GE(elapsedMs, 30.0);
  Sleep(0);  // yields and returns
}
