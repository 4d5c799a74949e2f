// Where an adapter sits, read from its location text: GetPCISlotInfo takes the
// first digit runs, the port computation (and GetPortNumber) the keywords.
#include <cstdio>

#include "PciAgentFixture.h"

namespace {

const DWORD kNone = 0xFFFF;

struct LocationCase {
  const char16_t* location;
  // GetPCISlotInfo
  bool found;
  const char* busType;
  DWORD segment, bus, device, function;
  // bus, device and function by keyword
  DWORD keywordBus, keywordDevice, keywordFunction;
};

const LocationCase kLocations[] = {
    // the form Windows writes
    {u"PCI bus 3, device 0, function 1", true, "", 0, 3, 0, 1, 3, 0, 1},
    // a leading segment: four digit runs
    {u"PCI segment 2, bus 3, device 0, function 1", true, "", 2, 3, 0, 1, 3, 0, 1},
    // hexadecimal and octal numbers: keywords read them by prefix, digit runs stay decimal
    {u"PCI bus 0x1A, device 010, function 2", true, "", 0, 1, 10, 2, 26, 8, 2},
    // leading zeros: decimal as digit runs, octal after a keyword
    {u"PCI bus 0010, device 02, function 3", true, "", 0, 10, 2, 3, 8, 2, 3},
    // two digit runs: function 0
    {u"PCI bus 4, device 0", true, "", 0, 4, 0, 0, 4, 0, 0},
    // one digit run: nothing found
    {u"bus 7", false, "", kNone, kNone, kNone, kNone, 7, 0, 0},
    // keywords without numbers and no digit at all
    {u"PCI bus, device, function", false, "", kNone, kNone, kNone, kNone, 0, 0, 0},
    // a trailing keyword without its number
    {u"PCI bus 3, device 0, function", true, "", 0, 3, 0, 0, 3, 0, 0},
    // more than four digit runs: the first four
    {u"PCI bus 1, device 2, function 3, port 4, lane 5", true, "", 1, 2, 3, 4, 1, 2, 3},
    // bus 0xFFFF is the invalid bus number
    {u"PCI bus 65535, device 0, function 0", false, "", 0, kNone, 0, 0, kNone, 0, 0},
    // numbers past 16 bits keep their low 16 bits
    {u"PCI bus 70000, device 65537, function 2", true, "", 0, 4464, 1, 2, 4464, 1, 2},
    // a huge number saturates, and its low 16 bits are 0xFFFF
    {u"PCI bus 99999999999, device 0, function 1", false, "", 0, kNone, 0, 1, kNone, 0, 1},
    // a sign: no digit for the runs, a negative number for the keyword
    {u"PCI bus -1, device 2, function 3", true, "", 0, 1, 2, 3, kNone, 2, 3},
    // keywords ignore ASCII case
    {u"BUS 4, DEVICE 2, FUNCTION 1", true, "", 0, 4, 2, 1, 4, 2, 1},
    // two spaces: the keyword is followed by an empty field
    {u"PCI bus  3, device 0, function 1", true, "", 0, 3, 0, 1, 0, 0, 1},
    // no space after the commas: one field holds the number and the next keyword
    {u"PCI bus 3,device 0,function 1", true, "", 0, 3, 0, 1, 3, 0, 0},
    // only ASCII digits count (Arabic-Indic three, full-width two)
    {u"PCI bus \u0663, device \uFF12, function 1", false, "", kNone, kNone, kNone, kNone, 0, 0, 1},
    // the USB hub-and-port form
    {u"Port_#0002.Hub_#0004", true, "USB", 0, 2, 4, 0, 0, 0, 0},
    // three dot-separated fields are not the USB form
    {u"Port_#0002.Hub_#0004.Port_#0001", true, "", 0, 2, 4, 1, 0, 0, 0},
    // the USB markers are case-sensitive
    {u"port_#0002.hub_#0004", true, "", 0, 2, 4, 0, 0, 0, 0},
    // the USB markers in the wrong order
    {u"Hub_#0004.Port_#0002", true, "", 0, 4, 2, 0, 0, 0, 0},
    // a space rules the USB form out
    {u"Port_#0002 Hub_#0004", true, "", 0, 2, 4, 0, 0, 0, 0},
    // an empty text
    {u"", false, "", kNone, kNone, kNone, kNone, 0, 0, 0},
};

std::string Describe(const LocationCase& row) { return "location '" + QelU8(row.location) + "'"; }

std::string PortLine(DWORD bus, DWORD device, DWORD function) {
  char line[128];
  std::snprintf(line, sizeof(line), "based on its location [%u, %u, %u]", bus, device, function);
  return line;
}

class SlotInfoTest : public PciAgentTest {
 protected:
  // One adapter per location text, each of a model of its own so that none is
  // another's sibling, below one root port of one root complex.
  std::vector<std::u16string> BuildMachine(const std::vector<const char16_t*>& locations) {
    QelMachineBuilder machine;
    const std::u16string rootComplex = u"ACPI\\PNP0A08\\0";
    machine.Node(rootComplex, u"",
                 {QelRegValue::Sz(u"DeviceDesc", u"PCI Express Root Complex"),
                  QelRegValue::MultiSz(u"HardwareID", {u"ACPI\\PNP0A08"}), QelRegValue::Dword(u"BusNumber", 0)});
    std::u16string rootPort = machine.Bridge(rootComplex, 0, 1, 0);
    std::vector<std::u16string> ids;
    for (size_t i = 0; i < locations.size(); ++i) {
      QelAdapterTemplate port;
      char suffix[64];
      std::snprintf(suffix, sizeof(suffix), "PCI\\VEN_1E5A&DEV_0D10&SUBSYS_%04zX1E5A&REV_01", i + 1);
      port.hardwareId = QelU16(suffix);
      std::snprintf(suffix, sizeof(suffix), "\\4&1C0FFEE&0&%04zX", i);
      m_instanceIds.push_back(port.hardwareId + QelU16(suffix));
      ids.push_back(machine.Adapter(m_instanceIds.back(), rootPort, port));
    }
    Install(machine);
    for (size_t i = 0; i < locations.size(); ++i) {
      if (locations[i] != nullptr) SetNodeText(m_instanceIds[i], TEXT("LocationInformation"), locations[i]);
    }
    return ids;
  }

  std::vector<std::u16string> m_instanceIds;
};

TEST_F(SlotInfoTest, LocationTextsGiveSlotNumbersAndKeywordLocation) {
  std::vector<const char16_t*> locations;
  for (const LocationCase& row : kLocations) locations.push_back(row.location);
  std::vector<std::u16string> ids = BuildMachine(locations);
  StartAgent();

  for (size_t i = 0; i < std::size(kLocations); ++i) {
    const LocationCase& row = kLocations[i];
    SCOPED_TRACE(Describe(row));
    const std::string id = QelU8(ids[i]);
    CQelString busType(TEXT("stale"));
    DWORD segment = 0xDEADBEEF, bus = 0xDEADBEEF, device = 0xDEADBEEF, function = 0xDEADBEEF;
    EXPECT_EQ(m_agent->GetPCISlotInfo(Id(id), busType, segment, bus, device, function), row.found);
    EXPECT_EQ(Narrow(busType), row.busType);
    EXPECT_EQ(segment, row.segment);
    EXPECT_EQ(bus, row.bus);
    EXPECT_EQ(device, row.device);
    EXPECT_EQ(function, row.function);

    // The port computation logs the keyword location; GetPortNumber answers its function.
    NewMessages();
    EXPECT_TRUE(m_agent->NicCoSetPortNumber(Id(id)));
    EXPECT_TRUE(Holds(NewMessages(), PortLine(row.keywordBus, row.keywordDevice, row.keywordFunction)));
    EXPECT_EQ(m_agent->GetPortNumber(Id(id)), static_cast<int>(row.keywordFunction));
  }
}

TEST_F(SlotInfoTest, LogLinesNameWhatWasFound) {
  std::vector<std::u16string> ids =
      BuildMachine({u"PCI bus 3, device 0, function 1", u"Segment 2, bus 3, device 0, function 1", u"PCI bus 3"});
  StartAgent();
  CQelString busType;
  DWORD segment = 0, bus = 0, device = 0, function = 0;

  m_agent->GetPCISlotInfo(Id(QelU8(ids[0])), busType, segment, bus, device, function);
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "GetNextDigit : 3, device 0, function 1"));
  EXPECT_TRUE(Holds(lines, "GetNextDigit : , device 0, function 1"));
  EXPECT_TRUE(Holds(lines, "GetNextDigit : 1"));
  EXPECT_TRUE(Holds(lines, "CQelPhysicalAdapter::GetPCISlotInfo done parsing PCI slot info"));
  EXPECT_TRUE(Holds(lines, "CQelPhysicalAdapter::GetPCISlotInfo found bus 3, device 0, function 1"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::GetPCISlotInfo, bReturn=true"));

  // The fourth number ends the scan without the closing line.
  m_agent->GetPCISlotInfo(Id(QelU8(ids[1])), busType, segment, bus, device, function);
  lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "CQelPhysicalAdapter::GetPCISlotInfo found segment 2, bus 3, device 0, function 1"));
  EXPECT_FALSE(Holds(lines, "done parsing PCI slot info"));

  m_agent->GetPCISlotInfo(Id(QelU8(ids[2])), busType, segment, bus, device, function);
  lines = NewMessages();
  EXPECT_FALSE(Holds(lines, "CQelPhysicalAdapter::GetPCISlotInfo found"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::GetPCISlotInfo, bReturn=false"));
}

struct FallbackCase {
  const char16_t* busNumber;   // "BusNumber" text of the driver key; null: none
  const char16_t* slotNumber;  // "SlotNumber"
  bool found;
  DWORD bus, device;
};

const FallbackCase kFallbacks[] = {
    {u"5", u"7", true, 5, 7},              // both values, as decimal texts
    {nullptr, u"7", true, 0, 7},           // no "BusNumber": bus 0 is a valid bus
    {nullptr, nullptr, true, 0, 0},        // neither value
    {u" 12abc", u"x", true, 12, 0},        // leading blanks skipped, the rest ignored; no digits gives 0
    {u"70000", u"-3", true, 4464, 65533},  // the low 16 bits, also of a negative number
    {u"65535", u"1", false, kNone, 1},     // the invalid bus number
};

TEST_F(SlotInfoTest, WithoutLocationTextTheDriverKeyNumbersAreUsed) {
  std::vector<std::u16string> ids = BuildMachine(std::vector<const char16_t*>(std::size(kFallbacks), nullptr));
  for (size_t i = 0; i < std::size(kFallbacks); ++i) {
    for (auto [name, text] : {std::pair{TEXT("BusNumber"), kFallbacks[i].busNumber},
                              std::pair{TEXT("SlotNumber"), kFallbacks[i].slotNumber}}) {
      if (text == nullptr) continue;
      Text value(text);
      SetDriverValue(QelU8(ids[i]), name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2));
    }
  }
  StartAgent();

  for (size_t i = 0; i < std::size(kFallbacks); ++i) {
    const FallbackCase& row = kFallbacks[i];
    SCOPED_TRACE(i);
    const CQelString id = Id(QelU8(ids[i]));
    CQelString busType(TEXT("stale"));
    DWORD segment = 9, bus = 9, device = 9, function = 9;
    EXPECT_EQ(m_agent->GetPCISlotInfo(id, busType, segment, bus, device, function), row.found);
    EXPECT_EQ(Narrow(busType), "");
    EXPECT_EQ(segment, 0u);
    EXPECT_EQ(bus, row.bus);
    EXPECT_EQ(device, row.device);
    EXPECT_EQ(function, 0u);
    char line[128];
    std::snprintf(line, sizeof(line), "GetPCISlotInfo found bus %u, device %u, function 0", row.bus, row.device);
    EXPECT_TRUE(Holds(NewMessages(), line));

    // Without a location text there is no keyword location: no port, function 0.
    EXPECT_FALSE(m_agent->NicCoSetPortNumber(id));
    EXPECT_TRUE(Holds(NewMessages(), "NicCoSetPortNumber : Failed to get location information"));
    EXPECT_FALSE(Port(QelU8(ids[i])));
    EXPECT_EQ(m_agent->GetPortNumber(id), 0);
  }
}

TEST_F(SlotInfoTest, AnUnknownAdapterGivesZerosAndAnError) {
  BuildMachine({u"PCI bus 3, device 0, function 1"});
  StartAgent();
  CQelString busType(TEXT("stale"));
  DWORD segment = 7, bus = 7, device = 7, function = 7;
  EXPECT_FALSE(
      m_agent->GetPCISlotInfo(Id("{00000000-0000-0000-0000-000000000000}"), busType, segment, bus, device, function));
  EXPECT_EQ(Narrow(busType), "");
  EXPECT_EQ(segment + bus + device + function, 0u);
  EXPECT_TRUE(Holds(NewMessages(), "Src\\QelAdapterAgent"));
  EXPECT_EQ(m_agent->GetPortNumber(Id("{00000000-0000-0000-0000-000000000000}")), -1);
  EXPECT_TRUE(Holds(NewMessages(), "OpenMiniportKey:  Error 0x13 locating device."));
}

}  // namespace
