// Port and bus numbering around the edges: renumbering of invalid and stale
// ports, what the log says, and failures of the device tree and the driver
// key, each ending with its documented result and leaving the keys as they were.
#include <cstdio>

#include "PciAgentFixture.h"

namespace {

const DWORD kInvalidPort = 0xFFFF;

// The four ports (functions 0-3 of bus 5) and the onboard L1 of quad-port.reg.
std::string QuadPort(int function) {
  char id[64];
  std::snprintf(id, sizeof(id), "{6B1E2A40-7C3D-4E5F-8A9B-0C1D2E3F40%02X}", function + 1);
  return id;
}
const std::string kOnboard = "{6B1E2A40-7C3D-4E5F-8A9B-0C1D2E3F4011}";

Text QuadPortInstance(int function) {
  char id[96];
  std::snprintf(id, sizeof(id), "PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01\\4&2B5D9E1C&0&%02X28", function);
  return QelWide(id);
}

void RemoveDriverKey(const WCHAR* name) {
  HKEY classKey = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SYSTEM\\CurrentControlSet\\Control\\Class"), 0, KEY_ALL_ACCESS,
                          &classKey),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(classKey, name), ERROR_SUCCESS);
  RegCloseKey(classKey);
}

class PortEdgeTest : public PciAgentTest {
 protected:
  void SetPort(const std::string& adapterId, DWORD port) {
    SetDriverValue(adapterId, TEXT("Port"), REG_DWORD, &port, sizeof(port));
  }

  void NumberQuadPortMachine() {
    for (int function = 0; function < 4; ++function) ASSERT_TRUE(m_agent->NicCoSetPCIInfo(Id(QuadPort(function))));
    ASSERT_TRUE(m_agent->NicCoSetPCIInfo(Id(kOnboard)));
    NewMessages();
  }
};

TEST_F(PortEdgeTest, TheFourthPortRenumbersThreeInvalidOnes) {
  ImportSample("quad-port");
  for (int function = 0; function < 3; ++function) SetPort(QuadPort(function), kInvalidPort);
  StartAgent();

  EXPECT_TRUE(m_agent->NicCoSetPCIInfo(Id(QuadPort(3))));
  for (int function = 0; function < 4; ++function) EXPECT_EQ(Port(QuadPort(function)), DWORD(function));
  std::vector<std::string> lines = NewMessages();
  EXPECT_EQ(Count(lines, "NicCoSetPortNumber : invalid port number found, requesting update"), 3);
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::NicCoSetPCIInfo, bReturn=true"));
  // An adapter without a "Port" value is left alone.
  EXPECT_FALSE(Port(kOnboard));
}

TEST_F(PortEdgeTest, SiblingLinesAndThePortLine) {
  ImportSample("quad-port");
  StartAgent();

  EXPECT_TRUE(m_agent->NicCoSetPortNumber(Id(QuadPort(2))));
  EXPECT_EQ(Port(QuadPort(2)), 2u);
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "NicCoSetPortNumber : invoked for " + QuadPort(2)));
  EXPECT_EQ(Count(lines, "NicCoSetPortNumber: Sibling found at : Bus 5, Device 0, Function "), 3);
  EXPECT_FALSE(Holds(lines, "Sibling found at : Bus 5, Device 0, Function 2"));
  EXPECT_TRUE(
      Holds(lines, "NicCoSetPortNumber: PORT '2' added to registry for this device based on its location [5, 0, 2]"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::NicCoSetPortNumber, bReturn=true"));

  // The onboard adapter has no sibling: the invalid port, still a success.
  EXPECT_TRUE(m_agent->NicCoSetPortNumber(Id(kOnboard)));
  EXPECT_EQ(Port(kOnboard), kInvalidPort);
  lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "NicCoSetPortNumber: Did NOT find expect number of siblings for Port [2, 0, 0]."));
  EXPECT_TRUE(Holds(lines, "NicCoSetPortNumber: PORT '65535' added to registry"));

  // GetPortNumber answers the function of the location text, whatever "Port" holds.
  SetPort(QuadPort(1), 9);
  EXPECT_EQ(m_agent->GetPortNumber(Id(QuadPort(1))), 1);
  lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "GetPortNumber : invoked for " + QuadPort(1)));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::GetPortNumber"));
}

TEST_F(PortEdgeTest, AnotherCardOfTheSameModelIsNotASibling) {
  ImportSample("two-cards");
  StartAgent();
  EXPECT_TRUE(m_agent->NicCoSetPortNumber(Id("{9E415D73-AF60-4182-BDCE-3F4A5B6C7006}")));
  std::vector<std::string> lines = NewMessages();
  EXPECT_EQ(Count(lines, "Sibling found at : Bus 130"), 3);
  EXPECT_FALSE(Holds(lines, "Sibling found at : Bus 5"));
  EXPECT_FALSE(Holds(lines, "grandparent for"));
  EXPECT_EQ(Port("{9E415D73-AF60-4182-BDCE-3F4A5B6C7006}"), 1u);
}

TEST_F(PortEdgeTest, CardsBelowOneGrandparentAreNumberedAsOneCard) {
  // Two four-function cards, each directly below a root port of its own, and
  // both root ports below one root complex: all eight share the grandparent.
  QelMachineBuilder machine;
  const std::u16string rootComplex = u"ACPI\\PNP0A08\\0";
  machine.Node(rootComplex, u"", {QelRegValue::Dword(u"BusNumber", 0)});
  std::vector<std::string> ids;
  for (DWORD slot = 0; slot < 2; ++slot) {
    std::u16string rootPort = machine.Bridge(rootComplex, 0, slot + 1, 0);
    for (DWORD function = 0; function < 4; ++function) {
      QelAdapterTemplate port;
      char text[64];
      std::snprintf(text, sizeof(text), "PCI bus %u, device 0, function %u", 10 + slot, function);
      port.location = QelU16(text);
      std::snprintf(text, sizeof(text), "\\4&2B5D9E1C&%u&%02X", slot, function);
      ids.push_back(QelU8(machine.Adapter(port.hardwareId + QelU16(text), rootPort, port)));
    }
  }
  Install(machine);
  StartAgent();
  for (const std::string& id : ids) EXPECT_TRUE(m_agent->NicCoSetPCIInfo(Id(id)));
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Port(ids[i]), DWORD(i)) << i;
}

TEST_F(PortEdgeTest, OnlyInvalidOrOutdatedSiblingPortsAreRewritten) {
  ImportSample("quad-port");
  SetPort(kOnboard, 5);     // not a sibling: left alone whatever it holds
  SetPort(QuadPort(0), 9);  // a sibling holding a number that is not its place
  SetPort(QuadPort(1), 1);  // a sibling holding its place: not rewritten
  std::u16string other(u"3");
  SetDriverValue(QuadPort(2), TEXT("Port"), REG_SZ, other.c_str(), 4);  // not a number: not read
  StartAgent();

  EXPECT_TRUE(m_agent->NicCoSetPCIInfo(Id(QuadPort(3))));
  EXPECT_EQ(Port(kOnboard), 5u);
  EXPECT_EQ(Port(QuadPort(0)), 0u);
  EXPECT_EQ(Port(QuadPort(1)), 1u);
  EXPECT_EQ(DriverString(QuadPort(2), TEXT("Port")), Text(u"3", 2));
  EXPECT_EQ(Port(QuadPort(3)), 3u);
  std::vector<std::string> lines = NewMessages();
  EXPECT_EQ(Count(lines, "NicCoSetPCIInfo : port number 9 of a sibling is out of date (now 0), requesting update"), 1);
  EXPECT_EQ(Count(lines, "NicCoSetPortNumber : invoked for "), 2);
  EXPECT_FALSE(Holds(lines, "invalid port number found"));
}

TEST_F(PortEdgeTest, AFailedBusNumberStillNumbersAndRenumbers) {
  ImportSample("quad-port");
  for (int function = 0; function < 3; ++function) SetPort(QuadPort(function), kInvalidPort);
  StartAgent();
  QelDevTreeFailNext(QelCmGetParent, CR_FAILURE, 1);  // the first walk up: the bus number's

  EXPECT_FALSE(m_agent->NicCoSetPCIInfo(Id(QuadPort(3))));
  EXPECT_FALSE(DriverString(QuadPort(3), TEXT("AdapterBusNumber")));
  for (int function = 0; function < 4; ++function) EXPECT_EQ(Port(QuadPort(function)), DWORD(function));
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "GetDeviceAncestorDevInstID: CM_Get_Parent FAILED!! return = 0x13"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::NicCoSetAdapterBusNumber, bReturn=false"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::NicCoSetPCIInfo, bReturn=false"));
}

TEST_F(PortEdgeTest, AnUnopenableDriverKeyEndsTheRenumbering) {
  ImportSample("quad-port");
  for (int function = 0; function < 3; ++function) SetPort(QuadPort(function), kInvalidPort);
  StartAgent();
  // The walks up before the first renumbering: two for the bus number, two for
  // the adapter, two for each of its three siblings; the eleventh is the first
  // renumbered port's own. Then the second port's driver key goes astray.
  RunAtCall(QelCmGetParent, 11, [this] {
    SetNodeText(QuadPortInstance(1), TEXT("Driver"), TEXT("{4d36e972-e325-11ce-bfc1-08002be10318}\\9999"));
  });

  EXPECT_FALSE(m_agent->NicCoSetPCIInfo(Id(QuadPort(3))));
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "NicCoSetPortNumber : unable to open the adapter's root key - exiting"));
  EXPECT_EQ(Port(QuadPort(0)), 0u);
  // The renumbering stopped there: the third port was not examined.
  EXPECT_FALSE(Holds(lines, "NicCoSetPortNumber : invoked for " + QuadPort(2)));
  EXPECT_EQ(Port(QuadPort(2)), kInvalidPort);
  EXPECT_EQ(Port(QuadPort(3)), 3u);
}

TEST_F(PortEdgeTest, AFailedDeviceListLeavesTheStoredPortAlone) {
  ImportSample("quad-port");
  StartAgent();
  NumberQuadPortMachine();
  const std::vector<std::string> before = DriverKeySnapshot(QuadPort(2));

  // The enumeration reports success over an unreadable device list; numbering
  // against that empty list would have replaced port 2 with the invalid port.
  QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 1);
  EXPECT_FALSE(m_agent->NicCoSetPortNumber(Id(QuadPort(2))));
  EXPECT_TRUE(Holds(NewMessages(), "NicCoSetPortNumber : Failed to enumerate physical adpaters"));
  EXPECT_EQ(DriverKeySnapshot(QuadPort(2)), before);

  QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 1);
  EXPECT_FALSE(m_agent->NicCoSetPCIInfo(Id(QuadPort(2))));
  EXPECT_EQ(Count(NewMessages(), "NicCoSetPortNumber : Failed to enumerate physical adpaters"), 2);
  EXPECT_EQ(DriverKeySnapshot(QuadPort(2)), before);
}

TEST_F(PortEdgeTest, AnUnreadableHardwareIdWritesNothing) {
  ImportSample("quad-port");
  StartAgent();
  NumberQuadPortMachine();
  SetPort(QuadPort(1), kInvalidPort);
  const std::vector<std::string> before = DriverKeySnapshot(QuadPort(1));

  // The adapter is cached by now: the first property read is its hardware id.
  QelDevTreeFailNext(QelCmGetDevNodeProperty, CR_NO_SUCH_VALUE, 1);
  EXPECT_FALSE(m_agent->NicCoSetPCIInfo(Id(QuadPort(1))));
  EXPECT_TRUE(Holds(NewMessages(), "NicCoSetPCIInfo : Failed to get hardware ID"));
  EXPECT_EQ(DriverKeySnapshot(QuadPort(1)), before);

  // In the port computation it comes after the driver key's own read.
  RunAtCall(QelCmGetDevNodeProperty, 2, [] { QelDevTreeFailNext(QelCmGetDevNodeProperty, CR_NO_SUCH_VALUE, 1); });
  EXPECT_FALSE(m_agent->NicCoSetPortNumber(Id(QuadPort(1))));
  EXPECT_TRUE(Holds(NewMessages(), "NicCoSetPortNumber : Failed to get hardware ID"));
  EXPECT_EQ(DriverKeySnapshot(QuadPort(1)), before);
}

TEST_F(PortEdgeTest, AdaptersWithoutAGrandparent) {
  // Four ports of one model directly below the root of the device tree, and a
  // fifth below a bridge, whose grandparent is the root.
  QelMachineBuilder machine;
  std::vector<std::string> ids;
  for (DWORD function = 0; function < 4; ++function) {
    QelAdapterTemplate port;
    char text[64];
    std::snprintf(text, sizeof(text), "PCI bus 9, device 0, function %u", function);
    port.location = QelU16(text);
    std::snprintf(text, sizeof(text), "\\4&2B5D9E1C&0&%02X", function);
    ids.push_back(QelU8(machine.Adapter(port.hardwareId + QelU16(text), u"", port)));
  }
  std::u16string bridge = machine.Bridge(u"", 0, 1, 0);
  QelAdapterTemplate fifth;
  fifth.location = u"PCI bus 8, device 0, function 0";
  const std::string below = QelU8(machine.Adapter(fifth.hardwareId + u"\\4&2B5D9E1C&0&FF", bridge, fifth));
  Install(machine);
  StartAgent();

  for (const std::string& id : ids) {
    const std::vector<std::string> before = DriverKeySnapshot(id);
    EXPECT_FALSE(m_agent->NicCoSetPCIInfo(Id(id)));
    std::vector<std::string> lines = NewMessages();
    EXPECT_TRUE(Holds(lines, "GetDeviceAncestorDevInstID: CM_Get_Parent FAILED!! return = 0xD"));
    EXPECT_TRUE(Holds(lines, "NicCoSetPortNumber : Failed to get location information"));
    EXPECT_EQ(DriverKeySnapshot(id), before);
  }

  // The root has no bus number; the four are no siblings, for want of a grandparent.
  EXPECT_FALSE(m_agent->NicCoSetPCIInfo(Id(below)));
  std::vector<std::string> lines = NewMessages();
  EXPECT_FALSE(DriverString(below, TEXT("AdapterBusNumber")));
  EXPECT_FALSE(Holds(lines, "Retrieved 'AdapterBusNumber'"));
  EXPECT_EQ(Count(lines, "NicCoSetPortNumber : Did not get grandparent for "), 4);
  EXPECT_EQ(Port(below), kInvalidPort);
}

TEST_F(PortEdgeTest, AnAdapterWhoseParentIsMissingIsNotFound) {
  QelMachineBuilder machine;
  QelAdapterTemplate orphan;
  orphan.location = u"PCI bus 3, device 0, function 0";
  const std::string id =
      QelU8(machine.Adapter(orphan.hardwareId + u"\\4&2B5D9E1C&0&00", u"PCI\\VEN_7E1A&DEV_3A03\\GONE", orphan));
  Install(machine);
  StartAgent();
  const std::vector<std::string> before = DriverKeySnapshot(id);

  EXPECT_FALSE(m_agent->NicCoSetPCIInfo(Id(id)));
  EXPECT_TRUE(Holds(NewMessages(), "NicCoSetPCIInfo : Failed to get DEVNODE for '" + id + "'"));
  EXPECT_FALSE(m_agent->NicCoSetPortNumber(Id(id)));
  EXPECT_TRUE(Holds(NewMessages(), "NicCoSetPortNumber : unable to open the adapter's root key - exiting"));
  EXPECT_EQ(m_agent->GetPortNumber(Id(id)), -1);
  EXPECT_TRUE(Holds(NewMessages(), "GetPortNumber : unable to open the adapter's root key - exiting"));
  EXPECT_EQ(DriverKeySnapshot(id), before);
}

TEST_F(PortEdgeTest, ADriverKeyDeletedBeforeTheWriteFailsTheWrite) {
  ImportSample("quad-port");
  StartAgent();
  // The first walk up comes after the driver key was opened, before its writes.
  RunAtCall(QelCmGetParent, 1, [] { RemoveDriverKey(TEXT("{4d36e972-e325-11ce-bfc1-08002be10318}\\0001")); });
  EXPECT_FALSE(m_agent->NicCoSetPortNumber(Id(QuadPort(1))));
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "NicCoSetPortNumber: Failed to write port information!"));
  EXPECT_TRUE(Holds(lines, "NicCoSetPortNumber: PORT '"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::NicCoSetPortNumber, bReturn=false"));

  RunAtCall(QelCmGetParent, 1, [] { RemoveDriverKey(TEXT("{4d36e972-e325-11ce-bfc1-08002be10318}\\0002")); });
  EXPECT_FALSE(m_agent->NicCoSetPCIInfo(Id(QuadPort(2))));
  lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "NicCoSetAdapterBusNumber : Failed to set 'AdapterBusNumber'"));
  EXPECT_TRUE(Holds(lines, "NicCoSetPortNumber : unable to open the adapter's root key - exiting"));
}

TEST_F(PortEdgeTest, AnUnknownAdapterIsReportedByEachOperation) {
  ImportSample("quad-port");
  StartAgent();
  const std::string unknown = "{00000000-0000-0000-0000-000000000001}";
  EXPECT_FALSE(m_agent->NicCoSetPCIInfo(Id(unknown)));
  EXPECT_TRUE(Holds(NewMessages(), "NicCoSetPCIInfo : Failed to get DEVNODE for '" + unknown + "'"));
  EXPECT_FALSE(m_agent->NicCoSetPortNumber(Id(unknown)));
  EXPECT_TRUE(Holds(NewMessages(), "NicCoSetPortNumber : unable to open the adapter's root key - exiting"));
  EXPECT_EQ(m_agent->GetPortNumber(Id(unknown)), -1);
}

}  // namespace
