// Turning adapter identifiers into device nodes through the cache, and reading
// device properties and driver-key values as text.
#include "AgentFixture.h"

namespace {

using LookupTest = OneAdapterTest;

// The first lookup walks the device list and caches the node it finds. The later calls can succeed
// only from that cache, which also shows that its keys match without regard to letter case.
TEST_F(LookupTest, IdentifierIsResolvedOnceThenAnsweredFromTheCacheInAnyCase) {
  CQelString name;
  ASSERT_TRUE(m_agent->GetDisplayName(AdapterId(), name));
  EXPECT_EQ(Narrow(name), "Gigabit Network Connection #01");
  // With the device list unavailable, only the cache can answer.
  QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 100);
  // Locating a node fails as well, so EnableDevice has to work with the cached handle itself and
  // not by locating the node again.
  QelDevTreeFailNext(QelCmLocateDevNode, CR_FAILURE, 100);
  EXPECT_TRUE(m_agent->GetDisplayName(Id(Lower(m_adapter.netCfgInstanceId)), name));
  EXPECT_TRUE(m_agent->EnableDevice(AdapterId()));
  // NewMessages has not been called before in this test, so this covers the first lookup as well
  // as the cached ones.
  EXPECT_FALSE(Holds(NewMessages(), "locating device"));
}

TEST_F(LookupTest, UnknownIdentifiersFailWith0x13AndAreNotCached) {
  // Each identifier has to miss for its own reason. The brace case takes 36 characters from
  // position 1 of the 38-character identifier, which leaves the bare GUID, and the match fails
  // because the braces count.
  const struct {
    const char* edge;
    Text id;
  } cases[] = {
      {"no adapter carries it", TEXT("{00000000-0000-0000-0000-000000000000}")},
      {"empty", TEXT("")},
      {"malformed", TEXT("not a guid")},
      {"longer than any buffer", Text(5000, 'x')},
      {"the identifier without its braces", m_adapter.netCfgInstanceId.substr(1, 36)},
      {"non-ASCII letters do not fold", TEXT("{6A1C0D2E-0000-4000-8000-00000000000\u00C4}")},
  };
  for (const auto& c : cases) {
    // The preset text shows that a failed lookup empties the caller's string and does not leave
    // the old value in it.
    CQelString name(TEXT("stale"));
    EXPECT_FALSE(m_agent->GetDisplayName(Id(c.id), name)) << c.edge;
    EXPECT_EQ(Narrow(name), "") << c.edge;
    std::vector<std::string> lines = NewMessages();
    EXPECT_TRUE(Holds(lines, "Src\\QelAdapterAgent (")) << c.edge;
    EXPECT_TRUE(Holds(lines, "Locate_DevNode:  Error 0x13 locating device.\n")) << c.edge;
    EXPECT_TRUE(Holds(lines, "GetDriverVersion:  Error 0x13 locating device.\n")) << c.edge;
    // Nothing was cached: a second lookup walks the device list again.
    QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 1);
    // This lookup uses up the single armed failure, so the next case starts with a working device
    // list. Had the miss been cached, the size query would not run and its error line would be
    // absent.
    EXPECT_FALSE(m_agent->GetDisplayName(Id(c.id), name)) << c.edge;
    EXPECT_TRUE(Holds(NewMessages(), "Error 0x13 retrieving device list size.")) << c.edge;
  }
}

// The cache holds both spellings as separate keys, and a lookup that ignores case takes the first
// match in key order. 'A' (0x41) sorts before 'a' (0x61), so the upper-case key wins: #20 when it
// is listed first, #31 when it is listed second.
TEST_F(LookupTest, KeysThatDifferOnlyInCaseAnswerInKeyOrderWhateverOrderTheyCameIn) {
  // Two adapters whose identifiers differ only in letter case, each listed by
  // the enumeration; the upper-case spelling comes first in key order.
  const Text upper = TEXT("{6A1C0D2E-0000-4000-8000-0000000000CA}");
  const struct {
    const char* edge;
    int firstListed;
    Text firstId;
    Text secondId;
    const char* answered;  // the display name that a lookup in any case gets first
  } cases[] = {
      {"the first key in key order came first", 0x20, upper, Lower(upper), "#20"},
      {"the first key in key order came second", 0x30, Lower(upper), upper, "#31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    // The display name carries the index in hexadecimal, so index 0x20 is looked for as "#20" and
    // its neighbour 0x21 is the other adapter.
    AdapterSpec first = EthernetAdapter(c.firstListed);
    AdapterSpec second = EthernetAdapter(c.firstListed + 1);
    first.netCfgInstanceId = c.firstId;
    second.netCfgInstanceId = c.secondId;
    // The identifier stands both in the spec and among the driver key's values, so the two are
    // changed together.
    Put(first.driverValues, Sz(TEXT("NetCfgInstanceId"), c.firstId));
    Put(second.driverValues, Sz(TEXT("NetCfgInstanceId"), c.secondId));
    AddAdapter(first);
    AddAdapter(second);
    AdapterList adapters;
    // The enumeration caches every adapter it lists, which puts both spellings in the cache. The
    // checks below rely on this, because the device list is made to fail right after it.
    ASSERT_TRUE(m_agent->EnumeratePhysicalAdapters(adapters));
    // With the device list unavailable, only the cache can answer.
    QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 100);
    // This spelling equals neither key exactly, so an exact match cannot decide which adapter
    // answers.
    const CQelString mixed = Id(TEXT("{6a1C0d2E-0000-4000-8000-0000000000Ca}"));
    CQelString name;
    ASSERT_TRUE(m_agent->GetDisplayName(mixed, name));
    EXPECT_NE(Narrow(name).find(c.answered), std::string::npos) << Narrow(name);
    // Dropping drops the key that answered; the other one answers next.
    EXPECT_TRUE(m_agent->RemoveCachedDevice(mixed));
    ASSERT_TRUE(m_agent->GetDisplayName(mixed, name));
    EXPECT_EQ(Narrow(name).find(c.answered), std::string::npos) << Narrow(name);
    EXPECT_TRUE(m_agent->RemoveCachedDevice(mixed));
    EXPECT_FALSE(m_agent->GetDisplayName(mixed, name)) << "no key left: the device list is needed";
    // The faults go before the nodes do, and the nodes go before the next case. Otherwise its
    // enumeration would fail, or would list this pair again under the same two identifiers.
    QelDevTreeClearFaults();
    ASSERT_EQ(QelDevTreeRemoveNode(first.instanceId.c_str()), CR_SUCCESS);
    ASSERT_EQ(QelDevTreeRemoveNode(second.instanceId.c_str()), CR_SUCCESS);
  }
}

TEST_F(LookupTest, RemovedCacheEntryIsResolvedAgain) {
  CQelString name;
  ASSERT_TRUE(m_agent->GetDisplayName(AdapterId(), name));
  EXPECT_TRUE(m_agent->RemoveCachedDevice(Id(Lower(m_adapter.netCfgInstanceId))));
  // Removing an identifier that is not in the cache counts as success, so callers need not check
  // for it first.
  EXPECT_TRUE(m_agent->RemoveCachedDevice(Id(TEXT("{not cached}"))));
  // One failure is armed and the next lookup consumes it, which proves that the entry was gone.
  // The lookup after that walks the list normally and caches the node again, so the failure armed
  // for the last lookup is never reached.
  QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 1);
  EXPECT_FALSE(m_agent->GetDisplayName(AdapterId(), name));
  EXPECT_TRUE(m_agent->GetDisplayName(AdapterId(), name));
  QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 1);
  EXPECT_TRUE(m_agent->GetDisplayName(AdapterId(), name)) << "cached anew";
}

TEST_F(LookupTest, NodeRemovedAfterItWasCachedKeepsItsEntryUntilDropped) {
  CQelString name;
  ASSERT_TRUE(m_agent->GetDisplayName(AdapterId(), name));
  ASSERT_EQ(QelDevTreeRemoveNode(m_adapter.instanceId.c_str()), CR_SUCCESS);
  // Discards the lines of the successful lookup, so that the checks below see only what the calls
  // on the stale handle write.
  NewMessages();
  // The stale handle is handed out; the calls on it fail.
  EXPECT_FALSE(m_agent->GetDisplayName(AdapterId(), name));
  EXPECT_FALSE(m_agent->EnableDevice(AdapterId()));
  std::vector<std::string> lines = NewMessages();
  EXPECT_FALSE(Holds(lines, "Locate_DevNode:"));
  EXPECT_TRUE(Holds(lines, "Failed to enable device"));
  // Preset to true so that the false below must come from the call. The return value says that the
  // question could be answered, and the answer itself is in the out parameter.
  bool exists = true;
  EXPECT_TRUE(m_agent->DeviceExists(AdapterId(), exists));
  EXPECT_FALSE(exists);

  // Only dropping the entry makes the agent notice the loss in a lookup: the next one walks the
  // device list, finds no such adapter and ends with 0x13.
  m_agent->RemoveCachedDevice(AdapterId());
  EXPECT_FALSE(m_agent->GetDisplayName(AdapterId(), name));
  EXPECT_TRUE(Holds(NewMessages(), "Locate_DevNode:  Error 0x13 locating device.\n"));
}

TEST_F(LookupTest, DeviceListThatGrowsBetweenItsTwoQueriesIsQueriedAgain) {
  // A device appears after the size query, so the first list query finds its buffer small.
  QelDevTreeRunBefore(
      QelCmGetDeviceIdList,
      [](QEL_CM_OPERATION, void*) { AddNode(TEXT("USB\\VID_2E1A&PID_0001\\LATE"), TEXT(""), {}); }, nullptr);
  CQelString name;
  EXPECT_TRUE(m_agent->GetDisplayName(AdapterId(), name));
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "Device list grew while it was read, retrying (1 of 8)."));
  // This text is also part of the size query's error line, so its absence rules out a reported
  // failure of either query.
  EXPECT_FALSE(Holds(lines, "retrieving device list"));
}

// A buffer that is too small is the one status that leads to a retry here. After the eighth retry
// the status is reported as an error, CR_BUFFER_SMALL being 0x1a, and the lookup then ends with
// 0x13 as for an unknown adapter.
TEST_F(LookupTest, DeviceListThatKeepsGrowingIsGivenUpAfterTheRetries) {
  QelDevTreeFailNext(QelCmGetDeviceIdList, CR_BUFFER_SMALL, 100);
  CQelString name;
  EXPECT_FALSE(m_agent->GetDisplayName(AdapterId(), name));
  std::vector<std::string> lines = NewMessages();
  EXPECT_EQ(Count(lines, "Device list grew while it was read, retrying"), 8);
  EXPECT_TRUE(Holds(lines, "Device list grew while it was read, retrying (8 of 8)."));
  EXPECT_TRUE(Holds(lines, "Error 0x1a retrieving device list.\n"));
  EXPECT_TRUE(Holds(lines, "Locate_DevNode:  Error 0x13 locating device.\n"));
}

TEST_F(LookupTest, DeviceListFailuresAreReportedAndFindNothing) {
  const struct {
    const char* edge;
    QEL_CM_OPERATION operation;
    CONFIGRET status;
    const char* line;
  } cases[] = {
      {"size query fails", QelCmGetDeviceIdListSize, CR_OUT_OF_MEMORY, "Error 0x2 retrieving device list size."},
      {"list query fails", QelCmGetDeviceIdList, CR_INVALID_POINTER, "Error 0x3 retrieving device list.\n"},
      {"entries do not locate", QelCmLocateDevNode, CR_NO_SUCH_DEVNODE, "Error 0xd locating device.\n"},
  };
  for (const auto& c : cases) {
    // The count of 100 makes each attempt within the lookup fail, not just the first one.
    QelDevTreeFailNext(c.operation, c.status, 100);
    CQelString name;
    EXPECT_FALSE(m_agent->GetDisplayName(AdapterId(), name)) << c.edge;
    std::vector<std::string> lines = NewMessages();
    EXPECT_TRUE(Holds(lines, c.line)) << c.edge;
    EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::GetDeviceInstanceForNetCfgInstanceId, bReturn=false")) << c.edge;
    // Leftover failures would stop the next case too early: with the size query still failing, the
    // list query would never be reached.
    QelDevTreeClearFaults();
  }
}

TEST_F(LookupTest, PropertiesAreHandedBackAsText) {
  const Text longText(1100, 'n');  // 2202 bytes: more than the read buffer
  const Text fullText(1023, 'f');  // 2048 bytes with its terminator: exactly the read buffer
  const Text unterminated = TEXT("Only");
  // The result and the text are checked separately because an empty text has two meanings. Binary
  // data and an empty string are read successfully and give "", while a missing or overlong
  // property gives "" with a false result.
  const struct {
    const char* edge;
    std::vector<RegValue> friendlyName;  // empty: the property is missing
    bool result;
    Text text;
  } cases[] = {
      {"a string", {Sz(TEXT("FriendlyName"), TEXT("Port A"))}, true, TEXT("Port A")},
      {"the first string of a multi-string",
       {MultiSz(TEXT("FriendlyName"), {TEXT("First"), TEXT("Second")})},
       true,
       TEXT("First")},
      {"a multi-string without its final terminator",
       {{TEXT("FriendlyName"), REG_MULTI_SZ,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(unterminated.data()),
                           reinterpret_cast<const BYTE*>(unterminated.data() + unterminated.size()))}},
       true,
       TEXT("Only")},
      {"a number in eight lower-case digits", {Dword(TEXT("FriendlyName"), 10)}, true, TEXT("0x0000000a")},
      {"a number with letters", {Dword(TEXT("FriendlyName"), 0xABCDEF01)}, true, TEXT("0xabcdef01")},
      {"binary data is no text", {Binary(TEXT("FriendlyName"), {0x41, 0, 0x42, 0})}, true, TEXT("")},
      {"an empty string", {Sz(TEXT("FriendlyName"), TEXT(""))}, true, TEXT("")},
      {"exactly the buffer", {Sz(TEXT("FriendlyName"), fullText)}, true, fullText},
      {"longer than the buffer", {Sz(TEXT("FriendlyName"), longText)}, false, TEXT("")},
      {"non-ASCII text",
       {Sz(TEXT("FriendlyName"), TEXT("Carte r\u00E9seau \u4E2D\U0001F600"))},
       true,
       TEXT("Carte r\u00E9seau \u4E2D\U0001F600")},
      {"missing", {}, false, TEXT("")},
  };
  int index = 10;
  for (const auto& c : cases) {
    // Each case gets an adapter of its own, indexes 11 to 21, so no cached node from an earlier
    // case can answer and the fixture's adapter stays untouched.
    AdapterSpec adapter = EthernetAdapter(++index);
    // Removes any name the template brings along, so that the "missing" case really has none.
    Drop(adapter.nodeValues, TEXT("FriendlyName"));
    for (const RegValue& value : c.friendlyName) Put(adapter.nodeValues, value);
    AddAdapter(adapter);
    CQelString name(TEXT("stale"));
    EXPECT_EQ(m_agent->GetDisplayName(Id(adapter.netCfgInstanceId), name), c.result) << c.edge;
    EXPECT_EQ(Narrow(name), Narrow(c.text)) << c.edge;
  }
}

TEST_F(LookupTest, DriverKeyValuesAreReadFromTheKeyTheDriverPropertyNames) {
  CQelString version;
  CQelString provider;
  EXPECT_TRUE(m_agent->GetDriverVersion(AdapterId(), version));
  EXPECT_EQ(Narrow(version), "12.15.22.3");
  EXPECT_TRUE(m_agent->GetProviderName(AdapterId(), provider));
  EXPECT_EQ(Narrow(provider), "Vendor");
  NewMessages();

  // A driver key that is gone is reported by the name the node gives it.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, DriverKeyPath(DriverKeyName(1)).c_str()), ERROR_SUCCESS);
  version = TEXT("stale");
  EXPECT_FALSE(m_agent->GetDriverVersion(AdapterId(), version));
  EXPECT_EQ(Narrow(version), "");
  EXPECT_TRUE(Holds(NewMessages(), "GetFieldFromRegistry() - failed open " + Narrow(DriverKeyName(1))));

  // A node without a driver property has no driver key, and that is no error.
  HKEY node = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, (TEXT("SYSTEM\\CurrentControlSet\\Enum\\") + m_adapter.instanceId).c_str(), 0,
                    KEY_ALL_ACCESS, &node),
      ERROR_SUCCESS);
  // The node is still cached, yet the change takes effect at once, because the driver property is
  // read anew for each call.
  RegDeleteValueW(node, TEXT("Driver"));
  RegCloseKey(node);
  EXPECT_FALSE(m_agent->GetProviderName(AdapterId(), provider));
  EXPECT_EQ(Narrow(provider), "");
  EXPECT_FALSE(Holds(NewMessages(), "GetFieldFromRegistry"));
}

TEST_F(LookupTest, DriverKeyValueMissingOrTooLongIsNotRead) {
  AdapterSpec adapter = EthernetAdapter(2);
  Drop(adapter.driverValues, TEXT("DriverVersion"));
  // With its terminator this takes 601 * 2 = 1202 bytes. A device property of that size would
  // still be read, so driver-key values have a smaller limit.
  Put(adapter.driverValues, Sz(TEXT("ProviderName"), Text(600, 'p')));
  AddAdapter(adapter);
  CQelString text(TEXT("stale"));
  EXPECT_FALSE(m_agent->GetDriverVersion(Id(adapter.netCfgInstanceId), text));
  EXPECT_EQ(Narrow(text), "");
  text = TEXT("stale");
  EXPECT_FALSE(m_agent->GetProviderName(Id(adapter.netCfgInstanceId), text));
  EXPECT_EQ(Narrow(text), "");
}

TEST_F(LookupTest, RootNodeIsLocated) {
  EXPECT_TRUE(m_agent->LocateRootDevNode());
  QelDevTreeFailNext(QelCmLocateDevNode, CR_FAILURE, 1);
  EXPECT_FALSE(m_agent->LocateRootDevNode());
  // The status is written in hexadecimal without a prefix: 13 stands for CR_FAILURE, 0x13.
  EXPECT_TRUE(Holds(NewMessages(), "CM_Locate_DevNode failed: 13"));
}

}  // namespace
