/*
 * Places each adapter in the device tree, gathers the others of its kind on the same card and
 * ranks them by location to get a port number and a stable name. ReckonPorts reads each adapter
 * into a NodeFacts, then builds the SiblingIndex over both lists, and then runs Reckon per
 * adapter. One index means the same adapter in adapters, nodes and the SiblingIndex, so these must
 * keep the same length and order. NameAdapters stores the names that StableName makes from the
 * result.
 */
#include "PortNumbering.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "ToolText.h"

namespace {

using PortRules::IsBefore;

// What the numbering asks of each adapter's node, read once.
struct NodeFacts {
  const DeviceFacts* device = nullptr;
  const DeviceFacts* card = nullptr;
  std::optional<DeviceLocation> location;
};

// The climb stops at the first missing parent, so card stays null when the tree is too shallow.
// The location is read whether or not a card was found, since Reckon checks it before the card.
NodeFacts ReadNode(const DeviceIndex& index, const AdapterFacts& adapter) {
  NodeFacts facts;
  facts.device = index.ByAdapterId(adapter.id);
  if (!facts.device) return facts;
  const DeviceFacts* card = facts.device;
  for (DWORD generation = 0; generation < PortRules::kCardGenerations && card; ++generation) {
    card = index.Parent(card);
  }
  facts.card = card;
  if (facts.device->locationText) facts.location = PortRules::ReadLocationText(Wide(*facts.device->locationText));
  return facts;
}

// The adapters of the list as the numbering seeks siblings among them: by
// folded first hardware identifier, and within that by card, each group in
// list order, so that an adapter's candidates are looked up, not searched for.
class SiblingIndex {
 public:
  SiblingIndex(const std::vector<AdapterFacts>& adapters, const std::vector<NodeFacts>& nodes) {
    m_foldedIds.reserve(adapters.size());
    m_kindOf.reserve(adapters.size());
    for (size_t i = 0; i < adapters.size(); ++i) {
      m_foldedIds.push_back(FoldAscii(adapters[i].id));
      // The map's elements stay where they are as it grows.
      Kind& kind = m_kinds[FoldAscii(adapters[i].hardwareId)];
      // These pointers lead into m_kinds, so a copied SiblingIndex would still point into the
      // original's map; pass it by reference.
      m_kindOf.push_back(&kind);
      if (nodes[i].device && nodes[i].card) {
        kind.byCard[nodes[i].card].push_back(i);
      } else {
        kind.unplaced.push_back(i);
      }
    }
  }

  // The adapters of the same kind whose node or card was not found.
  const std::vector<size_t>& Unplaced(size_t adapter) const { return m_kindOf[adapter]->unplaced; }
  // The adapters of the same kind on that card.
  const std::vector<size_t>& OnCard(size_t adapter, const DeviceFacts* card) const {
    // at throws when the card has no entry. Reckon asks only once its own device and card are
    // known, and the constructor has then filed that adapter under the card, so the list holds at
    // least the adapter itself.
    return m_kindOf[adapter]->byCard.at(card);
  }
  bool SameId(size_t a, size_t b) const { return m_foldedIds[a] == m_foldedIds[b]; }

 private:
  struct Kind {
    std::vector<size_t> unplaced;
    std::unordered_map<const DeviceFacts*, std::vector<size_t>> byCard;
  };

  std::vector<std::string> m_foldedIds;
  std::unordered_map<std::string, Kind> m_kinds;
  std::vector<Kind*> m_kindOf;
};

std::optional<std::string> BusNumberText(const DeviceFacts* card) {
  if (!card || !card->busNumber) return std::nullopt;
  char text[16];
  // Ten characters and the terminator fit in the buffer: bus 130 becomes 0x00000082.
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(*card->busNumber));
  return std::string(text);
}

PortNumbering Reckon(size_t self, const SiblingIndex& siblings, const std::vector<NodeFacts>& nodes) {
  PortNumbering numbering;
  const NodeFacts& own = nodes[self];
  numbering.device = own.device;
  numbering.card = own.card;
  numbering.own = own.location;
  numbering.busNumber = BusNumberText(own.card);
  // The outcome is still its default, kNotLocated. Further down, an adapter lacking both location
  // and card counts as kNoLocation, because that test comes first.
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
  for (const size_t entry : siblings.Unplaced(self)) {
    // SameId compares adapter identifiers, so a second entry with this adapter's own identifier is
    // not taken for a sibling.
    if (!siblings.SameId(entry, self))
      numbering.unexamined.push_back({entry, nodes[entry].device ? "no-card" : "not-located"});
  }
  // The adapter itself stays at index 0 until the stable_sort below; the sibling count and the
  // loop from index 1 rely on that.
  std::vector<CardPort> ports{{self, *own.location, 0}};
  for (const size_t entry : siblings.OnCard(self, own.card)) {
    if (siblings.SameId(entry, self)) continue;
    if (const std::optional<DeviceLocation>& location = nodes[entry].location) {
      ports.push_back({entry, *location, 0});
    } else {
      numbering.unexamined.push_back({entry, "no-location"});
    }
  }
  // As the walk meets them: in list order.
  std::sort(numbering.unexamined.begin(), numbering.unexamined.end(),
            [](const UnexaminedSibling& a, const UnexaminedSibling& b) { return a.adapter < b.adapter; });
  numbering.siblings = ports.size() - 1;
  std::vector<DeviceLocation> siblingLocations;
  for (size_t i = 1; i < ports.size(); ++i) siblingLocations.push_back(ports[i].location);
  numbering.port = PortRules::PortAmong(*own.location, siblingLocations);
  numbering.outcome = numbering.port == PortRules::kInvalidPort ? PortOutcome::kTooFewSiblings : PortOutcome::kNumbered;
  // Ports with equal locations share a rank: one port ahead of two tied ones gives 0, 1, 1.
  for (CardPort& port : ports) {
    for (const CardPort& other : ports) {
      if (IsBefore(other.location, port.location)) ++port.rank;
    }
  }
  // Ties keep their order, the adapter itself first. From here on the front element is the card's
  // first port, which StableName takes as the slot.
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
  const SiblingIndex siblings(adapters, nodes);
  for (size_t i = 0; i < adapters.size(); ++i) numberings.push_back(Reckon(i, siblings, nodes));
  return numberings;
}

// The last part is the stored adapter.port, not the reckoned numbering.port; numbering supplies
// just the slot. A first port at bus 4, device 1 with stored port 3 gives enp4s1d3, and in segment
// 2 enP2p4s1d3.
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
  // An adapter that gets no name is assigned nullopt, which clears a name it had before.
  for (size_t i = 0; i < adapters.size(); ++i) adapters[i].stableName = StableName(adapters[i], numberings[i]);
  return numberings;
}
