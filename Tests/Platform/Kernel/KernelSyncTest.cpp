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

// A section with a spin count tries a while before it waits; it must still
// wait for an owner that holds it longer than that, and exclude as well.
TEST(CriticalSectionSpinTest, SpinsThenWaitsAndStillExcludes) {
  CRITICAL_SECTION section{};
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // re-entered by its owner
  std::atomic<bool> released{false};
  std::atomic<bool> enteredTooSoon{false};
  std::thread waiter([&] {
    EnterCriticalSection(&section);
    if (!released.load()) enteredTooSoon = true;
    LeaveCriticalSection(&section);
  });
  Sleep(50);  // far longer than the spin
  LeaveCriticalSection(&section);
  released = true;
  LeaveCriticalSection(&section);
  waiter.join();
  EXPECT_FALSE(enteredTooSoon) << "the waiter entered while the owner still held one enter";

  long counter = 0;  // deliberately not atomic: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&section);
        ++counter;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8L * 20000);
  DeleteCriticalSection(&section);
}
