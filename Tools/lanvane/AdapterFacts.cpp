#include "AdapterFacts.h"

#include <cstdio>
#include <functional>

#include "QelCommonResIds.h"
#include "QelRegKey.h"
#include "Console.h"
#include "ToolText.h"

namespace {

constexpr size_t kMostCandidatesShown = 20;

std::optional<std::string> Read(bool ok, const CQelString& text) {
  if (!ok || text.empty()) return std::nullopt;
  return Utf8(text);
}

// "S:B:D.F" or "B:D.F", decimal, as the table shows locations.
std::optional<PciLocation> ParseLocation(const std::string& text) {
  unsigned numbers[4] = {0, 0, 0, 0};
  int consumed = 0;
  PciLocation location;
  if (std::sscanf(text.c_str(), "%u:%u:%u.%u%n", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &consumed) == 4 &&
      static_cast<size_t>(consumed) == text.size()) {
    location.segment = numbers[0];
    location.bus = numbers[1];
    location.device = numbers[2];
    location.function = numbers[3];
    return location;
  }
  consumed = 0;
  if (std::sscanf(text.c_str(), "%u:%u.%u%n", &numbers[1], &numbers[2], &numbers[3], &consumed) == 3 &&
      static_cast<size_t>(consumed) == text.size()) {
    location.bus = numbers[1];
    location.device = numbers[2];
    location.function = numbers[3];
    return location;
  }
  return std::nullopt;
}

bool SameLocation(const PciLocation& a, const PciLocation& b) {
  return a.segment == b.segment && a.bus == b.bus && a.device == b.device && a.function == b.function;
}

ToolError NameFailure(std::string code, std::string message, const std::vector<AdapterFacts>& adapters,
                      const std::vector<size_t>& candidates) {
  ToolError error = Fail(kExitUsage, std::move(code), std::move(message));
  Json& list = error.data.Set("candidates", Json::Array());
  Table lines({});
  for (size_t i = 0; i < candidates.size(); ++i) {
    const AdapterFacts& adapter = adapters[candidates[i]];
    list.Push(AdapterReference(adapter));
    if (i < kMostCandidatesShown) {
      lines.Add({adapter.id.empty() ? "-" : adapter.id, adapter.name.value_or("-"),
                 adapter.pci ? adapter.pci->Text() : std::string("-")});
    }
  }
  constexpr bool kPlain = false;  // the candidates go into a message: no colour
  for (const std::string& line : lines.Lines(kPlain)) error.details.push_back("  " + line);
  if (candidates.size() > kMostCandidatesShown) {
    error.details.push_back("  " +
                            Text(IDS_TOOL_MORE_CANDIDATES, {std::to_string(candidates.size() - kMostCandidatesShown)}));
  }
  return error;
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
  json.Set("portNumbered", adapter.port.has_value() && *adapter.port != kUnnumberedPort);
  json.Set("adapterBusNumber", JsonOrNull(adapter.adapterBusNumber));
  json.Set("state", StateJson(adapter));
  json.Set("driverVersion", JsonOrNull(adapter.driverVersion));
  json.Set("provider", JsonOrNull(adapter.provider));
  return json;
}

Failure ResolveAdapter(const std::vector<AdapterFacts>& adapters, const std::string& name, size_t& index) {
  const std::string folded = FoldAscii(name);
  const std::string bracedPrefix = folded.empty() || folded[0] == '{' ? folded : "{" + folded;
  const std::optional<PciLocation> location = ParseLocation(name);
  // Tried in this order; the first rule that matches anything decides.
  const std::vector<std::function<bool(const AdapterFacts&)>> rules = {
      [&](const AdapterFacts& a) { return !a.id.empty() && FoldAscii(a.id) == folded; },
      [&](const AdapterFacts& a) { return location && a.pci && SameLocation(*a.pci, *location); },
      [&](const AdapterFacts& a) { return a.name && FoldAscii(*a.name) == folded; },
      [&](const AdapterFacts& a) { return !a.id.empty() && FoldAscii(a.id).rfind(bracedPrefix, 0) == 0; },
  };
  for (const auto& rule : rules) {
    std::vector<size_t> matches;
    for (size_t i = 0; i < adapters.size(); ++i) {
      if (rule(adapters[i])) matches.push_back(i);
    }
    if (matches.size() == 1) {
      index = matches[0];
      return std::nullopt;
    }
    if (matches.size() > 1) {
      return NameFailure("adapter-ambiguous", Text(IDS_TOOL_ADAPTER_AMBIGUOUS, {name}), adapters, matches);
    }
  }
  std::vector<size_t> all(adapters.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  ToolError error = NameFailure("adapter-not-found", Text(IDS_WARN_ADAPTER_NOT_FOUND, {name}), adapters, all);
  error.details.insert(error.details.begin(), Text(adapters.empty() ? IDS_TOOL_NO_ADAPTERS : IDS_TOOL_ADAPTERS_HERE));
  return error;
}
