// Events and registry change notifications as the agent uses them: the two
// reset kinds, and a notification that signals once after a change below its
// key and not while nothing changed.
#include <windows.h>

#include <gtest/gtest.h>

#include "QelScopedHandle.h"
#include "QelTestKey.h"

namespace {

// Long enough for a change that Windows reports on another thread.
constexpr DWORD kDeliveryTimeout = 10000;
// Both filters are needed: the first reports subkeys created or deleted, the second values set.
// The tests below cause both kinds of change.
constexpr DWORD kNamesAndValues = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

TEST(EventResultsTest, AutoResetEventsResetOnTheWaitThatTheyEnd) {
  struct Case {
    BOOL manualReset;
    BOOL initiallySet;
    DWORD first, second;  // two waits in a row
  };
  const Case cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual reset: stays signalled
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto reset: the first wait takes the signal
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manualReset << ", set " << c.initiallySet);
    QelScopedHandle event(CreateEventW(nullptr, c.manualReset, c.initiallySet, nullptr));
    ASSERT_TRUE(event);
    // A timeout of 0 only asks for the state and does not block, but a successful wait still takes
    // the signal of an auto-reset event.
    EXPECT_EQ(c.first, WaitForSingleObject(event.get(), 0));
    EXPECT_EQ(c.second, WaitForSingleObject(event.get(), 0));
    ASSERT_TRUE(SetEvent(event.get()));
    ASSERT_TRUE(SetEvent(event.get())) << "setting a set event is no error";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.get(), 0));
    // For manual reset the event is still set. For auto reset the wait above took the only signal,
    // although SetEvent was called twice, so this one times out. The cast gives WAIT_TIMEOUT, a
    // signed constant, the type that the wait returns.
    EXPECT_EQ(c.manualReset ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event.get(), 0))
        << "two sets before a wait are one signal";
    ASSERT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event.get(), 0));
  }
}

class NotifyResultsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the key and the
  // event without checking them again.
  void SetUp() override {
    ASSERT_NE(m_key.Get(), nullptr);
    ASSERT_TRUE(m_event);
  }

  // Creates the subkey or opens it if it exists. The first call for a path thus makes two changes,
  // the new subkey and its value, and later calls only set the value. Returns the first error, or
  // the result of setting the value.
  LSTATUS SetDwordBelow(const WCHAR* path, DWORD value) {
    HKEY child = nullptr;
    LSTATUS status = RegCreateKeyExW(m_key.Get(), path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(child, TEXT("Value"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(child);
    return status;
  }

  QelTestKey m_key;
  QelScopedHandle m_event = QelNewEvent();
};

TEST_F(NotifyResultsTest, AChangeBelowTheKeySignalsOnce) {
  // The first TRUE extends the watch to the keys below, where the changes are made; the last makes
  // the call return at once and signal the event later.
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(m_key.Get(), TRUE, kNamesAndValues, m_event.get(), TRUE));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_event.get(), 0)) << "nothing changed yet";
  ASSERT_EQ(ERROR_SUCCESS, SetDwordBelow(TEXT("Child"), 1));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_event.get(), kDeliveryTimeout)) << "a subkey created";
  // Clears the signal of the first change, so that the next wait can succeed only through a new
  // one.
  ASSERT_TRUE(ResetEvent(m_event.get()));
  ASSERT_EQ(ERROR_SUCCESS, SetDwordBelow(TEXT("Child"), 2));
  // A wait for something that must not happen always runs its full time, so it is kept to 200 ms.
  // The waits that expect a signal end as soon as it comes and can afford the long limit.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_event.get(), 200))
      << "one change signals once; the caller registers again";
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(m_key.Get(), TRUE, kNamesAndValues, m_event.get(), TRUE));
  ASSERT_EQ(ERROR_SUCCESS, SetDwordBelow(TEXT("Child"), 3));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_event.get(), kDeliveryTimeout)) << "a subkey's value set";
}

TEST_F(NotifyResultsTest, NothingChangedNothingSignals) {
  // Done before the registration, so that creating the subkey and setting its value are not among
  // the changes watched for.
  ASSERT_EQ(ERROR_SUCCESS, SetDwordBelow(TEXT("Child"), 1));
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(m_key.Get(), TRUE, kNamesAndValues, m_event.get(), TRUE));
  HKEY child = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(m_key.Get(), TEXT("Child"), 0, KEY_READ, &child));
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(ERROR_SUCCESS,
            RegQueryValueExW(child, TEXT("Value"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
  RegCloseKey(child);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_event.get(), 200)) << "reads change nothing";
}

}  // namespace
