/*
 * Collects facts about the devices present on the machine from the configuration manager and the
 * registry, and explains why a device is not used as an adapter. ScanPresentDevices walks the list
 * of instance identifiers, reads each node's properties and then lets ReadDriverKey add what the
 * driver's registry key holds. WhyNotAnAdapter turns those facts into a code and a detail, which
 * Rejection::Text makes into a sentence. Facts that cannot be read stay empty rather than failing
 * the scan.
 */
#include "ToolDevices.h"

#include <cfgmgr32.h>
#include <windows.h>

#include "QelCommonResIds.h"
#include "QelRegKey.h"
#include "ToolText.h"

namespace {

// The setup class of network adapters in Windows; the driver keys of each class lie below
// kClassKey.
const char* const kNetClassGuid = "{4d36e972-e325-11ce-bfc1-08002be10318}";
const char* const kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\";

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return FoldAscii(a) == FoldAscii(b); }

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A property's strings: one for REG_SZ, each of a REG_MULTI_SZ; empty when unreadable.
std::vector<std::string> ReadProperty(DEVINST node, ULONG property) {
  std::vector<WCHAR> buffer(1024);
  ULONG type = 0;
  ULONG length = static_cast<ULONG>(buffer.size() * sizeof(WCHAR));
  CONFIGRET status = CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &length, 0);
  // length now holds the size needed, in bytes. The extra element makes up for the rounding down
  // of an odd byte count. There is one retry; if that fails too, the property counts as
  // unreadable.
  if (status == CR_BUFFER_SMALL) {
    buffer.resize(length / sizeof(WCHAR) + 1);
    length = static_cast<ULONG>(buffer.size() * sizeof(WCHAR));
    status = CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &length, 0);
  }
  std::vector<std::string> strings;
  if (status != CR_SUCCESS || (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)) return strings;
  // Registry strings need not end in a null, so the buffer is cut to what was returned and one is
  // added. Without it wcslen could run past the data.
  buffer.resize(length / sizeof(WCHAR));
  buffer.push_back(0);
  // An empty string ends the list. The units A, 0, B, C, 0, 0 give "A" at 0 and "BC" at 2, then
  // stop at 5. An empty REG_SZ therefore yields no string at all, and First makes that nullopt.
  for (size_t start = 0; start < buffer.size() && buffer[start] != 0;) {
    const std::string text = Utf8(&buffer[start]);
    strings.push_back(text);
    start += wcslen(&buffer[start]) + 1;
    if (type != REG_MULTI_SZ) break;
  }
  return strings;
}

std::optional<std::string> First(const std::vector<std::string>& strings) {
  if (strings.empty()) return std::nullopt;
  return strings.front();
}

std::optional<std::string> ReadValue(CQelRegKey& key, const WCHAR* name) {
  CQelString text;
  if (!key.GetValue(name, text)) return std::nullopt;
  return Utf8(text);
}

// Needs device.driver to be filled in already. netCfgInstanceId is what FindByAdapterId matches;
// the two ranges are what WhyNotAnAdapter tests, and they stay empty when the driver has no
// Ndi\Interfaces key.
void ReadDriverKey(DeviceFacts& device) {
  if (!device.driver || device.driver->empty()) return;
  CQelRegKey driverKey;
  if (!driverKey.Open(HKEY_LOCAL_MACHINE, Wide(kClassKey + *device.driver), false)) return;
  device.netCfgInstanceId = ReadValue(driverKey, TEXT("NetCfgInstanceId"));
  CQelRegKey interfaces;
  if (interfaces.Open(HKEY_LOCAL_MACHINE, Wide(kClassKey + *device.driver + "\\Ndi\\Interfaces"), false)) {
    device.lowerRange = ReadValue(interfaces, TEXT("LowerRange"));
    device.upperRange = ReadValue(interfaces, TEXT("UpperRange"));
  }
}

std::vector<WCHAR> PresentDeviceList() {
  std::vector<WCHAR> list;
  // The list may grow between the two calls; ask again when it no longer fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The size is counted in characters, not bytes, and is asked for anew on each attempt.
    ULONG length = 0;
    if (CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT) != CR_SUCCESS) break;
    list.assign(length + 1, 0);
    const CONFIGRET status =
        CM_Get_Device_ID_ListW(nullptr, list.data(), static_cast<ULONG>(list.size()), CM_GETIDLIST_FILTER_PRESENT);
    if (status == CR_SUCCESS) return list;
    if (status != CR_BUFFER_SMALL) break;
  }
  // A lone null reads as an empty list, so the caller's loop ends at once when the list cannot be
  // had.
  return std::vector<WCHAR>(1, 0);
}

}  // namespace

std::string DeviceFacts::DriverKeyPath() const {
  if (!driver || driver->empty()) return std::string();
  return std::string("HKEY_LOCAL_MACHINE\\") + kClassKey + *driver;
}

// One sign is enough. The compatible identifier also catches a controller that has no class yet,
// and the prefix covers its subclasses, such as PCI\CC_0200.
bool DeviceFacts::IsNetworkDevice() const {
  if (classGuid && EqualsIgnoringCase(*classGuid, kNetClassGuid)) return true;
  if (!hardwareIds.empty() && EqualsIgnoringCase(hardwareIds.front(), "obelminiport")) return true;
  for (const std::string& id : compatibleIds) {
    if (StartsWithIgnoringCase(id, "PCI\\CC_02")) return true;  // a network controller
  }
  return false;
}

std::vector<DeviceFacts> ScanPresentDevices() {
  std::vector<DeviceFacts> devices;
  const std::vector<WCHAR> list = PresentDeviceList();
  // The list is a run of null-terminated strings closed by an empty one; each step skips a string
  // and its terminator.
  for (size_t start = 0; start < list.size() && list[start] != 0; start += wcslen(&list[start]) + 1) {
    DEVINST node = 0;
    // A device may vanish after the list was made; it is left out and the scan goes on.
    if (CM_Locate_DevNodeW(&node, const_cast<WCHAR*>(&list[start]), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
      continue;
    }
    DeviceFacts device;
    device.instanceId = Utf8(&list[start]);
    device.hardwareIds = ReadProperty(node, CM_DRP_HARDWAREID);
    device.compatibleIds = ReadProperty(node, CM_DRP_COMPATIBLEIDS);
    device.classGuid = First(ReadProperty(node, CM_DRP_CLASSGUID));
    device.service = First(ReadProperty(node, CM_DRP_SERVICE));
    device.driver = First(ReadProperty(node, CM_DRP_DRIVER));
    device.friendlyName = First(ReadProperty(node, CM_DRP_FRIENDLYNAME));
    device.description = First(ReadProperty(node, CM_DRP_DEVICEDESC));
    ReadDriverKey(device);
    devices.push_back(std::move(device));
  }
  return devices;
}

// Meant for a device already known not to be an adapter: one that passes each test still gets
// "rejected". The first match wins, so an msloop device whose lower range is ethernet is reported
// as loopback.
Rejection WhyNotAnAdapter(const DeviceFacts& device) {
  if (device.hardwareIds.empty() || EqualsIgnoringCase(device.hardwareIds.front(), "obelminiport")) {
    return {"team-or-vlan", device.hardwareIds.empty() ? "" : device.hardwareIds.front()};
  }
  if (!device.classGuid || !EqualsIgnoringCase(*device.classGuid, kNetClassGuid)) {
    return {"not-network-class", device.classGuid.value_or("")};
  }
  if (!device.service) return {"no-service", ""};
  if (EqualsIgnoringCase(*device.service, "msloop")) return {"loopback", *device.service};
  if (EqualsIgnoringCase(*device.service, "WyrMpDrv")) return {"cable-networking", *device.service};
  // A missing range becomes an empty string, so a device without a lower range is "not-ethernet"
  // with no detail.
  const std::string lower = device.lowerRange.value_or("");
  if (!EqualsIgnoringCase(lower, "ethernet") && !EqualsIgnoringCase(lower, "iovvf")) return {"not-ethernet", lower};
  const std::string upper = device.upperRange.value_or("");
  if (EqualsIgnoringCase(upper, "ndis1394")) return {"ieee1394", upper};
  if (EqualsIgnoringCase(upper, "wifipro")) return {"wifi", upper};
  return {"rejected", ""};
}

std::string Rejection::Text() const {
  static const std::pair<const char*, unsigned> kTexts[] = {
      {"team-or-vlan", IDS_TOOL_REASON_TEAM_OR_VLAN},
      {"not-network-class", IDS_TOOL_REASON_NOT_NETWORK_CLASS},
      {"no-service", IDS_TOOL_REASON_NO_SERVICE},
      {"loopback", IDS_TOOL_REASON_LOOPBACK},
      {"cable-networking", IDS_TOOL_REASON_CABLE},
      {"not-ethernet", IDS_TOOL_REASON_NOT_ETHERNET},
      {"ieee1394", IDS_TOOL_REASON_1394},
      {"wifi", IDS_TOOL_REASON_WIFI},
  };
  // Must come before the table, which would otherwise give the wrong-class text with "-" as the
  // class. The :: is needed because a plain Text would name this member.
  if (code == "not-network-class" && detail.empty()) return ::Text(IDS_TOOL_REASON_NO_CLASS);
  for (const auto& [name, id] : kTexts) {
    if (code == name) return ::Text(id, {detail.empty() ? "-" : detail});
  }
  return ::Text(IDS_TOOL_REASON_REJECTED);
}

// The result points into devices and is valid only as long as that vector is left unchanged. The
// first match wins.
const DeviceFacts* FindByAdapterId(const std::vector<DeviceFacts>& devices, const std::string& adapterId) {
  if (adapterId.empty()) return nullptr;
  for (const DeviceFacts& device : devices) {
    if (device.netCfgInstanceId && EqualsIgnoringCase(*device.netCfgInstanceId, adapterId)) return &device;
  }
  return nullptr;
}
