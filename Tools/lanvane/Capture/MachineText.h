// A machine as the samples write it: one key per device node under Enum,
// each network node's driver key under the network class, and the suite's
// settings; turned into .reg text ("Windows Registry Editor Version 5.00").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ClassSpec {
  const char* name;  // "Net", "System", ...
  const char* guid;
};

inline constexpr ClassSpec kNetClass{"Net", "{4d36e972-e325-11ce-bfc1-08002be10318}"};
inline constexpr ClassSpec kSystemClass{"System", "{4d36e97d-e325-11ce-bfc1-08002be10318}"};
inline constexpr ClassSpec kComputerClass{"Computer", "{4d36e966-e325-11ce-bfc1-08002be10318}"};
inline constexpr ClassSpec kUsbClass{"USB", "{36fc9e60-c465-11cf-8056-444553540000}"};

// What a network node's driver key holds.
struct DriverKey {
  std::string netCfgInstanceId;
  std::string description;                   // "DriverDesc"
  std::optional<std::string> driverVersion;  // where the kernel shows one
  std::string lowerRange, upperRange;        // under Ndi\Interfaces
};

struct MachineNode {
  std::string instanceId;  // "PCI\VEN_...\3&...", built from ids and numbers only
  std::string parent;      // the parent's instance id; empty: the root of the tree
  std::string description;
  std::vector<std::string> hardwareIds, compatibleIds;  // ASCII
  std::optional<ClassSpec> setupClass;
  std::optional<std::string> service, manufacturer, friendlyName, location;
  std::optional<uint32_t> busNumber;
  std::optional<DriverKey> driverKey;
};

// The .reg text of the nodes in their order; driver keys are numbered 0000,
// 0001, ... in the same order. Text values are made printable and escaped.
std::string MachineRegText(const std::vector<MachineNode>& nodes);
