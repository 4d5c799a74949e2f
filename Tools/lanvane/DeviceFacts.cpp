/*
 * Scans the machine's device nodes through the configuration manager into plain DeviceFacts
 * records and judges them by the agent's adapter rules. ScanDevices walks the id list, locates
 * each node, reads its properties and then its driver key, which depends on the driver property. A
 * value that cannot be read stays unset, and the scan goes on. CheckRules hands a record to the
 * rules through a small adapter class, and a failed rule becomes a stable code that Rejection
 * turns into text. DeviceIndex looks records up by folded id and points into the scanned vector.
 */
#include "DeviceFacts.h"

#include <cfgmgr32.h>
#include <windows.h>

#include "QelAdapterRules.h"
#include "QelCommonResIds.h"
#include "QelRegKey.h"
#include "QelRegistryPaths.h"
#include "ToolText.h"

namespace {

// A property is read into this many characters first, and again into as many
// as it needs when that is too few.
constexpr size_t kPropertyFirstReadChars = 1024;
// The device list may grow between its size and its query; it is asked for
// this many times before the scan gives up and sees no devices.
constexpr int kDeviceListAttempts = 4;

// Callers append the driver value directly, with no separator in between.
std::string ClassKey() { return Utf8(kQelDriverClassKey); }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return FoldAscii(a) == FoldAscii(b); }

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  // The size is compared first, so a text shorter than the prefix fails without being cut.
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A property's strings: one for REG_SZ, each of a REG_MULTI_SZ; empty when unreadable.
std::vector<std::string> ReadProperty(DEVINST node, ULONG property) {
  std::vector<WCHAR> buffer(kPropertyFirstReadChars);
  ULONG type = 0;
  // The API counts in bytes while the buffer counts in characters, hence the conversions here and
  // below.
  ULONG length = static_cast<ULONG>(buffer.size() * sizeof(WCHAR));
  CONFIGRET status = CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &length, 0);
  if (status == CR_BUFFER_SMALL) {
    // The failed call has set length to the bytes it needs; the extra character makes up for the
    // division rounding down. There is one retry: if the value has grown again by then, the result
    // is empty.
    buffer.resize(length / sizeof(WCHAR) + 1);
    length = static_cast<ULONG>(buffer.size() * sizeof(WCHAR));
    status = CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &length, 0);
  }
  std::vector<std::string> strings;
  if (status != CR_SUCCESS || (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)) return strings;
  // Cuts the buffer to what was really read and adds a terminator, so wcslen stays inside it even
  // when the stored value has none.
  buffer.resize(length / sizeof(WCHAR));
  buffer.push_back(0);
  // An empty string ends the list. For "A", "B" and the closing null, start goes 0, 2, 4 and stops
  // there. An empty REG_SZ therefore gives no strings at all.
  for (size_t start = 0; start < buffer.size() && buffer[start] != 0;) {
    const std::string text = Utf8(&buffer[start]);
    strings.push_back(text);
    start += wcslen(&buffer[start]) + 1;
    if (type != REG_MULTI_SZ) break;
  }
  return strings;
}

// A property that is missing, unreadable or empty ends up as nullopt here.
std::optional<std::string> First(const std::vector<std::string>& strings) {
  if (strings.empty()) return std::nullopt;
  return strings.front();
}

std::optional<DWORD> ReadDwordProperty(DEVINST node, ULONG property) {
  DWORD value = 0;
  ULONG type = 0;
  ULONG length = sizeof(value);
  // Type and size must both match, so a value of another kind is treated as missing instead of
  // being misread.
  if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, &value, &length, 0) != CR_SUCCESS || type != REG_DWORD ||
      length != sizeof(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> InstanceIdOf(DEVINST node) {
  ULONG length = 0;
  if (CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS) return std::nullopt;
  // The size reported by the API leaves out the terminating null, so one more character is
  // reserved.
  std::vector<WCHAR> id(length + 1, 0);
  if (CM_Get_Device_IDW(node, id.data(), static_cast<ULONG>(id.size()), 0) != CR_SUCCESS) return std::nullopt;
  return Utf8(id.data());
}

// The root of the device tree has no parent, so the call fails and nullopt marks it as a top.
std::optional<std::string> ParentOf(DEVINST node) {
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return std::nullopt;
  return InstanceIdOf(parent);
}

void ReadStatus(DeviceFacts& device) {
  ULONG status = 0;
  ULONG problem = 0;
  // When the call fails, problem stays unset, which StateCode reports as "unknown"; a value of 0
  // means a working device.
  if (CM_Get_DevNode_Status(&status, &problem, device.node, 0) == CR_SUCCESS) device.problem = problem;
}

std::optional<std::string> ReadValue(CQelRegKey& key, const WCHAR* name) {
  CQelString text;
  if (!key.GetValue(name, text)) return std::nullopt;
  return Utf8(text);
}

// Needs device.driver, so it must run after that property has been read. A missing Ndi\Interfaces
// key leaves the two ranges unset but keeps the NetCfgInstanceId already read.
void ReadDriverKey(DeviceFacts& device) {
  if (!device.driver || device.driver->empty()) return;
  CQelRegKey driverKey;
  if (!driverKey.Open(HKEY_LOCAL_MACHINE, Wide(ClassKey() + *device.driver), kQelRegReadOnly)) return;
  device.netCfgInstanceId = ReadValue(driverKey, TEXT("NetCfgInstanceId"));
  CQelRegKey interfaces;
  if (interfaces.Open(HKEY_LOCAL_MACHINE, Wide(ClassKey() + *device.driver + "\\Ndi\\Interfaces"), kQelRegReadOnly)) {
    device.lowerRange = ReadValue(interfaces, TEXT("LowerRange"));
    device.upperRange = ReadValue(interfaces, TEXT("UpperRange"));
  }
}

std::vector<WCHAR> DeviceList(ULONG filter) {
  std::vector<WCHAR> list;
  // The list may grow between the two calls; ask again when it no longer fits.
  for (int attempt = 0; attempt < kDeviceListAttempts; ++attempt) {
    ULONG length = 0;
    if (CM_Get_Device_ID_List_SizeW(&length, nullptr, filter) != CR_SUCCESS) break;
    list.assign(length + 1, 0);
    const CONFIGRET status = CM_Get_Device_ID_ListW(nullptr, list.data(), static_cast<ULONG>(list.size()), filter);
    if (status == CR_SUCCESS) return list;
    // Only a list that has outgrown its buffer is worth another try; other errors end the loop.
    if (status != CR_BUFFER_SMALL) break;
  }
  // A lone null reads as an empty list, so the caller's loop ends at once without a separate error
  // case.
  return std::vector<WCHAR>(1, 0);
}

// Finds the node of an entry of the device list: present, or with kWithAbsent
// also known but not present. False when it is neither.
bool LocateEntry(const WCHAR* entry, DeviceScope scope, DeviceFacts& device) {
  // The API declares its id parameter without const although it is an input, hence the cast.
  WCHAR* id = const_cast<WCHAR*>(entry);
  if (CM_Locate_DevNodeW(&device.node, id, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS) return true;
  // Set before the second lookup, so a device found as a phantom is already marked. If that lookup
  // fails too, the caller drops the record.
  device.present = false;
  return scope == DeviceScope::kWithAbsent &&
         CM_Locate_DevNodeW(&device.node, id, CM_LOCATE_DEVNODE_PHANTOM) == CR_SUCCESS;
}

}  // namespace

std::string DeviceFacts::DriverKeyPath() const {
  if (!driver || driver->empty()) return std::string();
  return "HKEY_LOCAL_MACHINE\\" + ClassKey() + *driver;
}

// One match out of three is enough: the class, the first hardware id, or a compatible id. The last
// compares a prefix, so "PCI\CC_0200" matches, and a network controller counts even when it has no
// class GUID.
bool DeviceFacts::IsNetworkDevice() const {
  if (classGuid && AdapterRules::IsNetworkClass(Wide(*classGuid))) return true;
  if (!hardwareIds.empty() && AdapterRules::IsTeamOrVlanHardwareId(Wide(hardwareIds.front()))) return true;
  for (const std::string& id : compatibleIds) {
    if (StartsWithIgnoringCase(id, "PCI\\CC_02")) return true;  // a network controller
  }
  return false;
}

std::string DeviceFacts::Label() const {
  if (friendlyName && !friendlyName->empty()) return *friendlyName;
  if (description && !description->empty()) return *description;
  // Callers compare with this "-" to tell that the device has no name, so changing it means
  // changing them too.
  return "-";
}

// Presence is tested first because an absent device has no problem value and would otherwise come
// out as "unknown". A present device with problem 0 is "started"; a nonzero value is "disabled" or
// "problem".
std::string DeviceFacts::StateCode() const {
  if (!present) return "not-present";
  if (!problem) return "unknown";
  if (*problem == 0) return "started";
  return *problem == CM_PROB_DISABLED ? "disabled" : "problem";
}

std::vector<DeviceFacts> ScanDevices(DeviceScope scope) {
  std::vector<DeviceFacts> devices;
  const std::vector<WCHAR> list =
      DeviceList(scope == DeviceScope::kPresent ? CM_GETIDLIST_FILTER_PRESENT : CM_GETIDLIST_FILTER_NONE);
  // The ids lie one after another, each ended by a null, with an empty one closing the list. The
  // step sits in the loop header so that continue also moves on to the next id.
  for (size_t start = 0; start < list.size() && list[start] != 0; start += wcslen(&list[start]) + 1) {
    DeviceFacts device;
    // A device can vanish between the listing and this lookup; it is then skipped.
    if (!LocateEntry(&list[start], scope, device)) continue;
    const DEVINST node = device.node;
    device.instanceId = Utf8(&list[start]);
    // Parent and status are read for present devices only, so an absent record has neither a
    // parentId nor a problem.
    if (device.present) {
      device.parentId = ParentOf(node);
      ReadStatus(device);
    }
    device.hardwareIds = ReadProperty(node, CM_DRP_HARDWAREID);
    device.compatibleIds = ReadProperty(node, CM_DRP_COMPATIBLEIDS);
    device.classGuid = First(ReadProperty(node, CM_DRP_CLASSGUID));
    device.service = First(ReadProperty(node, CM_DRP_SERVICE));
    device.driver = First(ReadProperty(node, CM_DRP_DRIVER));
    device.friendlyName = First(ReadProperty(node, CM_DRP_FRIENDLYNAME));
    device.description = First(ReadProperty(node, CM_DRP_DEVICEDESC));
    device.locationText = First(ReadProperty(node, CM_DRP_LOCATION_INFORMATION));
    device.busNumber = ReadDwordProperty(node, CM_DRP_BUSNUMBER);
    ReadDriverKey(device);
    devices.push_back(std::move(device));
  }
  return devices;
}

namespace {

// A scanned device as the agent's rules ask about it.
class ScannedDevice {
 public:
  // Keeps a reference, so the record must outlive this object; CheckRules uses it only within its
  // own call.
  explicit ScannedDevice(const DeviceFacts& device) : m_device(device) {}

  bool Exists() { return m_device.present; }
  bool HardwareId(CQelString& text) {
    // Just the first hardware id is offered to the rules; an empty list counts as a missing value.
    return Take(m_device.hardwareIds.empty() ? std::nullopt : std::optional(m_device.hardwareIds.front()), text);
  }
  bool ClassGuid(CQelString& text) { return Take(m_device.classGuid, text); }
  bool Service(CQelString& text) { return Take(m_device.service, text); }
  void Bindings(CQelString& lowerRange, CQelString& upperRange) {
    Take(m_device.lowerRange, lowerRange);
    Take(m_device.upperRange, upperRange);
  }

 private:
  static bool Take(const std::optional<std::string>& value, CQelString& text) {
    // The text is overwritten in both cases, so nothing of an earlier value remains. The result
    // tells a missing value from one that is present but empty.
    text = value ? Wide(*value) : CQelString();
    return value.has_value();
  }

  const DeviceFacts& m_device;
};

// The stable code of each verdict; the agent's own list holds the device when
// none says no ("rejected": the agent left it out for another reason).
const char* VerdictCode(AdapterRules::Verdict verdict) {
  using AdapterRules::Verdict;
  // These strings appear again in Rejection::Text, so a code changed here must be changed there,
  // or it falls through to the general text.
  switch (verdict) {
    case Verdict::kAbsent:
      return "not-present";
    case Verdict::kTeamOrVlan:
      return "team-or-vlan";
    case Verdict::kNotNetworkClass:
      return "not-network-class";
    case Verdict::kNoService:
      return "no-service";
    case Verdict::kLoopback:
      return "loopback";
    case Verdict::kCableNetworking:
      return "cable-networking";
    case Verdict::kNotEthernet:
      return "not-ethernet";
    case Verdict::kIeee1394:
      return "ieee1394";
    case Verdict::kWifi:
      return "wifi";
    default:
      return "rejected";
  }
}

}  // namespace

RuleReport CheckRules(const DeviceFacts& device) {
  ScannedDevice scanned(device);
  RuleReport report;
  // Judge calls back for the checks it makes, which are recorded in that order, and returns the
  // verdict separately.
  const AdapterRules::Judgement judgement = AdapterRules::Judge(
      scanned, [&report](AdapterRules::Rule rule, bool passed, bool valueRead, const CQelString& value) {
        report.checks.push_back({rule, passed, valueRead, Utf8(value)});
      });
  report.verdict = judgement.verdict;
  // For an accepted device the rejection stays empty; WhyNotAnAdapter relies on the empty code to
  // recognise this.
  if (judgement.verdict != AdapterRules::Verdict::kAdapter) {
    report.rejection = {VerdictCode(judgement.verdict), Utf8(judgement.detail)};
  }
  return report;
}

Rejection WhyNotAnAdapter(const DeviceFacts& device) {
  Rejection rejection = CheckRules(device).rejection;
  // No rule speaks against the device, yet the caller asks why it is left out, so the general code
  // without a detail is the answer.
  if (rejection.code.empty()) return {"rejected", std::string()};
  return rejection;
}

std::string Rejection::Text() const {
  // The texts in this table take the detail as their argument; codes whose text takes none are
  // handled before the loop.
  static const std::pair<const char*, unsigned> kTexts[] = {
      {"team-or-vlan", IDS_TOOL_REASON_TEAM_OR_VLAN},
      {"not-network-class", IDS_TOOL_REASON_NOT_NETWORK_CLASS},
      {"loopback", IDS_TOOL_REASON_LOOPBACK},
      {"cable-networking", IDS_TOOL_REASON_CABLE},
      {"not-ethernet", IDS_TOOL_REASON_NOT_ETHERNET},
      {"ieee1394", IDS_TOOL_REASON_1394},
      {"wifi", IDS_TOOL_REASON_WIFI},
  };
  // Must come before the loop, which would match the same code and show "-" as the class.
  if (code == "not-network-class" && detail.empty()) return ::Text(IDS_TOOL_REASON_NO_CLASS);
  // The text has no place for a detail: there is none to give.
  if (code == "no-service") return ::Text(IDS_TOOL_REASON_NO_SERVICE);
  if (code == "not-present") return ::Text(IDS_TOOL_REASON_NOT_PRESENT);
  for (const auto& [name, id] : kTexts) {
    // The global Text is named with :: because this member function hides it.
    if (code == name) return ::Text(id, {detail.empty() ? "-" : detail});
  }
  return ::Text(IDS_TOOL_REASON_REJECTED);
}

// Stores pointers into devices, so that vector must outlive the index and not be resized. For
// duplicate ids the first entry wins.
DeviceIndex::DeviceIndex(const std::vector<DeviceFacts>& devices) {
  for (const DeviceFacts& device : devices) {
    m_byInstance.emplace(FoldAscii(device.instanceId), &device);
    // Only present devices are indexed by adapter id, so an absent one that carries the same id
    // cannot take the place of the device in use.
    if (device.present && device.netCfgInstanceId && !device.netCfgInstanceId->empty()) {
      m_byAdapter.emplace(FoldAscii(*device.netCfgInstanceId), &device);
    }
  }
}

const DeviceFacts* DeviceIndex::ByAdapterId(const std::string& adapterId) const {
  // The constructor indexes no empty adapter ids, so an empty one is answered without a search.
  return adapterId.empty() ? nullptr : Find(m_byAdapter, adapterId);
}

const DeviceFacts* DeviceIndex::ByInstanceId(const std::string& instanceId) const {
  return Find(m_byInstance, instanceId);
}

const DeviceFacts* DeviceIndex::Parent(const DeviceFacts* device) const {
  // Accepts null and returns null, so calls can be chained to climb several levels without a test
  // at each.
  return device && device->parentId ? Find(m_byInstance, *device->parentId) : nullptr;
}

const DeviceFacts* DeviceIndex::Find(const Map& map, const std::string& key) {
  // Folds the key just as the constructor did; without this, ids that differ in case would be
  // missed.
  const auto found = map.find(FoldAscii(key));
  return found == map.end() ? nullptr : found->second;
}
