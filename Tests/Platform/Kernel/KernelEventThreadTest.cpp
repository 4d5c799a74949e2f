// Events across threads: a set wakes a waiter, an auto-reset event lets one
// waiter through for each set. The ThreadSanitizer step runs these too.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "QelScopedHandle.h"

namespace {

TEST(KernelEventThreadTest, ASetWakesAWaiterOfAnotherThread) {
  for (const DWORD timeout : {INFINITE, DWORD{60000}}) {
    QelScopedHandle event = QelNewEvent(false);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(event.get(), timeout); });
    Sleep(10);  // most often the waiter is blocked by now; the test holds either way
    ASSERT_TRUE(SetEvent(event.get()));
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0, result) << timeout;
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event.get(), 0)) << "the waiter took the signal";
  }
}

TEST(KernelEventThreadTest, AnAutoResetEventLetsOneWaiterThroughEachSet) {
  constexpr int kWaiters = 4;
  QelScopedHandle event = QelNewEvent(false);
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event.get(), 60000) == WAIT_OBJECT_0) ++through;
    });
  }
  for (int set = 1; set <= kWaiters; ++set) {
    ASSERT_TRUE(SetEvent(event.get()));
    while (through.load() < set) Sleep(1);
    Sleep(5);
    EXPECT_EQ(set, through.load()) << "one set, one waiter";
  }
  for (std::thread& waiter : waiters) waiter.join();
}

TEST(KernelEventThreadTest, AManualResetEventReleasesEveryWaiter) {
  constexpr int kWaiters = 4;
  QelScopedHandle event = QelNewEvent(true);
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event.get(), INFINITE) == WAIT_OBJECT_0) ++through;
    });
  }
  ASSERT_TRUE(SetEvent(event.get()));
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(kWaiters, through.load());
}

}  // namespace
