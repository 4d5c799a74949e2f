// A notification across threads: a wait blocked on it, with or without a
// timeout, ends once another thread changes the key. The ThreadSanitizer step
// runs these too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "QelScopedHandle.h"
#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"

namespace {

TEST(RegistryNotifyThreadTest, ABlockedWaitEndsWhenAnotherThreadChangesTheKey) {
  QelTempRegistry registry;
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched", key));
  for (const DWORD timeout : {INFINITE, DWORD{60000}}) {
    QelScopedHandle event = QelNewEvent(false);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event.get(), TRUE));
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(event.get(), timeout); });
    Sleep(10);
    ScopedKey other;
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched", other));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(other, u"V", timeout));
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0, result) << timeout;
  }
}

TEST(RegistryNotifyThreadTest, ThreadsRegisterWaitAndCloseTogether) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  QelTempRegistry registry;
  ScopedKey shared;
  ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", shared));
  std::vector<std::thread> threads;
  std::vector<int> missed(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      QelScopedHandle event = QelNewEvent();
      for (int round = 0; round < kRounds; ++round) {
        ScopedKey key;
        if (OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", key, KEY_READ) != ERROR_SUCCESS ||
            RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event.get(), TRUE) != ERROR_SUCCESS) {
          ++missed[t];
          continue;
        }
        SetDword(shared, u"Round", round);  // every thread writes, so each wait ends
        if (WaitForSingleObject(event.get(), 60000) != WAIT_OBJECT_0) ++missed[t];
        ResetEvent(event.get());
        key.Close();  // may signal again: the next round's wait only needs a change after it
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(kThreads, 0), missed);
}

}  // namespace
