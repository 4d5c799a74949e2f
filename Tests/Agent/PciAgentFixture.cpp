/*
 * Prepares the registry that stands for a machine and reads back what the agent left there, using
 * plain registry calls rather than the agent's own lookups. A test installs a sample or a built
 * machine, adjusts it, starts the agent, and then inspects values by adapter identifier. Each such
 * access walks the network class anew to find the driver key, and device nodes are reached from
 * that key through their "Driver" value. No path or handle is kept between calls, so results
 * follow the registry's current state. Separate countdown hooks run a test's action just before a
 * chosen device-tree call.
 */
#include "PciAgentFixture.h"

#include <qel_regfile.h>

#include <algorithm>

namespace {

// Ends with the class identifier in braces, 38 characters, and without a backslash; InstanceIdOf
// relies on that length. kEnumKey below does end with a backslash, so names are appended to it
// directly.
const WCHAR kClassKey[] = TEXT("SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}");
const WCHAR kEnumKey[] = TEXT("SYSTEM\\CurrentControlSet\\Enum\\");

// The names of the subkeys of a key.
std::vector<Text> SubkeyNames(HKEY parent, const Text& path) {
  std::vector<Text> names;
  HKEY key = nullptr;
  // A key that cannot be opened counts as one without subkeys, so the nested walks simply pass
  // over it.
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[512];
    // The call takes the buffer size here and returns the name's length without its terminator, so
    // it must be set again for each name.
    DWORD length = 512;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

std::optional<Text> StringValue(const Text& path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  WCHAR value[512] = {};
  // Holds back one unit of the zeroed buffer, so the text stays terminated even if the stored
  // value is not. A value that does not fit makes the query fail and counts as absent.
  DWORD size = sizeof(value) - sizeof(WCHAR);
  DWORD type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return Text(value);
}

// The driver key whose "NetCfgInstanceId" is the identifier, found by a walk
// of the network class: tests read what the agent wrote without asking it.
std::optional<Text> DriverKeyPath(const std::string& adapterId) {
  for (const Text& name : SubkeyNames(HKEY_LOCAL_MACHINE, kClassKey)) {
    Text path = Text(kClassKey) + TEXT("\\") + name;
    std::optional<Text> id = StringValue(path, TEXT("NetCfgInstanceId"));
    // Subkeys without the value are skipped, the comparison is case-sensitive, and the first match
    // wins.
    if (id && Narrow(*id) == adapterId) return path;
  }
  return std::nullopt;
}

bool ReadDriverValue(const std::string& adapterId, const Text& name, DWORD& type, std::vector<BYTE>& data) {
  std::optional<Text> path = DriverKeyPath(adapterId);
  if (!path) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  data.resize(4096);
  DWORD size = static_cast<DWORD>(data.size());
  LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  // After a successful query size is the number of bytes stored, so the vector ends exactly where
  // the value does. The contents mean nothing when false is returned.
  data.resize(size);
  return status == ERROR_SUCCESS;
}

// Null data deletes the value, and deleting one that is not there is no failure. The key itself
// must exist: the assertion records a fatal failure but leaves only this function, so the caller
// runs on.
void WriteValue(const Text& path, const Text& name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS) << Narrow(path);
  if (data == nullptr) {
    RegDeleteValueW(key, name.c_str());
  } else {
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

}  // namespace

CQelString Id(const std::string& text) { return CQelString(QelWide(text).c_str()); }

void PciAgentTest::ImportSample(const std::string& name) {
  QelRegFileResult imported = QelRegImportFile(std::string(QEL_SAMPLES_DIR) + "/" + name + ".reg");
  ASSERT_TRUE(imported) << imported.message;
}

void PciAgentTest::Install(const QelMachineBuilder& machine) { ASSERT_EQ(machine.Install(), ERROR_SUCCESS); }

void PciAgentTest::StartAgent() {
  PrepareSuite();
  Load();
}

std::optional<DWORD> PciAgentTest::DriverDword(const std::string& adapterId, const Text& name) const {
  DWORD type = 0;
  std::vector<BYTE> data;
  // The size check keeps the byte copy below within the four bytes of the result. A value of
  // another type or size is reported like a missing one.
  if (!ReadDriverValue(adapterId, name, type, data) || type != REG_DWORD || data.size() != sizeof(DWORD)) {
    return std::nullopt;
  }
  DWORD value = 0;
  std::copy(data.begin(), data.end(), reinterpret_cast<BYTE*>(&value));
  return value;
}

std::optional<Text> PciAgentTest::DriverString(const std::string& adapterId, const Text& name) const {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!ReadDriverValue(adapterId, name, type, data) || type != REG_SZ) return std::nullopt;
  // The stored terminator is part of the expectation: keep every unit.
  Text text(data.size() / sizeof(WCHAR), 0);
  // Copies whole units only: a stored "12" with its terminator is 6 bytes and gives three units,
  // while a stray odd byte at the end would be dropped.
  std::copy(data.begin(), data.begin() + text.size() * sizeof(WCHAR), reinterpret_cast<BYTE*>(text.data()));
  return text;
}

void PciAgentTest::SetDriverValue(const std::string& adapterId, const Text& name, DWORD type, const void* data,
                                  DWORD size) {
  std::optional<Text> path = DriverKeyPath(adapterId);
  ASSERT_TRUE(path) << adapterId;
  WriteValue(*path, name, type, data, size);
}

Text PciAgentTest::InstanceIdOf(const std::string& adapterId) const {
  std::optional<Text> driverKey = DriverKeyPath(adapterId);
  if (!driverKey) return Text();
  // Keeps the class identifier and the subkey name, the form in which a device node's "Driver"
  // value names its driver key: a path ending in \Class\{4d36e972-...}\0001 becomes
  // {4d36e972-...}\0001.
  const Text driver = driverKey->substr(Text(kClassKey).size() - 38);
  // Instance identifiers have three parts, enumerator, device and instance, each one key level
  // deep. The first node that names the driver key is the answer; without one the result is empty.
  for (const Text& enumerator : SubkeyNames(HKEY_LOCAL_MACHINE, kEnumKey)) {
    for (const Text& device : SubkeyNames(HKEY_LOCAL_MACHINE, kEnumKey + enumerator)) {
      for (const Text& instance : SubkeyNames(HKEY_LOCAL_MACHINE, kEnumKey + enumerator + TEXT("\\") + device)) {
        Text id = enumerator + TEXT("\\") + device + TEXT("\\") + instance;
        std::optional<Text> nodeDriver = StringValue(kEnumKey + id, TEXT("Driver"));
        if (nodeDriver && *nodeDriver == driver) return id;
      }
    }
  }
  return Text();
}

void PciAgentTest::SetPresent(const std::string& adapterId, bool present) {
  Text instanceId = InstanceIdOf(adapterId);
  ASSERT_FALSE(instanceId.empty()) << adapterId;
  // A node is marked absent by a "Phantom" value of 1 and made present again by deleting that
  // value.
  SetNodeDword(instanceId, TEXT("Phantom"), present ? std::nullopt : std::optional<DWORD>(1));
}

// A null text deletes the value, whereas an empty text stores a string made of the terminator
// alone.
void PciAgentTest::SetNodeText(const Text& instanceId, const Text& name, const WCHAR* text) {
  Text value = text ? Text(text) : Text();
  WriteValue(kEnumKey + instanceId, name, REG_SZ, text ? value.c_str() : nullptr,
             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

void PciAgentTest::SetNodeDword(const Text& instanceId, const Text& name, std::optional<DWORD> value) {
  WriteValue(kEnumKey + instanceId, name, REG_DWORD, value ? &*value : nullptr, sizeof(DWORD));
}

void PciAgentTest::RunAtCall(QEL_CM_OPERATION operation, int n, std::function<void()> action) {
  // The device tree is handed a raw pointer to the countdown. Holding each one by unique_ptr keeps
  // that address valid when the vector grows.
  m_countdowns.push_back(std::make_unique<Countdown>(Countdown{operation, n, std::move(action)}));
  QelDevTreeRunBefore(operation, &PciAgentTest::CountDown, m_countdowns.back().get());
}

void PciAgentTest::CountDown(QEL_CM_OPERATION operation, void* context) {
  Countdown* countdown = static_cast<Countdown*>(context);
  // Registers itself again until the count runs out, then runs the action once. With n = 3 the
  // count goes to 2, 1 and 0, so the action runs before the third call; with n = 1 it runs before
  // the first.
  if (--countdown->remaining > 0) {
    QelDevTreeRunBefore(operation, &PciAgentTest::CountDown, countdown);
  } else {
    countdown->action();
  }
}

// Turns each value into one line of text, so that two snapshots can be compared for any change in
// name, type or bytes. A "Port" of 1 reads "Port type 4: 1 0 0 0". Lines keep the enumeration
// order, and an adapter without a driver key gives an empty list.
std::vector<std::string> PciAgentTest::DriverKeySnapshot(const std::string& adapterId) const {
  std::vector<std::string> values;
  std::optional<Text> path = DriverKeyPath(adapterId);
  HKEY key = nullptr;
  if (!path || RegOpenKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD nameLength = 256;
    BYTE data[1024];
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::string entry = Narrow(Text(name, nameLength)) + " type " + std::to_string(type) + ":";
    for (DWORD i = 0; i < size; ++i) entry += " " + std::to_string(data[i]);
    values.push_back(entry);
  }
  RegCloseKey(key);
  return values;
}
