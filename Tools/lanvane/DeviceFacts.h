// The tool's own look at the device tree, through the Configuration Manager
// and the registry: which present devices are network devices, where their
// driver keys are, and why the agent leaves one out of its adapter list.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct DeviceFacts {
  std::string instanceId;
  std::vector<std::string> hardwareIds, compatibleIds;
  std::optional<std::string> classGuid, service, driver, friendlyName, description;
  // From the driver key.
  std::optional<std::string> netCfgInstanceId, lowerRange, upperRange;

  // "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\..."; empty without a driver.
  std::string DriverKeyPath() const;
  // In the network adapter class, the suite's virtual adapters, or a PCI
  // network controller that has no driver.
  bool IsNetworkDevice() const;
};

struct Rejection {
  std::string code;          // "team-or-vlan", "loopback", ...: the same in every language
  std::string detail;        // the value that decided, when one did
  std::string Text() const;  // for people
};

// Every present device of the machine, in the Configuration Manager's order.
std::vector<DeviceFacts> ScanPresentDevices();

// Why the device is not a physical Ethernet adapter, by the tests the agent
// makes, in its order; "rejected" when none of them says no.
Rejection WhyNotAnAdapter(const DeviceFacts& device);

// The device whose driver key holds this adapter identifier, if any.
const DeviceFacts* FindByAdapterId(const std::vector<DeviceFacts>& devices, const std::string& adapterId);
