// The machine's network devices as the agent sees them: each either one of
// the adapters it lists, or left out for a reason; and the device a user
// means by a name.
#pragma once

#include <optional>
#include <vector>

#include "AdapterFacts.h"
#include "DeviceFacts.h"
#include "ToolError.h"

struct NetworkDevice {
  const DeviceFacts* device = nullptr;
  std::optional<size_t> adapter;  // its index in the adapter list, when the agent lists it
  Rejection reason;               // why it is left out, when it is
};

// Every network device among the scanned ones, in their order.
std::vector<NetworkDevice> ClassifyNetworkDevices(const std::vector<DeviceFacts>& devices,
                                                  const std::vector<AdapterFacts>& adapters);

// The devices a user means: any scanned device by its instance identifier
// (ignoring case), else the adapters a reference names (AdapterSelection.h).
// Fails as ResolveAdapters does.
Failure ResolveDevices(const std::vector<DeviceFacts>& devices, const std::vector<AdapterFacts>& adapters,
                       const std::vector<std::string>& names, std::vector<NetworkDevice>& found);
// The one device a name means.
Failure ResolveDevice(const std::vector<DeviceFacts>& devices, const std::vector<AdapterFacts>& adapters,
                      const std::string& name, NetworkDevice& found);
