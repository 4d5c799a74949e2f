// How the agent numbers an adapter's port, reckoned by the agent's own rules
// (QelPortRules.h) from the adapter list and the device tree: the card (the
// node two generations up), the siblings of the same kind found there in the
// order of their locations, those that could not be examined, and the number
// and bus number that follow. What explain shows, and what the stable names
// of numbered ports are made from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "AdapterFacts.h"
#include "DeviceFacts.h"
#include "QelPortRules.h"

enum class PortOutcome {
  kNumbered,        // enough siblings: the port is its rank among them
  kTooFewSiblings,  // fewer than PortRules::kMinSiblings: the invalid port
  kNoLocation,      // no location text to rank it by: no "Port" is written
  kNoCard,          // the node two generations up was not found: no "Port" is written
  kNotLocated,      // the adapter's device node was not found
};

// A port of the card: an adapter of the list, where it sits and its rank.
struct CardPort {
  size_t adapter;  // index into the adapter list
  DeviceLocation location;
  DWORD rank;  // ports of the card located before it
};

// An adapter of the same kind that the numbering passed over.
struct UnexaminedSibling {
  size_t adapter;
  std::string reason;  // "not-located", "no-card" or "no-location"
};

struct PortNumbering {
  PortOutcome outcome = PortOutcome::kNotLocated;
  const DeviceFacts* device = nullptr;  // the adapter's node
  const DeviceFacts* card = nullptr;    // the node two generations up
  std::optional<DeviceLocation> own;
  // The adapter and its siblings in the order of their locations (empty unless
  // the siblings were sought).
  std::vector<CardPort> ports;
  std::vector<UnexaminedSibling> unexamined;
  size_t siblings = 0;
  DWORD port = PortRules::kInvalidPort;  // what the agent writes as "Port" (kNumbered, kTooFewSiblings)
  std::optional<std::string> busNumber;  // what it writes as "AdapterBusNumber": the card's bus, "0x%08x"

  static std::string OutcomeCode(PortOutcome outcome);
};

// The numbering of each adapter of the list, by the agent's rules.
std::vector<PortNumbering> ReckonPorts(const std::vector<AdapterFacts>& adapters,
                                       const std::vector<DeviceFacts>& devices);

// The name of a numbered port in the style of predictable interface names:
// the card's slot (the location of its first port) and the stored port,
// "enp130s0d2" (segment 1: "enP1p3s0d2"). None when the port is not numbered.
std::optional<std::string> StableName(const AdapterFacts& adapter, const PortNumbering& numbering);

// Gives each adapter of the list its stable name; the numberings reckoned for it.
std::vector<PortNumbering> NameAdapters(std::vector<AdapterFacts>& adapters, const std::vector<DeviceFacts>& devices);
