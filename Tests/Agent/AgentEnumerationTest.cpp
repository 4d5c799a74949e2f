// Which devices are physical Ethernet adapters, and the list of them.
#include <functional>

#include "AgentFixture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the list, so that one comparison checks the identifiers, the hardware
// identifiers, their order and the absence of extra entries.
Pairs Listed(const AdapterList& adapters) {
  Pairs pairs;
  for (const auto& [id, hardwareId] : adapters) pairs.emplace_back(Narrow(id), Narrow(hardwareId));
  return pairs;
}

// The first of the two HardwareID strings that EthernetAdapter writes, and the one the enumeration
// reports. It has to change together with them.
const char kFirstHardwareId[] = "PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01";

// One departure from a valid adapter: change edits the values of an EthernetAdapter before it is
// added, so the outcome can be traced to that edit.
struct ValidationCase {
  const char* edge;
  std::function<void(AdapterSpec&)> change;
  bool valid;
  const char* line;  // a line the check writes, or null
};

// The position in this table is the adapter's number: the first entry becomes adapter 1, and both
// loops of the test count along. Missing values do not all weigh the same: without HardwareID,
// ClassGUID, Service or LowerRange the adapter is refused, without UpperRange it is accepted.
// LowerRange is compared as a whole, so "ethernet,wlan" does not count as Ethernet.
const ValidationCase kValidationCases[] = {
    {"a physical Ethernet adapter", [](AdapterSpec&) {}, true, nullptr},
    {"a team adapter in any letter case",
     [](AdapterSpec& a) { Put(a.nodeValues, MultiSz(TEXT("HardwareID"), {TEXT("OBELMiniport")})); }, false,
     "IsValidEthernetAdapter() - This is a team or vlan, continuing to next device"},
    {"no hardware identifier", [](AdapterSpec& a) { Drop(a.nodeValues, TEXT("HardwareID")); }, false,
     "IsValidEthernetAdapter() - This is a team or vlan, continuing to next device"},
    {"a display adapter",
     [](AdapterSpec& a) { Put(a.nodeValues, Sz(TEXT("ClassGUID"), TEXT("{4d36e968-e325-11ce-bfc1-08002be10318}"))); },
     false, nullptr},
    {"the network class in lower case",
     [](AdapterSpec& a) { Put(a.nodeValues, Sz(TEXT("ClassGUID"), TEXT("{4d36e972-e325-11ce-bfc1-08002be10318}"))); },
     true, nullptr},
    {"no setup class", [](AdapterSpec& a) { Drop(a.nodeValues, TEXT("ClassGUID")); }, false, nullptr},
    {"the loopback adapter", [](AdapterSpec& a) { Put(a.nodeValues, Sz(TEXT("Service"), TEXT("MSLOOP"))); }, false,
     "Found loopback adapter, not a supported EtherNetAdapter"},
    {"the cable-networking miniport", [](AdapterSpec& a) { Put(a.nodeValues, Sz(TEXT("Service"), TEXT("wyrmpdrv"))); },
     false, "Found WyrMpDrv ... not a supported Ethernet Adapter"},
    {"no service", [](AdapterSpec& a) { Drop(a.nodeValues, TEXT("Service")); }, false, nullptr},
    {"lower range in capitals",
     [](AdapterSpec& a) { Put(a.interfaceValues, Sz(TEXT("LowerRange"), TEXT("Ethernet"))); }, true, nullptr},
    {"lower range of two words",
     [](AdapterSpec& a) { Put(a.interfaceValues, Sz(TEXT("LowerRange"), TEXT("ethernet,wlan"))); }, false,
     "LowerRange is NOT Ethernet - checking for SR-IOV"},
    {"no lower range", [](AdapterSpec& a) { Drop(a.interfaceValues, TEXT("LowerRange")); }, false,
     "LowerRange is NOT Ethernet - checking for SR-IOV"},
    {"an SR-IOV virtual function",
     [](AdapterSpec& a) { Put(a.interfaceValues, Sz(TEXT("LowerRange"), TEXT("IOVVF"))); }, true,
     "LowerRange is NOT Ethernet - checking for SR-IOV"},
    {"no upper range", [](AdapterSpec& a) { Drop(a.interfaceValues, TEXT("UpperRange")); }, true, nullptr},
    {"a 1394 upper range", [](AdapterSpec& a) { Put(a.interfaceValues, Sz(TEXT("UpperRange"), TEXT("NDIS1394"))); },
     false, "Not a supported EtherNetAdapter [UpperRange=NDIS1394]"},
    {"a wireless upper range", [](AdapterSpec& a) { Put(a.interfaceValues, Sz(TEXT("UpperRange"), TEXT("wifipro"))); },
     false, "Not a supported EtherNetAdapter [UpperRange=wifipro]"},
};

class EnumerationTest : public AgentTest {};

// The rules are checked twice: adapter by adapter through IsValidAdapter, then through one
// enumeration over all of them, which has to reach the same verdicts. The adapters stay in the
// tree between the two passes.
TEST_F(EnumerationTest, EachDeviceIsJudgedByItsProperties) {
  int index = 0;
  for (const ValidationCase& c : kValidationCases) {
    AdapterSpec adapter = EthernetAdapter(++index);
    c.change(adapter);
    AddAdapter(adapter);
    // Drops earlier lines, so a message from another case cannot satisfy this one.
    NewMessages();
    bool valid = !c.valid;
    // The return value is true for refused adapters too; the verdict is in valid.
    EXPECT_TRUE(m_agent->IsValidAdapter(Id(adapter.netCfgInstanceId), valid)) << c.edge;
    EXPECT_EQ(valid, c.valid) << c.edge;
    std::vector<std::string> lines = NewMessages();
    if (c.line != nullptr) {
      EXPECT_TRUE(Holds(lines, c.line)) << c.edge;
    }
    // The exit line reports the answer, not the result.
    EXPECT_TRUE(
        Holds(lines, std::string("EXIT:  CQelAdapterAgent::IsValidAdapter, bReturn=") + (c.valid ? "true" : "false")))
        << c.edge;
  }

  AdapterList adapters;
  EXPECT_TRUE(m_agent->EnumeratePhysicalAdapters(adapters));
  std::vector<std::string> ids;
  for (const auto& [id, hardwareId] : adapters) ids.push_back(Narrow(id));
  index = 0;
  for (const ValidationCase& c : kValidationCases) {
    // No case edits netCfgInstanceId, so it can be computed again from the number.
    const std::string id = Narrow(EthernetAdapter(++index).netCfgInstanceId);
    // Counting, instead of searching, also catches an adapter that is listed twice.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), c.valid ? 1 : 0) << c.edge;
  }
}

TEST_F(EnumerationTest, AdaptersAreAppendedInDeviceListOrderAndCached) {
  // Added out of order; the device list has its own order.
  for (int index : {3, 1, 2}) AddAdapter(EthernetAdapter(index));
  // A node without hardware identifier, setup class or driver key, which must not show up in the
  // list.
  AddNode(TEXT("ACPI\\PNP0A08\\0"), TEXT(""), {Sz(TEXT("Service"), TEXT("pci"))});
  // Adapter 4 departs from the valid pattern only by the value Phantom. The expected list has no
  // place for it, so listing it fails the comparison.
  AdapterSpec phantom = EthernetAdapter(4);
  phantom.nodeValues.push_back(Dword(TEXT("Phantom"), 1));
  AddAdapter(phantom);

  // The expected order is taken from the device list itself, so the test does not assume how the
  // nodes are sorted.
  ULONG length = 0;
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT), CR_SUCCESS);
  Text list(length, 0);
  ASSERT_EQ(CM_Get_Device_ID_ListW(nullptr, list.data(), length, CM_GETIDLIST_FILTER_PRESENT), CR_SUCCESS);
  Pairs expected{{"{kept}", "entry"}};
  // The list is a run of null-terminated strings closed by an empty one. For "A" and "B" the
  // starts are 0 and 2; position 4 holds the closing null and ends the loop.
  for (size_t start = 0; list[start] != 0; start = list.find(TEXT('\0'), start) + 1) {
    const Text instanceId(list.c_str() + start);
    for (int index : {1, 2, 3}) {
      if (instanceId == EthernetAdapter(index).instanceId) {
        expected.emplace_back(Narrow(EthernetAdapter(index).netCfgInstanceId), kFirstHardwareId);
      }
    }
  }
  // The entry that was there before plus three adapters. Any other count would mean that the
  // expectation itself was built wrongly.
  ASSERT_EQ(expected.size(), 4u);

  AdapterList adapters{{CQelString(TEXT("{kept}")), CQelString(TEXT("entry"))}};
  EXPECT_TRUE(m_agent->EnumeratePhysicalAdapters(adapters));
  EXPECT_EQ(Listed(adapters), expected);
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "ENTRY:  CQelAdapterAgent::EnumeratePhysicalAdapters"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::EnumeratePhysicalAdapters, bReturn=true"));

  // A second enumeration lists everything again.
  EXPECT_TRUE(m_agent->EnumeratePhysicalAdapters(adapters));
  // Four entries from before and three more: an enumeration appends without looking for
  // duplicates.
  EXPECT_EQ(adapters.size(), 7u);

  // The enumeration filled the cache: no device list is needed to find them.
  QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 100);
  CQelString name;
  for (int index : {1, 2, 3}) EXPECT_TRUE(m_agent->GetDisplayName(Id(EthernetAdapter(index).netCfgInstanceId), name));
}

TEST_F(EnumerationTest, AdapterWithoutInstanceIdIsListedAndCachedUnderTheEmptyIdentifier) {
  AdapterSpec adapter = EthernetAdapter(1);
  Drop(adapter.driverValues, TEXT("NetCfgInstanceId"));
  // Replaces the usual name, so the lookup below is seen to reach this very adapter.
  Put(adapter.nodeValues, Sz(TEXT("FriendlyName"), TEXT("Anonymous")));
  AddAdapter(adapter);
  AdapterList adapters;
  EXPECT_TRUE(m_agent->EnumeratePhysicalAdapters(adapters));
  EXPECT_EQ(Listed(adapters), (Pairs{{"", kFirstHardwareId}}));
  CQelString name;
  EXPECT_TRUE(m_agent->GetDisplayName(Id(TEXT("")), name));
  EXPECT_EQ(Narrow(name), "Anonymous");
}

// Only the two statuses that say the node is gone refuse the adapter. The other read failures
// tried here let it pass, and so does a problem code on a device that is present.
TEST_F(EnumerationTest, DeviceStatusDecidesOnlyWhetherTheDeviceIsThere) {
  AdapterSpec adapter = EthernetAdapter(1);
  AddAdapter(adapter);
  const struct {
    const char* edge;
    CONFIGRET status;
    bool valid;
  } cases[] = {
      {"node gone", CR_NO_SUCH_DEVNODE, false},
      {"no such value", CR_NO_SUCH_VALUE, false},
      {"any other failure lets it pass", CR_FAILURE, true},
      {"access denied lets it pass", CR_ACCESS_DENIED, true},
  };
  for (const auto& c : cases) {
    QelDevTreeFailNext(QelCmGetDevNodeStatus, c.status, 1);
    bool valid = !c.valid;
    EXPECT_TRUE(m_agent->IsValidAdapter(Id(adapter.netCfgInstanceId), valid)) << c.edge;
    EXPECT_EQ(valid, c.valid) << c.edge;
    // Compares both ways: the message has to be there for a refused adapter and absent for an
    // accepted one.
    EXPECT_EQ(Holds(NewMessages(), "IsValidEthernetAdapter() - device does not exist"), !c.valid) << c.edge;
  }
  // A device with a problem is there all the same.
  ASSERT_EQ(QelDevTreeSetProblem(adapter.instanceId.c_str(), CM_PROB_FAILED_START), CR_SUCCESS);
  bool valid = false;
  EXPECT_TRUE(m_agent->IsValidAdapter(Id(adapter.netCfgInstanceId), valid));
  EXPECT_TRUE(valid);
}

// The lookup fails, yet the call succeeds with valid set to false; only the log tells this from an
// adapter that was found and refused.
TEST_F(EnumerationTest, UnknownAdapterIsNotValid) {
  bool valid = true;
  EXPECT_TRUE(m_agent->IsValidAdapter(Id(TEXT("{unknown}")), valid));
  EXPECT_FALSE(valid);
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "IsValidAdapter:  Error 0x13 locating device.\n"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::IsValidAdapter, bReturn=false"));
}

// An adapter that arrives while the list is read: between its size and its query.
void AddLateAdapter(QEL_CM_OPERATION, void*) { AddAdapter(EthernetAdapter(9)); }

TEST_F(EnumerationTest, AdapterArrivingBetweenSizeAndListQueriesIsListed) {
  AddAdapter(EthernetAdapter(1));
  // The hook runs after the size was taken for one adapter and before the list is filled, so the
  // second adapter makes the buffer too small. The agent has to take the size again and retry.
  QelDevTreeRunBefore(QelCmGetDeviceIdList, AddLateAdapter, nullptr);
  AdapterList adapters;
  EXPECT_TRUE(m_agent->EnumeratePhysicalAdapters(adapters));
  EXPECT_EQ(adapters.size(), 2u);
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "Device list grew while it was read, retrying (1 of 8)."));
  // A retry that works out must not leave the final error line in the log.
  EXPECT_FALSE(Holds(lines, "retrieving device list"));
}

// To the caller, a list that cannot be read looks like a machine without adapters: the result is
// true and the entries passed in stay as they were. The difference shows in the log, with 0x1a for
// CR_BUFFER_SMALL and 0x13 for CR_FAILURE.
TEST_F(EnumerationTest, ListThatCannotBeReadListsNothingAndStillSucceeds) {
  AddAdapter(EthernetAdapter(1));
  const struct {
    const char* edge;
    QEL_CM_OPERATION operation;
    CONFIGRET status;
    const char* line;
  } cases[] = {
      {"the list keeps growing", QelCmGetDeviceIdList, CR_BUFFER_SMALL, "Error 0x1a retrieving device list.\n"},
      {"the size query fails", QelCmGetDeviceIdListSize, CR_FAILURE, "Error 0x13 retrieving device list size."},
  };
  for (const auto& c : cases) {
    // The retry message counts up to 8, so 100 failures of the list query outlast the retries; a
    // single one would be absorbed by the next attempt.
    QelDevTreeFailNext(c.operation, c.status, 100);
    AdapterList adapters{{CQelString(TEXT("{kept}")), CQelString(TEXT("entry"))}};
    EXPECT_TRUE(m_agent->EnumeratePhysicalAdapters(adapters)) << c.edge;
    EXPECT_EQ(Listed(adapters), (Pairs{{"{kept}", "entry"}})) << c.edge;
    EXPECT_TRUE(Holds(NewMessages(), c.line)) << c.edge;
    // Failures left over from the 100 must not reach the next case.
    QelDevTreeClearFaults();
  }
}

}  // namespace
