/*
 * Sets up the machine that the agent under test sees and gives the tests their view of its log.
 * The helpers build registry values in memory; AddAdapter turns a description into a device node
 * and the registry keys of its driver. The fixture writes the suite's key before it loads the
 * module, and clears injected faults before it unloads it. The log is read against a count of
 * messages already seen, so each reading returns only new ones, and set-up code uses a reading to
 * discard its own.
 */
#include "AgentFixture.h"

#include <cstring>

#include "QelLogFile.h"

namespace {

const WCHAR kSuiteKey[] = TEXT("SOFTWARE\\TAVEK\\Network_Services\\QEL2");
const WCHAR kNetClass[] = TEXT("{4d36e972-e325-11ce-bfc1-08002be10318}");

std::vector<BYTE> Bytes(const void* data, size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(bytes, bytes + size);
}

// Fills from the last digit backwards and pads with zeros: 10 in four digits is 000A. Higher
// digits that do not fit are dropped.
Text Hex(unsigned value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  Text text(digits, '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
  return text;
}

// Creates the key with its values; fails the test when the store refuses.
void WriteKey(const Text& path, const std::vector<RegValue>& values) {
  HKEY key = nullptr;
  // An existing key is opened and keeps its other values, so SetTraceLevel can add to the key that
  // PrepareSuite wrote. The assertion leaves only this helper; the caller carries on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << Narrow(path);
  for (const RegValue& value : values) {
    EXPECT_EQ(RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                             static_cast<DWORD>(value.data.size())),
              ERROR_SUCCESS)
        << Narrow(value.name);
  }
  RegCloseKey(key);
}

}  // namespace

// The stored size includes the terminator: "Net" takes four characters. AddAdapter relies on it
// when it reads a value back as a C string.
RegValue Sz(const Text& name, const Text& text) {
  return {name, REG_SZ, Bytes(text.c_str(), (text.size() + 1) * sizeof(WCHAR))};
}

// Each string keeps its own terminator and one more closes the list, so "A" and "B" together take
// five characters.
RegValue MultiSz(const Text& name, const std::vector<Text>& strings) {
  Text joined;
  for (const Text& string : strings) joined.append(string).push_back(0);
  joined.push_back(0);
  return {name, REG_MULTI_SZ, Bytes(joined.data(), joined.size() * sizeof(WCHAR))};
}

RegValue Dword(const Text& name, DWORD value) { return {name, REG_DWORD, Bytes(&value, sizeof(value))}; }

RegValue Binary(const Text& name, const std::vector<BYTE>& bytes) { return {name, REG_BINARY, bytes}; }

// Dropping first keeps a name from appearing twice; the new value goes to the end.
void Put(std::vector<RegValue>& values, RegValue value) {
  Drop(values, value.name);
  values.push_back(std::move(value));
}

// Names are compared with letter case, so a different spelling removes nothing.
void Drop(std::vector<RegValue>& values, const Text& name) {
  std::erase_if(values, [&](const RegValue& value) { return value.name == name; });
}

Text DriverKeyName(int index) { return Text(kNetClass) + TEXT("\\") + Hex(index, 4); }

Text DriverKeyPath(const Text& driverKeyName) {
  return TEXT("SYSTEM\\CurrentControlSet\\Control\\Class\\") + driverKeyName;
}

// The same index gives the same adapter, so tests can compute identifiers again instead of keeping
// them. The index is written in hexadecimal; the friendly name has room for two digits, so its
// numbers repeat from 256 on.
AdapterSpec EthernetAdapter(int index) {
  AdapterSpec adapter;
  adapter.instanceId = TEXT("PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01\\4&2F5D8A1&0&") + Hex(index, 4);
  adapter.netCfgInstanceId = TEXT("{6A1C0D2E-0000-4000-8000-") + Hex(index, 12) + TEXT("}");
  adapter.nodeValues = {
      MultiSz(TEXT("HardwareID"),
              {TEXT("PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A&REV_01"), TEXT("PCI\\VEN_1E5A&DEV_0D10&SUBSYS_00011E5A")}),
      Sz(TEXT("ClassGUID"), TEXT("{4D36E972-E325-11CE-BFC1-08002BE10318}")),
      Sz(TEXT("Class"), TEXT("Net")),
      Sz(TEXT("Service"), TEXT("qelgbe")),
      Sz(TEXT("Driver"), DriverKeyName(index)),
      Sz(TEXT("DeviceDesc"), TEXT("Gigabit Network Connection")),
      Sz(TEXT("FriendlyName"), TEXT("Gigabit Network Connection #") + Hex(index, 2)),
      Sz(TEXT("LocationInformation"), TEXT("PCI bus 5, device 0, function 0")),
  };
  adapter.driverValues = {
      Sz(TEXT("NetCfgInstanceId"), adapter.netCfgInstanceId),
      Sz(TEXT("DriverVersion"), TEXT("12.15.22.3")),
      Sz(TEXT("ProviderName"), TEXT("Vendor")),
      Sz(TEXT("DriverDesc"), TEXT("Gigabit Network Connection")),
  };
  adapter.interfaceValues = {
      Sz(TEXT("LowerRange"), TEXT("ethernet")),
      Sz(TEXT("UpperRange"), TEXT("ndis5")),
  };
  return adapter;
}

DEVINST AddNode(const Text& instanceId, const Text& parentId, const std::vector<RegValue>& values) {
  std::vector<QEL_DEVNODE_VALUE> nodeValues;
  for (const RegValue& value : values) {
    // Only pointers are stored, so the caller's values must stay alive and unchanged until
    // QelDevTreeAddNode returns.
    nodeValues.push_back({value.name.c_str(), value.type, value.data.data(), static_cast<DWORD>(value.data.size())});
  }
  DEVINST node = 0;
  EXPECT_EQ(QelDevTreeAddNode(instanceId.c_str(), parentId.empty() ? nullptr : parentId.c_str(), nodeValues.data(),
                              static_cast<ULONG>(nodeValues.size()), &node),
            CR_SUCCESS)
      << Narrow(instanceId);
  return node;
}

DEVINST AddAdapter(const AdapterSpec& adapter) {
  DEVINST node = AddNode(adapter.instanceId, adapter.parentId, adapter.nodeValues);
  if (!adapter.hasDriverKey) return node;
  // The node's own Driver value decides where the driver keys go. Without that value no key is
  // written.
  for (const RegValue& value : adapter.nodeValues) {
    if (value.name != TEXT("Driver")) continue;
    const Text driverKey = DriverKeyPath(reinterpret_cast<const WCHAR*>(value.data.data()));
    WriteKey(driverKey, adapter.driverValues);
    WriteKey(driverKey + TEXT("\\Ndi\\Interfaces"), adapter.interfaceValues);
  }
  return node;
}

std::string Narrow(const Text& text) { return QelNarrow(text); }

CQelString Id(const Text& text) { return CQelString(text.c_str()); }

Text Lower(Text text) {
  for (WCHAR& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<WCHAR>(c - 'A' + 'a') : c;
  return text;
}

void NoteCall(QEL_CM_OPERATION, void* reached) { *static_cast<bool*>(reached) = true; }

void AgentTest::SetUp() {
  PrepareSuite();
  Load();
}

void AgentTest::PrepareSuite() {
  m_installDir = m_dir / "install";
  std::filesystem::create_directories(m_installDir);
  WriteKey(kSuiteKey, {Sz(TEXT("InstalledDir"), QelWidePath(m_installDir))});
}

void AgentTest::SetTraceLevel(DWORD level) { WriteKey(kSuiteKey, {Dword(TEXT("TRACE"), level)}); }

void AgentTest::Load() {
  m_module = LoadLibraryW(QelWidePath(QEL_LANVANE_PATH).c_str());
  ASSERT_NE(m_module, nullptr) << "LoadLibraryW " << QEL_LANVANE_PATH << " error " << GetLastError();
  auto getAgent =
      reinterpret_cast<PFN_GetAdapterAgent>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, "GetAdapterAgent")));
  ASSERT_NE(getAgent, nullptr);
  m_agent = getAgent();
  ASSERT_NE(m_agent, nullptr);
  // Discards what was logged up to here, so a test starts with its own messages.
  NewMessages();
}

void AgentTest::TearDown() {
  QelDevTreeClearFaults();
  Unload();
}

void AgentTest::Unload() {
  // The agent comes from the module, so its pointer is cleared along with the handle. The null
  // check lets TearDown run after a failed load or an earlier Unload.
  if (m_module != nullptr) FreeLibrary(m_module);
  m_module = nullptr;
  m_agent = nullptr;
}

std::vector<std::string> AgentTest::Messages() const { return QelReadLogMessages(LogPath()); }

std::vector<std::string> AgentTest::NewMessages() {
  std::vector<std::string> all = Messages();
  // The smaller of the two counts covers a log that became shorter: with 10 messages seen and 4
  // present, the result is empty and counting goes on from 4.
  std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_messagesSeen, all.size())),
                                 all.end());
  m_messagesSeen = all.size();
  return fresh;
}

bool AgentTest::Holds(const std::vector<std::string>& lines, const std::string& text) { return Count(lines, text) > 0; }

int AgentTest::Count(const std::vector<std::string>& lines, const std::string& text) {
  int count = 0;
  // A line counts once, however often it contains the text.
  for (const std::string& line : lines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// The adapter is added after the agent was loaded, so the agent has to find it at the first
// lookup.
void OneAdapterTest::SetUp() {
  AgentTest::SetUp();
  m_adapter = EthernetAdapter(1);
  AddAdapter(m_adapter);
  NewMessages();
}
