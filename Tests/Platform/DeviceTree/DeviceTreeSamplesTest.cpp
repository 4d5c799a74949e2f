// Every sample machine imports, and the device tree shows what its file says.
#include <qel_regfile.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "DeviceTreeFixture.h"

namespace {

// What one sample file must yield. The adapters are a set, so their order does not matter, and two
// nodes with the same id would count as one.
struct SampleCase {
  const char* file;
  size_t presentNodes;                 // the root not counted
  std::set<std::u16string> adapters;   // NetCfgInstanceId of each present network-class node ("" for none)
  std::vector<std::u16string> absent;  // nodes of the file that are not present
};

// The file name without its extension also names the test. An empty string among the adapters, as
// in the last row, means a network node whose driver key has no NetCfgInstanceId, while an empty
// set means no network node at all.
const SampleCase kSamples[] = {
    {"workstation", 8, {u"{3D9C8E1A-4B2F-4C6D-8E7A-1F2B3C4D5E01}"}, {u"USB\\VID_2E1A&PID_0E10\\00000000002D7A"}},
    {"server",
     12,
     {u"{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}", u"{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C02}",
      u"{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C03}", u"{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C04}",
      u"{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C05}", u"{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C06}"},
     {}},
    {"loopback", 5, {u"{5B7E2D4C-1A3F-4E6B-8D9C-0A1B2C3D4E01}", u"{5B7E2D4C-1A3F-4E6B-8D9C-0A1B2C3D4E02}"}, {}},
    {"team-vlan",
     9,
     {u"{9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C01}", u"{9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C02}",
      u"{9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C11}", u"{9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C12}",
      u"{9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C13}"},
     {}},
    {"cable-modem", 7, {u"{2E6A1C9B-3D4F-4B8E-9A7C-5D6E7F8A9B01}", u"{2E6A1C9B-3D4F-4B8E-9A7C-5D6E7F8A9B02}"}, {}},
    {"wireless-1394",
     9,
     {u"{7F1B3D5A-2C4E-4F6A-8B9C-3D4E5F6A7B01}", u"{7F1B3D5A-2C4E-4F6A-8B9C-3D4E5F6A7B02}",
      u"{7F1B3D5A-2C4E-4F6A-8B9C-3D4E5F6A7B03}"},
     {}},
    {"sriov-vf", 5, {u"{4C6E8A0B-2D3F-4B5A-9C7E-0F1A2B3C4D01}", u"{4C6E8A0B-2D3F-4B5A-9C7E-0F1A2B3C4D02}"}, {}},
    {"non-network", 12, {}, {}},
    {"no-netcfg", 6, {u"{1A3C5E7F-9B2D-4F6A-8C0E-4A6C8E0A2C01}", u""}, {}},
};

class SampleTest : public ::testing::TestWithParam<SampleCase> {
 protected:
  // A failed import is a fatal failure in SetUp, so the test body is skipped and does not report
  // wrong counts on an empty machine.
  void SetUp() override {
    std::string path = std::string(QEL_SAMPLES_DIR) + "/" + GetParam().file + ".reg";
    QelRegFileResult imported = QelRegImportFile(path);
    ASSERT_TRUE(imported) << imported.message;
  }

  // The raw value of a node's key, as the file put it there.
  static bool RawValue(const std::u16string& id, const char16_t* name, DWORD& type, std::vector<BYTE>& data) {
    // This goes to the registry directly and not through the device calls, so the property test
    // has an independent value to compare with.
    HKEY key = nullptr;
    // A nonzero result is an error, so a node without a key counts the same as a node without the
    // value.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (u"SYSTEM\\CurrentControlSet\\Enum\\" + id).c_str(), 0, KEY_READ, &key)) {
      return false;
    }
    data.resize(4096);
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    // Cut to the size the query reported, so that the vector's length can be compared with the
    // length of the property. The content means something only when the function returns true.
    data.resize(size);
    return status == ERROR_SUCCESS;
  }

  // The driver value is a path below the class key, such as {guid}\0000. A missing key gives "<no
  // key>" and a missing value gives an empty string, so a broken link to the driver key cannot
  // pass for an adapter without an id.
  static std::u16string NetCfgInstanceId(const std::u16string& driver) {
    HKEY key = nullptr;
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + driver;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
    WCHAR value[64] = {};
    // One character is held back from the size. The array starts as zeros, so the text stays
    // terminated even if the stored value has no terminator.
    DWORD size = sizeof(value) - sizeof(WCHAR), type = 0;
    LSTATUS status = RegQueryValueExW(key, u"NetCfgInstanceId", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::u16string(value) : u"";
  }

  // As a member it is constructed before SetUp runs the import and is destroyed with the test
  // object, so each test starts with its own registry.
  QelTempRegistry m_Registry;
};

// The list takes two calls, the first for the length in characters and the second for the text.
// Nothing may add a node between them, or the buffer is too short. The checks are EXPECT because
// the fatal ones need a function that returns void.
std::vector<std::u16string> PresentList() {
  ULONG length = 0;
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_SUCCESS));
  std::vector<WCHAR> buffer(length);
  EXPECT_EQ(CM_Get_Device_ID_ListW(nullptr, buffer.data(), length, CM_GETIDLIST_FILTER_PRESENT),
            static_cast<CONFIGRET>(CR_SUCCESS));
  return SplitList(buffer.data());
}

TEST_P(SampleTest, PresentNodesAndTheirAdaptersAreThoseOfTheFile) {
  const SampleCase& sample = GetParam();
  std::vector<std::u16string> ids = PresentList();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), kRoot);
  // The root is in the list but not in the count of the table, hence the one taken off.
  EXPECT_EQ(ids.size() - 1, sample.presentNodes);
  std::set<std::u16string> adapters;
  for (const std::u16string& id : ids) {
    DEVINST node = 0;
    // The locate call takes a pointer to writable text, so it gets a copy and not the constant
    // element of the list.
    std::u16string copy = id;
    ASSERT_EQ(CM_Locate_DevNodeW(&node, copy.data(), 0), static_cast<CONFIGRET>(CR_SUCCESS)) << QelU8(id);
    WCHAR text[512] = {};
    ULONG length = sizeof(text), type = 0;
    // A node without a class GUID is no network adapter. It is passed over and not reported as a
    // failure.
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_CLASSGUID, &type, text, &length, 0) != CR_SUCCESS) continue;
    if (std::u16string(text) != QelMachineBuilder::kNetClassGuid) continue;
    // The length goes in as room and comes out as size. After the GUID it is 78 bytes, and a
    // driver value such as {guid}\0000 needs 88, so without the reset the next call would find the
    // buffer too small.
    length = sizeof(text);
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_DRIVER, &type, text, &length, 0),
              static_cast<CONFIGRET>(CR_SUCCESS));
    adapters.insert(NetCfgInstanceId(text));
  }
  EXPECT_EQ(adapters, sample.adapters);
  // An absent node must be missing from the list and still be found by a phantom lookup. That
  // shows the file does contain it, so a misspelt id in the table would fail here.
  for (const std::u16string& id : sample.absent) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << QelU8(id);
    DEVINST node = 0;
    std::u16string copy = id;
    EXPECT_EQ(CM_Locate_DevNodeW(&node, copy.data(), CM_LOCATE_DEVNODE_PHANTOM), static_cast<CONFIGRET>(CR_SUCCESS));
  }
}

TEST_P(SampleTest, PropertiesAreTheValuesOfTheFile) {
  // The codes and the names below are matched by index. An entry added to one array needs its
  // partner at the same place in the other.
  const ULONG codes[] = {CM_DRP_DEVICEDESC,
                         CM_DRP_HARDWAREID,
                         CM_DRP_COMPATIBLEIDS,
                         CM_DRP_SERVICE,
                         CM_DRP_CLASS,
                         CM_DRP_CLASSGUID,
                         CM_DRP_DRIVER,
                         CM_DRP_CONFIGFLAGS,
                         CM_DRP_MFG,
                         CM_DRP_FRIENDLYNAME,
                         CM_DRP_LOCATION_INFORMATION,
                         CM_DRP_BUSNUMBER};
  const char16_t* names[] = {u"DeviceDesc",          u"HardwareID", u"CompatibleIDs", u"Service", u"Class",
                             u"ClassGUID",           u"Driver",     u"ConfigFlags",   u"Mfg",     u"FriendlyName",
                             u"LocationInformation", u"BusNumber"};
  for (const std::u16string& id : PresentList()) {
    if (id == kRoot) continue;
    DEVINST node = 0;
    std::u16string copy = id;
    ASSERT_EQ(CM_Locate_DevNodeW(&node, copy.data(), 0), static_cast<CONFIGRET>(CR_SUCCESS));
    for (size_t i = 0; i < std::size(codes); ++i) {
      DWORD rawType = 0;
      std::vector<BYTE> raw;
      bool stored = RawValue(id, names[i], rawType, raw);
      BYTE buffer[2048];
      // Declared inside the loop, so each call is offered the whole buffer and not the size of the
      // property before it.
      ULONG length = sizeof(buffer), type = 0;
      CONFIGRET result = CM_Get_DevNode_Registry_PropertyW(node, codes[i], &type, buffer, &length, 0);
      // A value the file lacks is checked too: it has to be reported as missing, not as empty or
      // as some default.
      ASSERT_EQ(result, stored ? CR_SUCCESS : CR_NO_SUCH_VALUE) << QelU8(id) << " " << QelU8(names[i]);
      if (!stored) continue;
      EXPECT_EQ(type, rawType);
      // The lengths must agree before the bytes are compared, as the comparison runs over the
      // reported length in both buffers.
      ASSERT_EQ(length, raw.size());
      EXPECT_EQ(std::memcmp(buffer, raw.data(), length), 0) << QelU8(id) << " " << QelU8(names[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleTest, ::testing::ValuesIn(kSamples), [](const auto& info) {
  // The test framework does not take a hyphen in a test name, so "team-vlan" becomes "team_vlan".
  std::string name = info.param.file;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// No disable call is made here, so the problem can only come from what the file stores for the
// node.
TEST(SampleMachines, DisabledNodeOfAFileStartsWithItsProblem) {
  QelTempRegistry registry;
  ASSERT_TRUE(QelRegImportFile(std::string(QEL_SAMPLES_DIR) + "/non-network.reg"));
  DEVINST node = 0;
  std::u16string id = u"PCI\\VEN_7E1A&DEV_5170&SUBSYS_0B011C5E&REV_31\\3&11583659&0&FB";
  ASSERT_EQ(CM_Locate_DevNodeW(&node, id.data(), 0), static_cast<CONFIGRET>(CR_SUCCESS));
  ULONG status = 0, problem = 0;
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status & DN_HAS_PROBLEM, static_cast<ULONG>(DN_HAS_PROBLEM));
  EXPECT_EQ(problem, static_cast<ULONG>(CM_PROB_DISABLED));
}

TEST(SampleMachines, QuadPortsShareAGrandparentWithItsBusNumber) {
  QelTempRegistry registry;
  ASSERT_TRUE(QelRegImportFile(std::string(QEL_SAMPLES_DIR) + "/server.reg"));
  std::set<DEVINST> grandparents;
  // The digit goes between "0" and "10", so the four ids end in 0010, 0110, 0210 and 0310.
  for (int function = 0; function < 4; ++function) {
    std::u16string id = u"PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01\\4&2B5D9E1C&0&0" +
                        std::u16string(1, static_cast<char16_t>(u'0' + function)) + u"10";
    DEVINST node = 0, parent = 0, grandparent = 0;
    ASSERT_EQ(CM_Locate_DevNodeW(&node, id.data(), 0), static_cast<CONFIGRET>(CR_SUCCESS)) << QelU8(id);
    ASSERT_EQ(CM_Get_Parent(&parent, node, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    ASSERT_EQ(CM_Get_Parent(&grandparent, parent, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    // The set keeps one entry for equal handles, so a size of 1 after four ports means that they
    // share the grandparent. The bus number is then read from that one node.
    grandparents.insert(grandparent);
  }
  ASSERT_EQ(grandparents.size(), 1u);
  DWORD bus = 0;
  ULONG length = sizeof(bus), type = 0;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(*grandparents.begin(), CM_DRP_BUSNUMBER, &type, &bus, &length, 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(bus, 128u);
}

}  // namespace

namespace {

TEST(MachineBuilder, LargeMachineHasItsDevicesAndCardsWithAGrandparentEach) {
  QelTempRegistry registry;
  // 1000 devices are asked for, 256 of them network ports. With four ports to a card that makes 64
  // cards, and the checks at the end expect just that.
  QelMachineBuilder machine = QelMachineBuilder::Large(1000, 256);
  ASSERT_EQ(machine.NodeCount(), 1000u);
  ASSERT_EQ(machine.Install(), ERROR_SUCCESS);
  std::vector<std::u16string> ids = PresentList();
  EXPECT_EQ(ids.size(), 1001u);  // and the root
  std::map<DEVINST, int> portsByGrandparent;
  for (const std::u16string& id : ids) {
    // A reverse search that may start only at position 0 is a test for a prefix. It leaves the
    // nodes that are ports of this device type.
    if (id.rfind(u"PCI\\VEN_1E5A&DEV_0D10", 0) != 0) continue;
    DEVINST node = 0, parent = 0, grandparent = 0;
    std::u16string copy = id;
    ASSERT_EQ(CM_Locate_DevNodeW(&node, copy.data(), 0), static_cast<CONFIGRET>(CR_SUCCESS));
    ASSERT_EQ(CM_Get_Parent(&parent, node, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    ASSERT_EQ(CM_Get_Parent(&grandparent, parent, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    // A grandparent seen for the first time enters the map with 0, so the count needs no set-up.
    ++portsByGrandparent[grandparent];
  }
  EXPECT_EQ(portsByGrandparent.size(), 64u);
  // The number of cards alone would not show an uneven split, such as five ports on one card and
  // three on another.
  for (const auto& [grandparent, ports] : portsByGrandparent) EXPECT_EQ(ports, 4);
}

}  // namespace
