#include "PortNumbering.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "ToolText.h"

namespace {

using PortRules::IsBefore;

// What the numbering asks of each adapter's node, read once.
struct NodeFacts {
  const DeviceFacts* device = nullptr;
  const DeviceFacts* card = nullptr;
  std::optional<DeviceLocation> location;
};

// The devices by folded instance identifier and by folded adapter identifier
// (the first device that holds it, as the agent's lookup finds it).
class DeviceIndex {
 public:
  explicit DeviceIndex(const std::vector<DeviceFacts>& devices) {
    for (const DeviceFacts& device : devices) {
      m_byInstance.emplace(FoldAscii(device.instanceId), &device);
      if (device.present && device.netCfgInstanceId && !device.netCfgInstanceId->empty()) {
        m_byAdapter.emplace(FoldAscii(*device.netCfgInstanceId), &device);
      }
    }
  }
  const DeviceFacts* Adapter(const std::string& id) const { return Find(m_byAdapter, id); }
  const DeviceFacts* Parent(const DeviceFacts* device) const {
    return device && device->parentId ? Find(m_byInstance, *device->parentId) : nullptr;
  }

 private:
  using Map = std::map<std::string, const DeviceFacts*>;
  static const DeviceFacts* Find(const Map& map, const std::string& key) {
    const auto found = map.find(FoldAscii(key));
    return found == map.end() ? nullptr : found->second;
  }

  Map m_byInstance, m_byAdapter;
};

NodeFacts ReadNode(const DeviceIndex& index, const AdapterFacts& adapter) {
  NodeFacts facts;
  facts.device = index.Adapter(adapter.id);
  if (!facts.device) return facts;
  const DeviceFacts* card = facts.device;
  for (DWORD generation = 0; generation < PortRules::kCardGenerations && card; ++generation) {
    card = index.Parent(card);
  }
  facts.card = card;
  if (facts.device->locationText) facts.location = PortRules::ReadLocationText(Wide(*facts.device->locationText));
  return facts;
}

bool SameText(const std::string& a, const std::string& b) { return FoldAscii(a) == FoldAscii(b); }

std::optional<std::string> BusNumberText(const DeviceFacts* card) {
  if (!card || !card->busNumber) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(*card->busNumber));
  return std::string(text);
}

PortNumbering Reckon(size_t self, const std::vector<AdapterFacts>& adapters, const std::vector<NodeFacts>& nodes) {
  PortNumbering numbering;
  const NodeFacts& own = nodes[self];
  numbering.device = own.device;
  numbering.card = own.card;
  numbering.own = own.location;
  numbering.busNumber = BusNumberText(own.card);
  if (!own.device) return numbering;
  if (!own.location) {
    numbering.outcome = PortOutcome::kNoLocation;
    return numbering;
  }
  if (!own.card) {
    numbering.outcome = PortOutcome::kNoCard;
    return numbering;
  }
  // The agent's walk: the other adapters of the list with the same first
  // hardware identifier, each examined as far as it can be.
  std::vector<CardPort> ports{{self, *own.location, 0}};
  for (size_t entry = 0; entry < adapters.size(); ++entry) {
    if (SameText(adapters[entry].id, adapters[self].id) ||
        !SameText(adapters[entry].hardwareId, adapters[self].hardwareId)) {
      continue;
    }
    const NodeFacts& sibling = nodes[entry];
    if (!sibling.device) {
      numbering.unexamined.push_back({entry, "not-located"});
    } else if (!sibling.card) {
      numbering.unexamined.push_back({entry, "no-card"});
    } else if (sibling.card != own.card) {
      continue;
    } else if (!sibling.location) {
      numbering.unexamined.push_back({entry, "no-location"});
    } else {
      ports.push_back({entry, *sibling.location, 0});
    }
  }
  numbering.siblings = ports.size() - 1;
  std::vector<DeviceLocation> siblingLocations;
  for (size_t i = 1; i < ports.size(); ++i) siblingLocations.push_back(ports[i].location);
  numbering.port = PortRules::PortAmong(*own.location, siblingLocations);
  numbering.outcome = numbering.port == PortRules::kInvalidPort ? PortOutcome::kTooFewSiblings : PortOutcome::kNumbered;
  for (CardPort& port : ports) {
    for (const CardPort& other : ports) {
      if (IsBefore(other.location, port.location)) ++port.rank;
    }
  }
  std::stable_sort(ports.begin(), ports.end(),
                   [](const CardPort& a, const CardPort& b) { return IsBefore(a.location, b.location); });
  numbering.ports = std::move(ports);
  return numbering;
}

}  // namespace

std::string PortNumbering::OutcomeCode(PortOutcome outcome) {
  switch (outcome) {
    case PortOutcome::kNumbered:
      return "numbered";
    case PortOutcome::kTooFewSiblings:
      return "too-few-siblings";
    case PortOutcome::kNoLocation:
      return "no-location";
    case PortOutcome::kNoCard:
      return "no-card";
    case PortOutcome::kNotLocated:
      break;
  }
  return "not-located";
}

std::vector<PortNumbering> ReckonPorts(const std::vector<AdapterFacts>& adapters,
                                       const std::vector<DeviceFacts>& devices) {
  const DeviceIndex index(devices);
  std::vector<NodeFacts> nodes;
  nodes.reserve(adapters.size());
  for (const AdapterFacts& adapter : adapters) nodes.push_back(ReadNode(index, adapter));
  std::vector<PortNumbering> numberings;
  numberings.reserve(adapters.size());
  for (size_t i = 0; i < adapters.size(); ++i) numberings.push_back(Reckon(i, adapters, nodes));
  return numberings;
}

std::optional<std::string> StableName(const AdapterFacts& adapter, const PortNumbering& numbering) {
  if (!adapter.port || *adapter.port == kUnnumberedPort || numbering.ports.empty()) return std::nullopt;
  const DeviceLocation& slot = numbering.ports.front().location;
  std::string name = "en";
  if (adapter.pci && adapter.pci->segment != 0) name += "P" + std::to_string(adapter.pci->segment);
  name += "p" + std::to_string(slot.bus) + "s" + std::to_string(slot.device) + "d" + std::to_string(*adapter.port);
  return name;
}

std::vector<PortNumbering> NameAdapters(std::vector<AdapterFacts>& adapters, const std::vector<DeviceFacts>& devices) {
  std::vector<PortNumbering> numberings = ReckonPorts(adapters, devices);
  for (size_t i = 0; i < adapters.size(); ++i) adapters[i].stableName = StableName(adapters[i], numberings[i]);
  return numberings;
}
