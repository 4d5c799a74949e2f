#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&m_Section); }
  void TearDown() override { DeleteCriticalSection(&m_Section); }

  BOOL TryFromOtherThread() {
    BOOL entered = FALSE;
    std::thread other([&] {
      entered = TryEnterCriticalSection(&m_Section);
      if (entered) LeaveCriticalSection(&m_Section);
    });
    other.join();
    return entered;
  }

  CRITICAL_SECTION m_Section{};
};

}  // namespace

TEST_F(CriticalSectionTest, OwnerReentersAndHoldsItUntilTheLastLeave) {
  EnterCriticalSection(&m_Section);
  EnterCriticalSection(&m_Section);
  EXPECT_TRUE(TryEnterCriticalSection(&m_Section));  // the owner may always re-enter
  EXPECT_FALSE(TryFromOtherThread());
  LeaveCriticalSection(&m_Section);
  LeaveCriticalSection(&m_Section);
  EXPECT_FALSE(TryFromOtherThread()) << "one enter is still unmatched";
  LeaveCriticalSection(&m_Section);
  EXPECT_TRUE(TryFromOtherThread());
}

TEST_F(CriticalSectionTest, SerialisesContendingThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  long counter = 0;  // deliberately not atomic: only the section protects it
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&m_Section);
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        inside.fetch_sub(1);
        LeaveCriticalSection(&m_Section);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}
