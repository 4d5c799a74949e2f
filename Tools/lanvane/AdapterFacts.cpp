/*
 * Queries the agent adapter by adapter, gathers the answers in plain structs and turns those into
 * JSON. ReadAdapters takes the agent's list and has ReadAdapter collect the facts of each entry; a
 * query that fails leaves its optional unset, which the JSON functions write as null. ReadDetails
 * is a separate query for a single adapter. The structs hold UTF-8 text while the agent takes and
 * gives wide text, so the readers convert at that boundary.
 */
#include "AdapterFacts.h"

#include "QelRegKey.h"
#include "ToolText.h"

namespace {

// The text must stay a reference: callers fill it in the call that forms the first argument, and
// C++ does not fix the order in which arguments are evaluated. A copy could be made before the
// agent has written to it. An empty text counts as unknown, just like a failed call.
std::optional<std::string> Read(bool ok, const CQelString& text) {
  if (!ok || text.empty()) return std::nullopt;
  return Utf8(text);
}

}  // namespace

std::string PciLocation::Text() const {
  return std::to_string(segment) + ":" + std::to_string(bus) + ":" + std::to_string(device) + "." +
         std::to_string(function);
}

std::string AdapterFacts::Label() const { return name ? *name : id; }

AdapterFacts ReadAdapter(CQelAdapterAgentIntf& agent, const std::string& id, const std::string& hardwareId) {
  AdapterFacts facts;
  facts.id = id;
  facts.hardwareId = hardwareId;
  const CQelString wideId = Wide(id);
  CQelString text;
  facts.name = Read(agent.GetDisplayName(wideId, text), text);
  facts.description = Read(agent.GetDescription(wideId, text), text);
  facts.driverVersion = Read(agent.GetDriverVersion(wideId, text), text);
  facts.provider = Read(agent.GetProviderName(wideId, text), text);

  PciLocation location;
  CQelString busType;
  // The location is stored only on success, so a failed call leaves pci unset instead of showing
  // 0:0:0.0 as if it were real.
  if (agent.GetPCISlotInfo(wideId, busType, location.segment, location.bus, location.device, location.function)) {
    location.busType = Utf8(busType);
    facts.pci = location;
  }
  bool disabled = false;
  if (agent.IsDisabled(wideId, disabled)) facts.disabled = disabled;

  if (HKEY handle = agent.OpenMiniportKey(wideId, kQelMiniportKeyReadOnly)) {
    CQelRegKey driverKey(handle);
    DWORD port = 0;
    if (driverKey.GetValue(TEXT("Port"), port)) facts.port = port;
    CQelString busNumber;
    if (driverKey.GetValue(TEXT("AdapterBusNumber"), busNumber)) facts.adapterBusNumber = Utf8(busNumber);
  }
  return facts;
}

std::vector<AdapterFacts> ReadAdapters(CQelAdapterAgentIntf& agent) {
  AdapterList list;
  agent.EnumeratePhysicalAdapters(list);
  std::vector<AdapterFacts> adapters;
  adapters.reserve(list.size());
  for (const auto& [id, hardwareId] : list) adapters.push_back(ReadAdapter(agent, Utf8(id), Utf8(hardwareId)));
  return adapters;
}

AdapterDetails ReadDetails(CQelAdapterAgentIntf& agent, const std::string& id) {
  AdapterDetails details;
  const CQelString wideId = Wide(id);
  details.hardwareIdsRead = agent.GetHardwareIDs(wideId, details.vendorId, details.deviceId, details.subsystemId,
                                                 details.subsystemVendorId, details.revision);
  agent.DeviceExists(wideId, details.exists);
  agent.IsValidAdapter(wideId, details.valid);
  details.functionNumber = agent.GetPortNumber(wideId);
  return details;
}

Json AdapterReference(const AdapterFacts& adapter) {
  Json json = Json::Object();
  json.Set("id", adapter.id);
  json.Set("name", JsonOrNull(adapter.name));
  json.Set("pci", adapter.pci ? Json(adapter.pci->Text()) : Json());
  return json;
}

Json StateJson(const AdapterFacts& adapter) {
  return adapter.disabled ? Json(*adapter.disabled ? "disabled" : "enabled") : Json();
}

// Sets its members even when they are unknown, as null. The CSV and field-selection code finds
// members by name and dereferences the result unchecked, so a name changed or dropped here must
// change in kFields too.
Json AdapterJson(const AdapterFacts& adapter) {
  Json json = Json::Object();
  json.Set("id", adapter.id);
  json.Set("name", JsonOrNull(adapter.name));
  json.Set("description", JsonOrNull(adapter.description));
  json.Set("hardwareId", adapter.hardwareId);
  if (adapter.pci) {
    Json& pci = json.Set("pci", Json::Object());
    pci.Set("segment", adapter.pci->segment);
    pci.Set("bus", adapter.pci->bus);
    pci.Set("device", adapter.pci->device);
    pci.Set("function", adapter.pci->function);
    pci.Set("location", adapter.pci->Text());
    pci.Set("busType", adapter.pci->busType);
  } else {
    json.Set("pci", Json());
  }
  json.Set("port", adapter.port ? Json(*adapter.port) : Json());
  // A port of 0xFFFF still appears as 65535 in "port", but this member is then false, as it is
  // when no port was read.
  json.Set("portNumbered", adapter.port.has_value() && *adapter.port != kUnnumberedPort);
  json.Set("adapterBusNumber", JsonOrNull(adapter.adapterBusNumber));
  json.Set("stableName", JsonOrNull(adapter.stableName));
  json.Set("state", StateJson(adapter));
  json.Set("driverVersion", JsonOrNull(adapter.driverVersion));
  json.Set("provider", JsonOrNull(adapter.provider));
  return json;
}
