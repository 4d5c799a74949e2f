// list and show: what the agent tells about the machine's adapters.
#include <cstdio>
#include <set>

#include "QelCommonResIds.h"
#include "AdapterFacts.h"
#include "AdapterSelection.h"
#include "AgentSession.h"
#include "Commands.h"
#include "Console.h"
#include "DeviceFacts.h"
#include "ToolText.h"

namespace {

const std::string kNone = "-";

std::string OrNone(const std::optional<std::string>& value) { return value && !value->empty() ? *value : kNone; }

Cell PortCell(const AdapterFacts& adapter) {
  if (!adapter.port) return kNone;
  if (*adapter.port == kUnnumberedPort) return Cell(Text(IDS_TOOL_PORT_UNNUMBERED), Tint::Dim);
  return std::to_string(*adapter.port);
}

Cell StateCell(const AdapterFacts& adapter) {
  if (!adapter.disabled) return kNone;
  return *adapter.disabled ? Cell(Text(IDS_TOOL_STATE_DISABLED), Tint::Yellow)
                           : Cell(Text(IDS_TOOL_STATE_ENABLED), Tint::Green);
}

void PrintAdapters(const std::vector<AdapterFacts>& adapters) {
  if (adapters.empty()) {
    Console::Out(Text(IDS_TOOL_NO_ADAPTERS));
    return;
  }
  Table table({Text(IDS_TOOL_COLUMN_ADAPTER), Text(IDS_TOOL_COLUMN_NAME), Text(IDS_TOOL_COLUMN_DESCRIPTION),
               Text(IDS_TOOL_COLUMN_PCI_LOCATION), Text(IDS_TOOL_COLUMN_PORT), Text(IDS_TOOL_COLUMN_STATE),
               Text(IDS_TOOL_COLUMN_DRIVER_VERSION), Text(IDS_TOOL_COLUMN_PROVIDER)});
  for (const AdapterFacts& adapter : adapters) {
    table.Add({adapter.id.empty() ? kNone : adapter.id, OrNone(adapter.name), OrNone(adapter.description),
               adapter.pci ? adapter.pci->Text() : kNone, PortCell(adapter), StateCell(adapter),
               OrNone(adapter.driverVersion), OrNone(adapter.provider)});
  }
  table.Print();
}

struct OtherDevice {
  const DeviceFacts* device;
  Rejection reason;
};

// The network devices that the agent did not list, each with why not.
std::vector<OtherDevice> OtherNetworkDevices(const std::vector<DeviceFacts>& devices,
                                             const std::vector<AdapterFacts>& adapters) {
  std::set<std::string> listed;
  bool listedWithoutId = false;
  for (const AdapterFacts& adapter : adapters) {
    listed.insert(FoldAscii(adapter.id));
    listedWithoutId = listedWithoutId || adapter.id.empty();
  }
  std::vector<OtherDevice> others;
  for (const DeviceFacts& device : devices) {
    if (!device.IsNetworkDevice()) continue;
    if (device.netCfgInstanceId && !device.netCfgInstanceId->empty() &&
        listed.count(FoldAscii(*device.netCfgInstanceId))) {
      continue;
    }
    Rejection reason = WhyNotAnAdapter(device);
    // The agent lists an adapter without "NetCfgInstanceId" under an empty identifier.
    if (reason.code == "rejected" && listedWithoutId && device.netCfgInstanceId.value_or("").empty()) continue;
    others.push_back({&device, std::move(reason)});
  }
  return others;
}

void PrintOthers(const std::vector<OtherDevice>& others) {
  Console::Out("");
  if (others.empty()) {
    Console::Out(Text(IDS_TOOL_NO_OTHER_DEVICES));
    return;
  }
  Console::Out(Text(IDS_TOOL_OTHER_DEVICES));
  Table table({Text(IDS_TOOL_COLUMN_DEVICE), Text(IDS_TOOL_COLUMN_NAME), Text(IDS_TOOL_COLUMN_DESCRIPTION),
               Text(IDS_TOOL_COLUMN_REASON)});
  for (const OtherDevice& other : others) {
    table.Add({other.device->instanceId, OrNone(other.device->friendlyName), OrNone(other.device->description),
               Cell(other.reason.Text(), Tint::Dim)});
  }
  table.Print();
}

Json OthersJson(const std::vector<OtherDevice>& others) {
  Json list = Json::Array();
  for (const OtherDevice& other : others) {
    Json& item = list.Push(Json::Object());
    item.Set("instanceId", other.device->instanceId);
    item.Set("adapterId", JsonOrNull(other.device->netCfgInstanceId));
    item.Set("name", JsonOrNull(other.device->friendlyName));
    item.Set("description", JsonOrNull(other.device->description));
    item.Set("reason", other.reason.code);
    item.Set("detail", other.reason.detail);
  }
  return list;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "%0*X", digits, value);
  return text;
}

std::string YesNo(bool value) { return Text(value ? IDS_TOOL_YES : IDS_TOOL_NO); }

}  // namespace

Failure RunList(ToolContext& context) {
  if (Failure failure = PrepareMachine(context)) return failure;
  AgentSession session;
  if (Failure failure = session.Load()) return failure;
  const std::vector<AdapterFacts> adapters = ReadAdapters(session.Agent());
  Json& list = context.report.Set("adapters", Json::Array());
  for (const AdapterFacts& adapter : adapters) list.Push(AdapterJson(adapter));

  std::vector<DeviceFacts> devices;
  std::vector<OtherDevice> others;
  if (context.invocation.all) {
    devices = ScanPresentDevices();
    others = OtherNetworkDevices(devices, adapters);
    context.report.Set("others", OthersJson(others));
  }
  if (context.invocation.json) return std::nullopt;
  PrintAdapters(adapters);
  if (context.invocation.all) PrintOthers(others);
  return std::nullopt;
}

namespace {

// The show object of one adapter, and its lines for people.
Json ShowJson(const AdapterFacts& adapter, const AdapterDetails& details, const DeviceFacts* device) {
  Json json = AdapterJson(adapter);
  if (details.hardwareIdsRead) {
    Json& ids = json.Set("hardwareIds", Json::Object());
    ids.Set("vendor", Hex(details.vendorId, 4));
    ids.Set("device", Hex(details.deviceId, 4));
    ids.Set("subsystem", Hex(details.subsystemId, 4));
    ids.Set("subsystemVendor", Hex(details.subsystemVendorId, 4));
    ids.Set("revision", details.revision == 0xFF ? Json() : Json(Hex(details.revision, 2)));
  } else {
    json.Set("hardwareIds", Json());
  }
  json.Set("exists", details.exists);
  json.Set("valid", details.valid);
  json.Set("functionNumber", details.functionNumber);
  json.Set("instanceId", device ? Json(device->instanceId) : Json());
  json.Set("driverKey", device && !device->DriverKeyPath().empty() ? Json(device->DriverKeyPath()) : Json());
  return json;
}

void PrintShow(const AdapterFacts& adapter, const AdapterDetails& details, const DeviceFacts* device) {
  Details lines;
  lines.Add(Text(IDS_TOOL_COLUMN_ADAPTER), adapter.id.empty() ? kNone : adapter.id);
  lines.Add(Text(IDS_TOOL_COLUMN_NAME), OrNone(adapter.name));
  lines.Add(Text(IDS_TOOL_COLUMN_DESCRIPTION), OrNone(adapter.description));
  lines.Add(Text(IDS_TOOL_COLUMN_STATE), StateCell(adapter));
  lines.Add(Text(IDS_TOOL_LABEL_PRESENT), YesNo(details.exists));
  lines.Add(Text(IDS_TOOL_LABEL_VALID), YesNo(details.valid));
  lines.Add(Text(IDS_TOOL_COLUMN_HARDWARE_ID), adapter.hardwareId.empty() ? kNone : adapter.hardwareId);
  if (details.hardwareIdsRead) {
    lines.Add("  " + Text(IDS_TOOL_LABEL_VENDOR), Hex(details.vendorId, 4));
    lines.Add("  " + Text(IDS_TOOL_LABEL_DEVICE), Hex(details.deviceId, 4));
    lines.Add("  " + Text(IDS_TOOL_LABEL_SUBSYSTEM), Hex(details.subsystemId, 4));
    lines.Add("  " + Text(IDS_TOOL_LABEL_SUBSYSTEM_VENDOR), Hex(details.subsystemVendorId, 4));
    lines.Add("  " + Text(IDS_TOOL_LABEL_REVISION), details.revision == 0xFF ? kNone : Hex(details.revision, 2));
  }
  std::string location = kNone;
  if (adapter.pci) {
    location =
        adapter.pci->Text() + "  " +
        Text(IDS_TOOL_PCI_SPELLED_OUT, {std::to_string(adapter.pci->segment), std::to_string(adapter.pci->bus),
                                        std::to_string(adapter.pci->device), std::to_string(adapter.pci->function)});
    if (!adapter.pci->busType.empty()) location += "  (" + adapter.pci->busType + ")";
  }
  lines.Add(Text(IDS_TOOL_COLUMN_PCI_LOCATION), location);
  lines.Add(Text(IDS_TOOL_LABEL_FUNCTION_NUMBER), std::to_string(details.functionNumber));
  lines.Add(Text(IDS_TOOL_COLUMN_DRIVER_VERSION), OrNone(adapter.driverVersion));
  lines.Add(Text(IDS_TOOL_COLUMN_PROVIDER), OrNone(adapter.provider));
  lines.Add(Text(IDS_TOOL_LABEL_INSTANCE), device ? device->instanceId : kNone);
  lines.Add(Text(IDS_TOOL_LABEL_DRIVER_KEY),
            device && !device->DriverKeyPath().empty() ? device->DriverKeyPath() : kNone);
  lines.Add("  Port", PortCell(adapter));
  lines.Add("  AdapterBusNumber", OrNone(adapter.adapterBusNumber));
  lines.Print();
}

}  // namespace

Failure RunShow(ToolContext& context) {
  if (Failure failure = PrepareMachine(context)) return failure;
  AgentSession session;
  if (Failure failure = session.Load()) return failure;
  const std::vector<AdapterFacts> adapters = ReadAdapters(session.Agent());
  std::vector<size_t> indices;
  if (Failure failure = ResolveAdapters(adapters, context.invocation.arguments, indices)) return failure;
  const std::vector<DeviceFacts> devices = ScanPresentDevices();
  Json first, list = Json::Array();
  for (size_t i = 0; i < indices.size(); ++i) {
    const AdapterFacts& adapter = adapters[indices[i]];
    const AdapterDetails details = ReadDetails(session.Agent(), adapter.id);
    const DeviceFacts* device = FindByAdapterId(devices, adapter.id);
    list.Push(ShowJson(adapter, details, device));
    if (i == 0) first = ShowJson(adapter, details, device);
    if (context.invocation.json) continue;
    if (i > 0) Console::Out("");
    PrintShow(adapter, details, device);
  }
  context.report.Set("adapter", std::move(first));  // the first, for scripts that show one
  context.report.Set("adapters", std::move(list));
  return std::nullopt;
}
