// Change notifications: a registered event is signalled once after the first
// change below its key, by this process or another, when the key's handle is
// closed or the key deleted; and not while nothing changed.
#include <gtest/gtest.h>

#include <cfgmgr32.h>

#include <functional>
#include <string>

#include "QelScopedHandle.h"
#include "QelTempRegistry.h"
#include "RegistryTestSupport.h"
#include "qel_registry.h"

namespace {

// A case registers an event on a key, makes one change, then asks whether the event is signalled.
// The change comes through the registered handle, another handle, a batch or another process. The
// first fixture runs its cases with the read cache on and off, and clears its event by hand. The
// second watches the device tree's keys with an event that clears itself. A registration is spent
// by the change that signals it, so a case that expects a second signal must register again first.
constexpr const WCHAR* kWatchedPath = u"SOFTWARE\\Watched";
constexpr DWORD kEveryChange =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;

// Creates the path if it is not there, so one call can be both a new key and a new value. A failed
// create is returned as it is and nothing is written.
LSTATUS SetDwordAt(const WCHAR* path, const WCHAR* name, DWORD value) {
  ScopedKey key;
  const LSTATUS status = CreateKey(HKEY_LOCAL_MACHINE, path, key);
  return status == ERROR_SUCCESS ? SetDword(key, name, value) : status;
}

// The zero timeout asks without waiting, so a change must have signalled by the time the call that
// made it returned. A failed wait reads as false too.
bool Signalled(const QelScopedHandle& event) { return WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; }

// Every case runs with the store's read cache on and off: without it the
// store's commits are told by another means.
class RegistryNotifyTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Set before the first registry call, so that the whole case runs in one mode.
    QelRegistrySetCachingForTesting(GetParam());
    // Creating Sub makes Watched on the way; the later create of kWatchedPath then opens the key
    // already there. These writes come before any registration, so they leave the event
    // unsignalled.
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched\\Sub", m_sub));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(m_sub, u"S", 1));
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, kWatchedPath, m_key));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"V", 1));
    ASSERT_TRUE(m_event);
  }
  // The setting outlives the fixture, so it is put back for the tests that run after it.
  void TearDown() override { QelRegistrySetCachingForTesting(true); }

  LSTATUS Register(HKEY key, BOOL subtree = TRUE) {
    return RegNotifyChangeKeyValue(key, subtree, kEveryChange, m_event.get(), TRUE);
  }

  // Members are destroyed in reverse order: the event goes first, then the keys, and the registry
  // last, so the keys are still closed inside the temporary store.
  QelTempRegistry m_registry;
  ScopedKey m_sub;
  ScopedKey m_key;
  QelScopedHandle m_event = QelNewEvent();
};

TEST_P(RegistryNotifyTest, EachChangeBelowTheKeySignalsOnce) {
  struct Case {
    const char* change;
    std::function<LSTATUS(HKEY key, HKEY sub)> make;
  };
  // The order matters, as the cases share one store: V is set before it is deleted, and Sub goes
  // last because m_sub is of no use after that. That deletion also takes the Deeper key made by
  // the case before it.
  const Case cases[] = {
      {"a value of the key set", [](HKEY key, HKEY sub) { return SetDword(key, u"V", 2); }},
      {"a value of the key added", [](HKEY key, HKEY sub) { return SetDword(key, u"New", 2); }},
      {"a value of the key deleted", [](HKEY key, HKEY sub) { return RegDeleteValueW(key, u"V"); }},
      {"a subkey's value set", [](HKEY key, HKEY sub) { return SetDword(sub, u"S", 2); }},
      {"a subkey created", [](HKEY key, HKEY sub) { return SetDwordAt(u"SOFTWARE\\Watched\\Sub\\Deeper", u"D", 1); }},
      {"a subkey deleted", [](HKEY key, HKEY sub) { return RegDeleteTreeW(key, u"Sub"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_EQ(ERROR_SUCCESS, Register(m_key));
    EXPECT_FALSE(Signalled(m_event)) << "nothing changed yet";
    ASSERT_EQ(ERROR_SUCCESS, c.make(m_key, m_sub));
    EXPECT_TRUE(Signalled(m_event));
    // The event stays signalled until reset; without this the check after the next write would see
    // the old signal.
    ASSERT_TRUE(ResetEvent(m_event.get()));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"Again", 1));
    EXPECT_FALSE(Signalled(m_event)) << "one change signals once; the caller registers again";
  }
}

TEST_P(RegistryNotifyTest, ReadsSignalNothing) {
  ASSERT_EQ(ERROR_SUCCESS, Register(m_key));
  ScopedKey opened;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched\\Sub", opened, KEY_READ));
  EXPECT_EQ(ERROR_SUCCESS, QueryValue(opened, u"S").status);
  EXPECT_EQ(std::vector<std::u16string>{u"Sub"}, SubKeyNames(m_key));
  EXPECT_EQ(std::vector<std::u16string>{u"V"}, ValueNames(m_key));
  // Closing a handle signals what was registered on that handle; this one is another than m_key,
  // so the event must stay quiet.
  opened.Close();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_event.get(), 20)) << "a wait that polls";
  EXPECT_FALSE(Signalled(m_event));
}

TEST_P(RegistryNotifyTest, AnotherProcessesCommitSignals) {
  ASSERT_EQ(ERROR_SUCCESS, Register(m_key));
  ASSERT_FALSE(Signalled(m_event));
  ASSERT_TRUE(ChangeInAnotherProcess([] { return SetDwordAt(u"SOFTWARE\\Watched\\Sub", u"S", 7); }));
  EXPECT_TRUE(Signalled(m_event));
  // A deletion there too, registered on the key deleted.
  ASSERT_TRUE(ResetEvent(m_event.get()));
  // The registration on m_key was spent by the first commit, so the signal after the deletion can
  // come only from this one.
  ASSERT_EQ(ERROR_SUCCESS, Register(m_sub));
  ASSERT_TRUE(ChangeInAnotherProcess([] { return RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched\\Sub"); }));
  EXPECT_TRUE(Signalled(m_event));
}

// V goes from 1 to 9 before the registration and back to 1 at the rollback. A caller that
// registered and then read 9 would keep a stale value if the rollback told it nothing.
TEST_P(RegistryNotifyTest, AWriteSeenBeforeItsTransactionRollsBackIsAChange) {
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryBeginBatch());
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"V", 9));
  ASSERT_EQ(ERROR_SUCCESS, Register(m_key));
  EXPECT_FALSE(Signalled(m_event)) << "the write came before";
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryEndBatch(false));
  EXPECT_TRUE(Signalled(m_event)) << "the value read after the write is back as it was";
}

TEST_P(RegistryNotifyTest, ClosingOrDeletingTheKeySignals) {
  ASSERT_EQ(ERROR_SUCCESS, Register(m_sub, FALSE));
  m_sub.Close();
  EXPECT_TRUE(Signalled(m_event)) << "closed";
  ASSERT_TRUE(ResetEvent(m_event.get()));
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched\\Sub", m_sub));
  ASSERT_EQ(ERROR_SUCCESS, Register(m_sub, FALSE));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched\\Sub"));
  EXPECT_TRUE(Signalled(m_event)) << "deleted";
  ASSERT_TRUE(ResetEvent(m_event.get()));
  // The deletion already spent the registration, so closing the dead handle has nothing left to
  // signal.
  m_sub.Close();
  EXPECT_FALSE(Signalled(m_event)) << "the notification ended with the deletion";
}

TEST_P(RegistryNotifyTest, RefusesBadArguments) {
  ScopedKey queryOnly, deleted;
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, kWatchedPath, queryOnly, KEY_QUERY_VALUE));
  // Opened before the deletion, so that the handle outlives its key.
  ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched\\Sub", deleted));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Watched\\Sub"));
  HANDLE closedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closedEvent));
  const HANDLE event = m_event.get();
  struct Case {
    const char* why;
    HKEY key;
    DWORD filter;
    HANDLE event;
    BOOL asynchronous;
    LSTATUS expected;
  };
  // Each row spoils one argument of a call that would otherwise succeed, so the expected error can
  // be laid to that argument.
  const Case cases[] = {
      {"a filter bit of no kind", m_key, kEveryChange | 0x20, event, TRUE, ERROR_INVALID_PARAMETER},
      {"no event to signal", m_key, kEveryChange, nullptr, TRUE, ERROR_INVALID_PARAMETER},
      {"a closed event", m_key, kEveryChange, closedEvent, TRUE, ERROR_INVALID_PARAMETER},
      {"no such key handle", reinterpret_cast<HKEY>(0x7350), kEveryChange, event, TRUE, ERROR_INVALID_HANDLE},
      {"a handle without KEY_NOTIFY", queryOnly, kEveryChange, event, TRUE, ERROR_ACCESS_DENIED},
      {"a deleted key", deleted, kEveryChange, event, TRUE, ERROR_KEY_DELETED},
      {"a caller that would block", m_key, kEveryChange, event, FALSE, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, RegNotifyChangeKeyValue(c.key, TRUE, c.filter, c.event, c.asynchronous)) << c.why;
  }
  // A change that any registration wrongly kept from the rows on m_key would signal. The good call
  // on the predefined key comes after it, since this write lies below that key as well.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_key, u"V", 5));
  EXPECT_FALSE(Signalled(m_event)) << "no refused call registered anything";
  EXPECT_EQ(ERROR_SUCCESS,
            RegNotifyChangeKeyValue(HKEY_LOCAL_MACHINE, TRUE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_THREAD_AGNOSTIC,
                                    event, TRUE))
      << "a predefined key";
}

TEST_P(RegistryNotifyTest, AClosedEventEndsItsNotifications) {
  ASSERT_EQ(ERROR_SUCCESS, Register(m_key));
  // Closes the event while its registration is still pending; the write that follows must succeed
  // all the same.
  m_event.reset();
  EXPECT_EQ(ERROR_SUCCESS, SetDword(m_key, u"V", 3));
  m_key.Close();  // signals an event that is gone: nothing happens
  EXPECT_EQ(ERROR_SUCCESS, SetDword(m_sub, u"S", 3));
}

// The generator names the cases by mode, as in
// Caching/RegistryNotifyTest.ReadsSignalNothing/Cached.
INSTANTIATE_TEST_SUITE_P(Caching, RegistryNotifyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cached" : "Uncached"; });

// The device tree's subtrees are watched apart from the rest of the store:
// a key there is not signalled by this process's writes elsewhere, also in
// one transaction across calls, but by its writes there and by any commit of
// another process.
class RegistryNotifyWatchedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ERROR_SUCCESS,
              CreateKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1E5A&DEV_0001", m_device));
    ASSERT_EQ(ERROR_SUCCESS, CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Elsewhere", m_elsewhere));
    ULONG size = 0;
    // Called for its effect; the size is not used. The device key is made before it, and Enum is
    // opened after it.
    ASSERT_EQ(CR_SUCCESS, CM_Get_Device_ID_List_SizeW(&size, nullptr, CM_GETIDLIST_FILTER_PRESENT))
        << "the device tree starts watching its keys";
    // KEY_READ includes KEY_NOTIFY, which a registration needs.
    ASSERT_EQ(ERROR_SUCCESS, OpenKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum", m_enum, KEY_READ));
  }

  // The device key lies two levels below Enum, so the subtree flag is what brings its writes into
  // view.
  LSTATUS Register() {
    return RegNotifyChangeKeyValue(m_enum, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, m_event.get(),
                                   TRUE);
  }
  // Makes both kinds of change that Register asks for, a value set and a key created, but outside
  // Enum.
  LSTATUS WriteElsewhere() {
    const LSTATUS status = SetDword(m_elsewhere, u"Other", 1);
    return status == ERROR_SUCCESS ? SetDwordAt(u"SOFTWARE\\Elsewhere\\Deeper", u"Other", 1) : status;
  }

  QelTempRegistry m_registry;
  ScopedKey m_device, m_elsewhere, m_enum;
  // An auto-reset event: a wait that succeeds clears it, so these cases need no ResetEvent.
  QelScopedHandle m_event = QelNewEvent(false);
};

TEST_F(RegistryNotifyWatchedTest, WritesElsewhereLeaveItAndWritesThereSignal) {
  ASSERT_EQ(ERROR_SUCCESS, Register());
  ASSERT_EQ(ERROR_SUCCESS, WriteElsewhere());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_event.get(), 0));
  // Still the first registration: the writes elsewhere must not have spent it.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_device, u"ConfigFlags", 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_event.get(), 0));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_event.get(), 0)) << "an auto-reset event";
}

TEST_F(RegistryNotifyWatchedTest, InOneTransactionToo) {
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryBeginBatch());
  ASSERT_EQ(ERROR_SUCCESS, Register());
  ASSERT_EQ(ERROR_SUCCESS, WriteElsewhere());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_event.get(), 0));
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryEndBatch(true));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(m_event.get(), 0)) << "committed";
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryBeginBatch());
  // The registration made in the first batch is still pending here and is spent by this write. The
  // next one is made after the write, so what signals it is the rollback.
  ASSERT_EQ(ERROR_SUCCESS, SetDword(m_device, u"ConfigFlags", 1));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_event.get(), 0)) << "before the commit";
  ASSERT_EQ(ERROR_SUCCESS, Register());
  ASSERT_EQ(ERROR_SUCCESS, QelRegistryEndBatch(false));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_event.get(), 0)) << "a write undone is a change too";
}

TEST_F(RegistryNotifyWatchedTest, AnotherProcessesCommitSignals) {
  ASSERT_EQ(ERROR_SUCCESS, Register());
  ASSERT_TRUE(ChangeInAnotherProcess(
      [] { return SetDwordAt(u"SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_1E5A&DEV_0001", u"ConfigFlags", 2); }));
  // The wait does not block, so the other process's commit must be noticed by the wait itself or
  // before it.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_event.get(), 0));
}

}  // namespace
