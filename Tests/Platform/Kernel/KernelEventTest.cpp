// Events on one thread: timeouts, names, bad handles (their reset kinds are
// among the Win32 conformance tables).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "QelScopedHandle.h"

namespace {

// The upper bound is left open, since a busy machine may wake the thread late; only an early
// return is an error.
TEST(KernelEventTest, AWaitLastsItsTimeout) {
  QelScopedHandle event = QelNewEvent();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event.get(), 30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  ASSERT_TRUE(SetEvent(event.get()));
  // Nothing but the set above can end this wait, so SetEvent is asserted: if it failed, the test
  // would stop there and not hang here.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.get(), INFINITE)) << "a set event ends even an endless wait";
}

TEST(KernelEventTest, NamedEventsAreNotSupported) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(nullptr, CreateEventW(nullptr, TRUE, FALSE, u"Global\\Shared"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
  // The same call without a name must succeed, which shows that the name alone caused the refusal
  // above.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  QelScopedHandle unnamed(CreateEventW(&attributes, TRUE, FALSE, nullptr));
  EXPECT_TRUE(unnamed) << "security attributes are taken";
}

TEST(KernelEventTest, BadHandlesFailWithInvalidHandle) {
  // Kept as a raw handle, because the test closes it itself and goes on using the stale value.
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE bad[] = {
      nullptr,
      closed,                                       // closed: its value is never given again
      reinterpret_cast<HANDLE>(0x40000000 + 4000),  // never given
      GetProcessHeap(),                             // a handle of another kind
      reinterpret_cast<HANDLE>(HKEY_LOCAL_MACHINE),
  };
  for (const HANDLE handle : bad) {
    SCOPED_TRACE(handle);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(handle, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    // SetEvent, ResetEvent and CloseHandle share one signature, so one loop covers them. The last
    // error is cleared before each call; otherwise the code left by the call before would satisfy
    // the check.
    for (BOOL (*call)(HANDLE) : {&SetEvent, &ResetEvent, &CloseHandle}) {
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(call(handle));
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    }
  }
}

TEST(KernelEventTest, EachEventHasAHandleOfItsOwn) {
  QelScopedHandle first = QelNewEvent(), second = QelNewEvent();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  // Different handle values could still share one state, so one event is set and the other must
  // stay unset.
  ASSERT_TRUE(SetEvent(first.get()));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(second.get(), 0));
}

}  // namespace
