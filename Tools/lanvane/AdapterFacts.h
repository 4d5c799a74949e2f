// What the agent tells about the machine's physical Ethernet adapters, read
// through CQelAdapterAgentIntf alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QelAdapterAgentIntf.h"
#include "ToolError.h"

struct PciLocation {
  DWORD segment = 0, bus = 0, device = 0, function = 0;
  std::string busType;       // "USB" for a hub-and-port location, else empty
  std::string Text() const;  // "S:B:D.F"
};

// The invalid port number: the adapter's ports were not numbered.
inline constexpr DWORD kUnnumberedPort = 0xFFFF;

struct AdapterFacts {
  std::string id;          // the adapter identifier ("NetCfgInstanceId")
  std::string hardwareId;  // the first hardware identifier
  std::optional<std::string> name, description, driverVersion, provider;
  std::optional<PciLocation> pci;
  std::optional<bool> disabled;
  // Values of the driver key that port numbering writes.
  std::optional<DWORD> port;
  std::optional<std::string> adapterBusNumber;
  // The port's predictable name (see PortNumbering.h); set by NameAdapters.
  std::optional<std::string> stableName;

  // The name people know it by: its display name, else its identifier.
  std::string Label() const;
};

// Everything else the agent can tell about one adapter.
struct AdapterDetails {
  bool hardwareIdsRead = false;
  WORD vendorId = 0xFFFF, deviceId = 0xFFFF, subsystemId = 0xFFFF, subsystemVendorId = 0xFFFF;
  BYTE revision = 0xFF;
  bool exists = false;
  bool valid = false;
  int functionNumber = -1;  // GetPortNumber
};

// The adapters the agent lists, in its order, each with its facts.
std::vector<AdapterFacts> ReadAdapters(CQelAdapterAgentIntf& agent);
AdapterFacts ReadAdapter(CQelAdapterAgentIntf& agent, const std::string& id, const std::string& hardwareId);
AdapterDetails ReadDetails(CQelAdapterAgentIntf& agent, const std::string& id);

Json AdapterJson(const AdapterFacts& adapter);
// "enabled", "disabled", or null when the agent could not tell.
Json StateJson(const AdapterFacts& adapter);
// A short reference to an adapter for messages and lists of candidates.
Json AdapterReference(const AdapterFacts& adapter);
