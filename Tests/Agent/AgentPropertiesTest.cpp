// Display name, description, hardware identifiers and the driver key of one adapter.
#include "AgentFixture.h"

namespace {

// Each test drives the agent for the one adapter the fixture provides and then checks its effect
// from three sides: the values the agent returns, the bytes left in the registry, and the lines it
// logged. Because NewMessages hands over what was logged since it was last called, tests also call
// it just to discard earlier lines before the step they examine. Faults and callbacks on
// device-tree calls reach failures that ordinary input cannot.
class PropertiesTest : public OneAdapterTest {
 protected:
  // The node's stored friendly name, read beside the agent.
  std::vector<BYTE> StoredFriendlyName() const {
    // The instance identifier is itself a path below Enum, so appending it gives the node's own
    // key.
    const Text path = TEXT("SYSTEM\\CurrentControlSet\\Enum\\") + m_adapter.instanceId;
    // Room for twice the longest name these tests store (4096 bytes), so the query does not fail
    // for lack of space.
    std::vector<BYTE> data(8192);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, TEXT("FriendlyName"), nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    // The query replaced the buffer's capacity with the byte count stored, terminator included;
    // callers compare that count.
    data.resize(size);
    return data;
  }
};

TEST_F(PropertiesTest, DisplayNameReadsBackAsWritten) {
  // Lengths count UTF-16 units, not visible characters: the globe is a surrogate pair, so the
  // second name has 12 units and is stored as 26 bytes. The empty name still stores its two-byte
  // terminator.
  const struct {
    const char* edge;
    Text name;
  } cases[] = {
      {"ten characters", TEXT("Uplink 10G")},
      {"non-ASCII text and a surrogate pair", TEXT("R\u00E9seau \u4E2D\u6587 \U0001F310")},
      {"empty", TEXT("")},
      {"the most that reads back", Text(1023, 'r')},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(m_agent->SetDisplayName(AdapterId(), Id(c.name))) << c.edge;
    CQelString name;
    EXPECT_TRUE(m_agent->GetDisplayName(AdapterId(), name)) << c.edge;
    EXPECT_EQ(Narrow(name), Narrow(c.name)) << c.edge;
    // The text and its terminator, nothing more.
    EXPECT_EQ(StoredFriendlyName().size(), (c.name.size() + 1) * sizeof(WCHAR)) << c.edge;
  }
  // Collected once after the loop, so these lines are shown to occur among the four cases, not in
  // each of them.
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::SetDeviceProperty, bReturn=true"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::SetDisplayName"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::GetDeviceProperty, bReturn=true"));
}

TEST_F(PropertiesTest, NameMustFitTheWriteBuffer) {
  // 2047 characters and the terminator fill the buffer; the read buffer is smaller.
  EXPECT_TRUE(m_agent->SetDisplayName(AdapterId(), Id(Text(2047, 'w'))));
  // (2047 + 1) units of two bytes. The registry is read directly because the agent's own read of
  // this name fails, as checked next.
  EXPECT_EQ(StoredFriendlyName().size(), 4096u);
  CQelString name;
  EXPECT_FALSE(m_agent->GetDisplayName(AdapterId(), name));

  // A known short name goes in first, so that the read at the end can show that the refused writes
  // left it untouched.
  ASSERT_TRUE(m_agent->SetDisplayName(AdapterId(), Id(TEXT("Kept"))));
  NewMessages();
  bool reached = false;
  // Set only after the successful write above, which would have used up the callback. It then
  // shows that an oversized text is refused before any device-tree call, not by one.
  QelDevTreeRunBefore(QelCmSetDevNodeProperty, NoteCall, &reached);
  EXPECT_FALSE(m_agent->SetDisplayName(AdapterId(), Id(Text(2048, 'w'))));
  EXPECT_FALSE(m_agent->SetDisplayName(AdapterId(), Id(Text(70000, 'w'))));
  EXPECT_FALSE(reached);
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "Error: a property text of 2048 characters does not fit 2047 characters."));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::SetDeviceProperty, bReturn=false"));
  EXPECT_TRUE(m_agent->GetDisplayName(AdapterId(), name));
  EXPECT_EQ(Narrow(name), "Kept");
}

TEST_F(PropertiesTest, PropertyWritesAndReadsReportTheirFailures) {
  // The count of 1 limits the fault to the next property write; CR_ACCESS_DENIED is the 0x33 in
  // the expected line.
  QelDevTreeFailNext(QelCmSetDevNodeProperty, CR_ACCESS_DENIED, 1);
  EXPECT_FALSE(m_agent->SetDisplayName(AdapterId(), Id(TEXT("Denied"))));
  EXPECT_TRUE(Holds(NewMessages(), "Error 0x33 setting device property."));

  const CQelString unknown(TEXT("{unknown}"));
  // Starts non-empty, so the empty text checked below proves that a failed read clears its output
  // instead of leaving the old content.
  CQelString text(TEXT("stale"));
  EXPECT_FALSE(m_agent->SetDisplayName(unknown, Id(TEXT("x"))));
  EXPECT_FALSE(m_agent->GetDisplayName(unknown, text));
  EXPECT_FALSE(m_agent->GetDescription(unknown, text));
  EXPECT_EQ(Narrow(text), "");
  // One line for each of the three failed calls; the denied write's messages were already taken
  // above.
  EXPECT_EQ(Count(NewMessages(), "GetDriverVersion:  Error 0x13 locating device.\n"), 3);

  EXPECT_TRUE(m_agent->GetDescription(AdapterId(), text));
  EXPECT_EQ(Narrow(text), "Gigabit Network Connection");
}

// One HardwareID value and what scanning it must give. The vendor number alone decides success:
// after it, a missing device stays 0xFFFF, a missing revision 0xFF, and missing subsystem numbers
// become 0. On failure all five outputs are all ones.
struct HardwareIdCase {
  const char* edge;
  std::vector<RegValue> hardwareId;  // empty: no such property
  bool result;
  WORD vendor, device, subsystem, subsystemVendor;
  BYTE revision;
  const char* line;
};

// The subsystem field is one 32-bit number split in two: 56789ABC gives subsystem 0x5678 and
// vendor 0x9ABC, while a bare 1 gives 0 and 1. Numbers too long for their output are cut to the
// low bits, so VEN_1E5A5 becomes 0xE5A5 and REV_123 becomes 0x23.
TEST_F(PropertiesTest, HardwareIdentifierIsScannedIntoItsNumbers) {
  const char* scanned = "GetHardwareIDs() - VenID : ";
  const char* notScanned = "GetHardwareIDs() - error getting the vendor, device and revison ids";
  // Also padded to test the length limit: 259 characters plus the terminator make 260. The padding
  // letter x is no hexadecimal digit, so the revision still ends at 05.
  const Text prefix = TEXT("PCI\\VEN_FACE&DEV_1234&SUBSYS_56789ABC&REV_05");
  // clang-format off
  const HardwareIdCase cases[] = {
      {"every field", {MultiSz(TEXT("HardwareID"), {prefix, TEXT("PCI\\VEN_FACE")})}, true, 0xFACE, 0x1234, 0x5678,
       0x9ABC, 0x05, "GetHardwareIDs() - VenID : face DevID : 1234 RevID : 5 SubsysID : 5678 SubVenID : 9abc"},
      {"no subsystem field", {MultiSz(TEXT("HardwareID"), {TEXT("PCI\\VEN_FACE&DEV_1234&CC_020000")})}, true, 0xFACE,
       0x1234, 0, 0, 0xFF, scanned},
      {"vendor only", {MultiSz(TEXT("HardwareID"), {TEXT("PCI\\VEN_1E5A")})}, true, 0x1E5A, 0xFFFF, 0, 0, 0xFF,
       scanned},
      {"lower-case digits", {MultiSz(TEXT("HardwareID"), {TEXT("PCI\\VEN_face&DEV_ef01&SUBSYS_00000000&REV_ff")})},
       true, 0xFACE, 0xEF01, 0, 0, 0xFF, scanned},
      {"numbers keep their low bits", {MultiSz(TEXT("HardwareID"), {TEXT("PCI\\VEN_1E5A5&DEV_1&SUBSYS_1&REV_123")})},
       true, 0xE5A5, 0x0001, 0, 1, 0x23, scanned},
      {"a plain string", {Sz(TEXT("HardwareID"), prefix)}, true, 0xFACE, 0x1234, 0x5678, 0x9ABC, 0x05, scanned},
      {"another bus", {MultiSz(TEXT("HardwareID"), {TEXT("USB\\VID_2E1A&PID_0C01")})}, false, 0xFFFF, 0xFFFF, 0xFFFF,
       0xFFFF, 0xFF, notScanned},
      {"fixed parts in lower case", {MultiSz(TEXT("HardwareID"), {TEXT("pci\\ven_face&dev_1234")})}, false, 0xFFFF,
       0xFFFF, 0xFFFF, 0xFFFF, 0xFF, notScanned},
      {"no number after the vendor tag", {MultiSz(TEXT("HardwareID"), {TEXT("PCI\\VEN_&DEV_1234")})}, false, 0xFFFF,
       0xFFFF, 0xFFFF, 0xFFFF, 0xFF, notScanned},
      {"an empty first identifier", {MultiSz(TEXT("HardwareID"), {TEXT("")})}, false, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
       0xFF, notScanned},
      {"binary data", {Binary(TEXT("HardwareID"), {1, 2, 3, 4})}, false, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF,
       notScanned},
      {"259 characters fit", {MultiSz(TEXT("HardwareID"), {prefix + Text(259 - prefix.size(), 'x')})}, true, 0xFACE,
       0x1234, 0x5678, 0x9ABC, 0x05, scanned},
      {"260 characters do not", {MultiSz(TEXT("HardwareID"), {prefix + Text(260 - prefix.size(), 'x')})}, false,
       0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, "QelSafeCopy ERROR: strDestination size 0, or too small"},
      {"no hardware identifier", {}, false, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF,
       "GetHardwareIDs:  unable to retrieve harddware IDs"},
  };
  // clang-format on
  int index = 10;
  for (const HardwareIdCase& c : cases) {
    // A new adapter for each case, numbered from 11, so neither stored values nor a node cached
    // for an earlier case can affect the result.
    AdapterSpec adapter = EthernetAdapter(++index);
    // Removed before the case's value is put in; with an empty list nothing replaces it and the
    // property is really absent.
    Drop(adapter.nodeValues, TEXT("HardwareID"));
    for (const RegValue& value : c.hardwareId) Put(adapter.nodeValues, value);
    AddAdapter(adapter);
    NewMessages();
    // No case expects 0x1111 or 0x11, so an output the agent fails to write is noticed.
    WORD vendor = 0x1111, device = 0x1111, subsystem = 0x1111, subsystemVendor = 0x1111;
    BYTE revision = 0x11;
    EXPECT_EQ(
        m_agent->GetHardwareIDs(Id(adapter.netCfgInstanceId), vendor, device, subsystem, subsystemVendor, revision),
        c.result)
        << c.edge;
    EXPECT_EQ(vendor, c.vendor) << c.edge;
    EXPECT_EQ(device, c.device) << c.edge;
    EXPECT_EQ(subsystem, c.subsystem) << c.edge;
    EXPECT_EQ(subsystemVendor, c.subsystemVendor) << c.edge;
    EXPECT_EQ(revision, c.revision) << c.edge;
    std::vector<std::string> lines = NewMessages();
    EXPECT_TRUE(Holds(lines, c.line)) << c.edge;
    EXPECT_TRUE(
        Holds(lines, std::string("EXIT:  CQelAdapterAgent::GetHardwareIDs, bReturn=") + (c.result ? "true" : "false")))
        << c.edge;
  }

  // Zeros this time, since the expected values are all ones: the outputs are set even when the
  // device is not found.
  WORD vendor = 0, device = 0, subsystem = 0, subsystemVendor = 0;
  BYTE revision = 0;
  EXPECT_FALSE(
      m_agent->GetHardwareIDs(CQelString(TEXT("{unknown}")), vendor, device, subsystem, subsystemVendor, revision));
  EXPECT_EQ(vendor, 0xFFFF);
  EXPECT_EQ(revision, 0xFF);
  EXPECT_TRUE(Holds(NewMessages(), "GetHardwareIDs:  Error 0x13 locating device."));
}

TEST_F(PropertiesTest, DriverKeyOpensReadOnlyOrWithFullAccess) {
  const DWORD data = 1;
  const struct {
    const char* edge;
    // 0x80000000 has only its top bit set, so it would be missed by a check of the lowest bit or
    // by a signed comparison with zero.
    DWORD writable;
    LSTATUS write;
  } cases[] = {
      {"read only", 0, ERROR_ACCESS_DENIED},
      {"writable", 1, ERROR_SUCCESS},
      {"any non-zero flag is writable", 0x80000000, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    // The caller owns the returned handle and closes it at the end of each round.
    HKEY key = m_agent->OpenMiniportKey(AdapterId(), c.writable);
    ASSERT_NE(key, nullptr) << c.edge;
    WCHAR id[64] = {};
    DWORD size = sizeof(id);
    EXPECT_EQ(RegQueryValueExW(key, TEXT("NetCfgInstanceId"), nullptr, nullptr, reinterpret_cast<BYTE*>(id), &size),
              ERROR_SUCCESS)
        << c.edge;
    // Matching the identifier proves that the handle is this adapter's driver key and not merely
    // some key that opens.
    EXPECT_EQ(Text(id), m_adapter.netCfgInstanceId) << c.edge;
    // The write attempt reveals the access the handle was opened with, which the handle itself
    // does not show.
    EXPECT_EQ(RegSetValueExW(key, TEXT("Probe"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)),
              c.write)
        << c.edge;
    RegCloseKey(key);
  }
  EXPECT_TRUE(Holds(NewMessages(), "EXIT:  CQelAdapterAgent::OpenMiniportKey"));
}

TEST_F(PropertiesTest, DriverKeyThatCannotBeOpenedGivesNoHandle) {
  EXPECT_EQ(m_agent->OpenMiniportKey(CQelString(TEXT("{unknown}")), 1), nullptr);
  EXPECT_TRUE(Holds(NewMessages(), "OpenMiniportKey:  Error 0x13 locating device.\n"));

  // Silent when the key is gone or the node names none (the node is cached first).
  CQelString name;
  // With the node already cached, the calls below get past locating the device, whose failure
  // would log a line as it did above.
  ASSERT_TRUE(m_agent->GetDisplayName(AdapterId(), name));
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, DriverKeyPath(DriverKeyName(1)).c_str()), ERROR_SUCCESS);
  EXPECT_EQ(m_agent->OpenMiniportKey(AdapterId(), 0), nullptr);
  // Makes the next property read report no value, as for a node that names no driver key.
  QelDevTreeFailNext(QelCmGetDevNodeProperty, CR_NO_SUCH_VALUE, 1);
  EXPECT_EQ(m_agent->OpenMiniportKey(AdapterId(), 0), nullptr);
  for (const std::string& line : NewMessages()) {
    // Searching backwards from position 0 can match only at the start of a line, so the check
    // rejects lines that begin with a source path and lets other trace lines pass.
    EXPECT_EQ(line.rfind("Src\\", 0), std::string::npos) << line;
  }
}

}  // namespace
