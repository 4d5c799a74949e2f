/*
 * Joins scanned devices to the agent's adapter list by folded identifier. Classify gives a device
 * either its index in that list or the reason it has none. ClassifyNetworkDevices does this for
 * the whole scan, while the two resolvers start from a user's name, trying it as an instance
 * identifier before handing it to the adapter selection. The results point at device facts instead
 * of copying them, so the scanned vector must outlive them and stay unchanged.
 */
#include "NetworkDevice.h"

#include <map>

#include "AdapterSelection.h"
#include "ToolText.h"

namespace {

// Listed adapters by folded identifier; the agent lists an adapter without
// "NetCfgInstanceId" under the empty identifier.
std::map<std::string, size_t> AdaptersById(const std::vector<AdapterFacts>& adapters) {
  std::map<std::string, size_t> byId;
  // emplace keeps the first index when two adapters share an identifier.
  for (size_t i = 0; i < adapters.size(); ++i) byId.emplace(FoldAscii(adapters[i].id), i);
  return byId;
}

NetworkDevice Classify(const DeviceFacts& device, const std::map<std::string, size_t>& listed) {
  NetworkDevice network{&device, std::nullopt, {}};
  if (device.present) {
    const std::string id = device.netCfgInstanceId.value_or("");
    const auto found = listed.find(FoldAscii(id));
    // A device without an identifier looks up "", which proves little by itself, so that match
    // counts only when WhyNotAnAdapter gives "rejected" for the device. An absent device never
    // gets here and always receives a reason.
    if (found != listed.end() && (!id.empty() || WhyNotAnAdapter(device).code == "rejected")) {
      network.adapter = found->second;
      return network;
    }
  }
  network.reason = WhyNotAnAdapter(device);
  return network;
}

}  // namespace

std::vector<NetworkDevice> ClassifyNetworkDevices(const std::vector<DeviceFacts>& devices,
                                                  const std::vector<AdapterFacts>& adapters) {
  const std::map<std::string, size_t> listed = AdaptersById(adapters);
  std::vector<NetworkDevice> network;
  for (const DeviceFacts& device : devices) {
    if (device.IsNetworkDevice()) network.push_back(Classify(device, listed));
  }
  return network;
}

Failure ResolveDevices(const std::vector<DeviceFacts>& devices, const std::vector<AdapterFacts>& adapters,
                       const std::vector<std::string>& names, std::vector<NetworkDevice>& found) {
  const std::map<std::string, size_t> listed = AdaptersById(adapters);
  const DeviceIndex index(devices);
  for (const std::string& name : names) {
    if (const DeviceFacts* device = index.ByInstanceId(name)) {
      found.push_back(Classify(*device, listed));
      continue;
    }
    std::vector<size_t> indices;
    // Names are resolved one at a time to keep the results in the order given. A failure returns
    // at once, leaving the devices of earlier names in found.
    if (Failure failure = ResolveAdapters(adapters, {name}, indices)) return failure;
    for (const size_t entry : indices) {
      found.push_back(NetworkDevice{index.ByAdapterId(adapters[entry].id), entry, {}});
    }
  }
  return std::nullopt;
}

Failure ResolveDevice(const std::vector<DeviceFacts>& devices, const std::vector<AdapterFacts>& adapters,
                      const std::string& name, NetworkDevice& found) {
  const DeviceIndex index(devices);
  if (const DeviceFacts* device = index.ByInstanceId(name)) {
    found = Classify(*device, AdaptersById(adapters));
    return std::nullopt;
  }
  size_t entry = 0;
  if (Failure failure = ResolveAdapter(adapters, name, entry)) return failure;
  found = NetworkDevice{index.ByAdapterId(adapters[entry].id), entry, {}};
  return std::nullopt;
}
