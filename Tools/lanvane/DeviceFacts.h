// The tool's own look at the device tree, through the Configuration Manager
// and the registry: which present devices are network devices, where their
// driver keys are, and why the agent leaves one out of its adapter list.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "QelAdapterRules.h"

struct DeviceFacts {
  std::string instanceId;
  DEVINST node = 0;
  bool present = true;                  // false: known to the machine but not present (a phantom, or removed)
  std::optional<std::string> parentId;  // none for the root and for a node that is not present
  std::vector<std::string> hardwareIds, compatibleIds;
  std::optional<std::string> classGuid, service, driver, friendlyName, description, locationText;
  std::optional<DWORD> busNumber;
  std::optional<ULONG> problem;  // of a present node whose status could be read; 0: none
  // From the driver key.
  std::optional<std::string> netCfgInstanceId, lowerRange, upperRange;

  // "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\..."; empty without a driver.
  std::string DriverKeyPath() const;
  // In the network adapter class, the suite's virtual adapters, or a PCI
  // network controller that has no driver.
  bool IsNetworkDevice() const;
  // The friendly name, else the description, else "-".
  std::string Label() const;
  // "started", "disabled", "problem" (another problem number), "unknown" or "not-present".
  std::string StateCode() const;
};

struct Rejection {
  std::string code;          // "team-or-vlan", "loopback", ...: the same in every language
  std::string detail;        // the value that decided, when one did
  std::string Text() const;  // for people
};

// Every present device of the machine, in the Configuration Manager's order;
// with kWithAbsent also the devices that are known but not present.
enum class DeviceScope { kPresent, kWithAbsent };
std::vector<DeviceFacts> ScanDevices(DeviceScope scope);
inline std::vector<DeviceFacts> ScanPresentDevices() { return ScanDevices(DeviceScope::kPresent); }

// One test of the agent's rules as it was made on a device.
struct RuleCheck {
  AdapterRules::Rule rule;
  bool passed;
  bool valueRead;     // false: the value could not be read
  std::string value;  // what the test saw
};

// The agent's rules made on the device, in their order, up to the first that
// says no; rejection.code is empty when none says no.
struct RuleReport {
  Rejection rejection;
  AdapterRules::Verdict verdict = AdapterRules::Verdict::kAdapter;
  std::vector<RuleCheck> checks;
};
RuleReport CheckRules(const DeviceFacts& device);

// Why the device is not a physical Ethernet adapter, by the tests the agent
// makes, in its order; "rejected" when none of them says no.
Rejection WhyNotAnAdapter(const DeviceFacts& device);

// The devices by instance identifier and by adapter identifier, each folded
// once and compared ignoring case; where two devices share one, the first in
// the list.
class DeviceIndex {
 public:
  explicit DeviceIndex(const std::vector<DeviceFacts>& devices);
  // The present device whose driver key holds this adapter identifier, if any.
  const DeviceFacts* ByAdapterId(const std::string& adapterId) const;
  // The device of this instance identifier, if any.
  const DeviceFacts* ByInstanceId(const std::string& instanceId) const;
  const DeviceFacts* Parent(const DeviceFacts* device) const;

 private:
  using Map = std::unordered_map<std::string, const DeviceFacts*>;
  static const DeviceFacts* Find(const Map& map, const std::string& key);

  Map m_byInstance, m_byAdapter;
};
