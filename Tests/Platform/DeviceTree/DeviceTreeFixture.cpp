/*
 * Builds the machine that the device tree tests run on and reads it back through the Configuration
 * Manager calls. SetUp gathers the nodes in a builder and writes them with one Install at the end;
 * the store member m_Registry is constructed before that. A test then usually turns an identifier
 * into a handle with Locate and passes it to the other helpers. Locate and PresentIds record a
 * test failure themselves, while the rest report failure in what they return, so a test can also
 * expect it.
 */
#include "DeviceTreeFixture.h"

void DeviceTreeTest::SetUp() {
  QelMachineBuilder machine;
  machine.Node(
      kComplex, u"",
      {QelRegValue::Sz(u"DeviceDesc", u"PCI Express Root Complex"),
       QelRegValue::MultiSz(u"HardwareID", {u"ACPI\\PNP0A08", u"*PNP0A08"}), QelRegValue::Dword(u"BusNumber", 0)});
  machine.Node(kBridge, kComplex,
               {QelRegValue::Sz(u"DeviceDesc", u"PCI Express Root Port"),
                QelRegValue::Sz(u"LocationInformation", u"PCI bus 0, device 1, function 0"),
                QelRegValue::Dword(u"BusNumber", 0)});
  QelAdapterTemplate port;
  port.location = u"PCI bus 1, device 0, function 0";
  machine.Adapter(kPort0, kBridge, port);
  port.location = u"PCI bus 1, device 0, function 1";
  machine.Adapter(kPort1, kBridge, port);
  // Only this node carries the "Phantom" value. The child below it has none, so its absence from
  // the live tree must be worked out from its parent.
  machine.Node(kPhantom, kComplex,
               {QelRegValue::Sz(u"DeviceDesc", u"USB Ethernet"), QelRegValue::Dword(u"Phantom", 1)});
  machine.Node(kPhantomChild, kPhantom, {QelRegValue::Sz(u"DeviceDesc", u"USB Ethernet interface")});
  machine.Node(kLoopback, u"",
               {QelRegValue::Sz(u"DeviceDesc", u"Loopback Adapter"), QelRegValue::Sz(u"Service", u"msloop")});
  // The parent named here ends in \8 and is not among the nodes added, so the link leads nowhere.
  machine.Node(kOrphan, u"PCI\\VEN_1C5E&DEV_0001\\8", {QelRegValue::Sz(u"DeviceDesc", u"Orphan")});
  // A fatal failure in SetUp keeps the test body from running on a half-built machine.
  ASSERT_EQ(machine.Install(), ERROR_SUCCESS);
}

DEVINST DeviceTreeTest::Locate(const std::u16string& id, ULONG flags) {
  DEVINST node = 0;
  // The call takes a pointer to writable text, so it gets a copy of the constant.
  std::u16string copy = id;
  EXPECT_EQ(CM_Locate_DevNodeW(&node, copy.data(), flags), static_cast<CONFIGRET>(CR_SUCCESS)) << QelU8(id);
  return node;
}

std::vector<std::u16string> SplitList(const WCHAR* list) {
  std::vector<std::u16string> ids;
  // Each step skips the text and its terminator: "AB", 0, "C", 0, 0 gives "AB" and "C". A list
  // that starts with the empty string gives no entries.
  for (const WCHAR* entry = list; *entry; entry += ids.back().size() + 1) ids.emplace_back(entry);
  return ids;
}

std::vector<std::u16string> DeviceTreeTest::PresentIds() {
  ULONG length = 0;
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_SUCCESS));
  // One unit more than the call is told about, to catch a write just past the end.
  std::vector<WCHAR> buffer(length + 1, u'\xBDBD');
  EXPECT_EQ(CM_Get_Device_ID_ListW(nullptr, buffer.data(), length, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(buffer[length], u'\xBDBD');  // nothing past the length asked for
  return SplitList(buffer.data());
}

std::u16string DeviceTreeTest::IdOf(DEVINST node) {
  WCHAR buffer[MAX_DEVICE_ID_LEN];
  if (CM_Get_Device_IDW(node, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return u"<none>";
  return buffer;
}

CONFIGRET DeviceTreeTest::Status(DEVINST node, ULONG& status, ULONG& problem) {
  return CM_Get_DevNode_Status(&status, &problem, node, 0);
}

std::u16string DeviceTreeTest::StringProperty(DEVINST node, ULONG code) {
  WCHAR buffer[1024] = {};
  // In bytes, not units: 2048 for the 1024 WCHARs.
  ULONG length = sizeof(buffer);
  ULONG type = 0;
  if (CM_Get_DevNode_Registry_PropertyW(node, code, &type, buffer, &length, 0) != CR_SUCCESS) return u"<none>";
  return buffer;
}

bool DeviceTreeTest::KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  // Any failure to open counts as a missing key, not just "not found".
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}
