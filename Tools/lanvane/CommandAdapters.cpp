// list and show: what the agent tells about the machine's adapters.
#include <cstdio>

#include "QelCommonResIds.h"
#include "AdapterFacts.h"
#include "AdapterSelection.h"
#include "AdapterFields.h"
#include "AgentSession.h"
#include "Commands.h"
#include "Console.h"
#include "DeviceFacts.h"
#include "NameMatching.h"
#include "PciAddress.h"
#include "NetworkDevice.h"
#include "PortNumbering.h"
#include "ToolText.h"

namespace {

// Stands in the text output for a missing value, where the JSON built here has null.
const std::string kNone = "-";

// The adapters of list that pass its filters: --state, --pci, --name, --numbered or --unnumbered.
class AdapterFilter {
 public:
  Failure Parse(const Invocation& invocation) {
    // Keeps a pointer, not a copy: the invocation must outlive the filter, and Parse must run
    // before Passes, which dereferences it unchecked.
    m_invocation = &invocation;
    if (invocation.numbered && invocation.unnumbered) {
      return Fail(kExitUsage, "usage", Text(IDS_TOOL_OPTIONS_CONFLICT, {"--numbered", "--unnumbered"}));
    }
    if (!invocation.state.empty() && invocation.state != "enabled" && invocation.state != "disabled") {
      return Fail(kExitUsage, "usage", Text(IDS_TOOL_UNKNOWN_STATE, {invocation.state}));
    }
    return std::nullopt;
  }

  bool Passes(const AdapterFacts& adapter) const {
    const Invocation& in = *m_invocation;
    // Compares with the string from StateJson, so the words Parse accepts have to be the ones
    // StateJson gives. An option left empty filters nothing; those given must all match.
    if (!in.state.empty() && StateJson(adapter).StringValue() != in.state) return false;
    // A missing port and kUnnumberedPort both count as unnumbered, so each adapter belongs to
    // exactly one of --numbered and --unnumbered.
    const bool numbered = adapter.port && *adapter.port != kUnnumberedPort;
    if ((in.numbered && !numbered) || (in.unnumbered && numbered)) return false;
    // One match is enough, in the name or in the description; an absent value matches no pattern.
    if (!in.name.empty() && !((adapter.name && MatchesGlob(in.name, *adapter.name)) ||
                              (adapter.description && MatchesGlob(in.name, *adapter.description)))) {
      return false;
    }
    // An adapter without a location fails any --pci pattern.
    return in.pci.empty() || (adapter.pci && MatchesPci(in.pci, *adapter.pci));
  }

 private:
  // The pattern against each way the location is written: 0:130:0.2, 0000:82:00.2, 82:00.2.
  static bool MatchesPci(const std::string& pattern, const PciLocation& location) {
    const std::string hex = HexAddress(location);
    // Cutting after the first colon drops the domain: in 0000:82:00.2 it is at index 4, which
    // leaves 82:00.2.
    for (const std::string& text : {location.Text(), hex, hex.substr(hex.find(':') + 1)}) {
      if (MatchesGlob(pattern, text)) return true;
    }
    return false;
  }

  const Invocation* m_invocation = nullptr;
};

// What --quiet prints: a reference another run takes, one a line.
void PrintIdentifiers(const std::vector<AdapterFacts>& adapters) {
  for (const AdapterFacts& adapter : adapters) {
    // An adapter without an identifier is named by its location.
    Console::Out(!adapter.id.empty() ? adapter.id : adapter.pci ? adapter.pci->Text() : kNone);
  }
}

// The network devices that the agent did not list, each with why not.
std::vector<NetworkDevice> OtherNetworkDevices(const std::vector<DeviceFacts>& devices,
                                               const std::vector<AdapterFacts>& adapters) {
  std::vector<NetworkDevice> others;
  for (NetworkDevice& network : ClassifyNetworkDevices(devices, adapters)) {
    // An entry with an adapter was listed by the agent and is already in the main list.
    if (!network.adapter) others.push_back(std::move(network));
  }
  return others;
}

// Follows the adapter list, hence the blank line first. An empty result gets a sentence of its own
// instead of a table with only headings.
void PrintOthers(const std::vector<NetworkDevice>& others) {
  Console::Out("");
  if (others.empty()) {
    Console::Out(Text(IDS_TOOL_NO_OTHER_DEVICES));
    return;
  }
  Console::Out(Text(IDS_TOOL_OTHER_DEVICES));
  Table table({Text(IDS_TOOL_COLUMN_DEVICE), Text(IDS_TOOL_COLUMN_NAME), Text(IDS_TOOL_COLUMN_DESCRIPTION),
               Text(IDS_TOOL_COLUMN_REASON)});
  for (const NetworkDevice& other : others) {
    table.Add({other.device->instanceId, OrNone(other.device->friendlyName), OrNone(other.device->description),
               Cell(other.reason.Text(), Tint::Dim)});
  }
  table.Print();
}

// Same devices as PrintOthers, but the reason is split into code and detail, so that scripts need
// not parse the sentence.
Json OthersJson(const std::vector<NetworkDevice>& others) {
  Json list = Json::Array();
  for (const NetworkDevice& other : others) {
    // The reference leads to the object stored in the list, so the fields are set in place; it is
    // used only until the next Push.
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

// The digits are a minimum width, not a limit: 0x1F with 4 gives 001F, while a larger value is
// printed in full. The buffer has room for the 8 digits of a 32-bit value.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "%0*X", digits, value);
  return text;
}

std::string YesNo(bool value) { return Text(value ? IDS_TOOL_YES : IDS_TOOL_NO); }

}  // namespace

// Checks all options before PrepareMachine, so a usage mistake is answered without loading the
// agent. An empty Failure means success. The report is filled before any output, because --json
// returns without printing here.
Failure RunList(ToolContext& context) {
  const Invocation& invocation = context.invocation;
  AdapterFilter filter;
  if (Failure failure = filter.Parse(invocation)) return failure;
  ListFormat format = ListFormat::kTable;
  // The default is passed on without being stored, so invocation.format still tells whether
  // --format was given.
  if (Failure failure = ParseListFormat(invocation.format.empty() ? "table" : invocation.format, format)) {
    return failure;
  }
  std::vector<const AdapterField*> fields;
  if (Failure failure = ParseFields(invocation.fields, fields)) return failure;
  // An explicit --format conflicts with --quiet even when it names the table. If --all is given as
  // well, the message names only that one.
  if (invocation.quiet && (invocation.json || !invocation.format.empty() || invocation.all)) {
    return Fail(kExitUsage, "usage",
                Text(IDS_TOOL_OPTIONS_CONFLICT, {"--quiet", invocation.all ? "--all" : "--format/--json"}));
  }
  // PrintOthers writes a second table with other columns, which would break up output meant to be
  // one set of rows.
  if (invocation.all && (format == ListFormat::kCsv || format == ListFormat::kTsv)) {
    return Fail(kExitUsage, "usage", Text(IDS_TOOL_OPTIONS_CONFLICT, {"--all", "--format " + invocation.format}));
  }

  if (Failure failure = PrepareMachine(context)) return failure;
  AgentSession session;
  if (Failure failure = session.Load()) return failure;
  std::vector<AdapterFacts> adapters = ReadAdapters(session.Agent());
  // Only --all looks at absent devices too, as they can then appear among the others.
  const std::vector<DeviceFacts> devices =
      ScanDevices(invocation.all ? DeviceScope::kWithAbsent : DeviceScope::kPresent);
  // Has to come before the filter, because --name compares adapter.name.
  NameAdapters(adapters, devices);
  std::vector<AdapterFacts> shown;
  for (const AdapterFacts& adapter : adapters) {
    if (filter.Passes(adapter)) shown.push_back(adapter);
  }
  context.report.Set("adapters", AdapterListJson(shown, fields, !invocation.fields.empty()));

  std::vector<NetworkDevice> others;
  if (invocation.all) {
    // Takes all adapters, not just the shown ones; otherwise an adapter removed by a filter would
    // turn up among the devices the agent did not list.
    others = OtherNetworkDevices(devices, adapters);
    context.report.Set("others", OthersJson(others));
  }
  if (invocation.json) return std::nullopt;
  if (invocation.quiet) {
    PrintIdentifiers(shown);
    return std::nullopt;
  }
  PrintAdapterList(shown, fields, format);
  if (invocation.all) PrintOthers(others);
  return std::nullopt;
}

namespace {

// The show object of one adapter, and its lines for people.
Json ShowJson(const AdapterFacts& adapter, const AdapterDetails& details, const DeviceFacts* device) {
  Json json = AdapterJson(adapter);
  // Null when the ids were not read, so that unread values are not taken for real ones.
  if (details.hardwareIdsRead) {
    Json& ids = json.Set("hardwareIds", Json::Object());
    ids.Set("vendor", Hex(details.vendorId, 4));
    ids.Set("device", Hex(details.deviceId, 4));
    ids.Set("subsystem", Hex(details.subsystemId, 4));
    ids.Set("subsystemVendor", Hex(details.subsystemVendorId, 4));
    // 0xFF is treated as no revision: null here and "-" in PrintShow, while 0x01 gives "01".
    ids.Set("revision", details.revision == 0xFF ? Json() : Json(Hex(details.revision, 2)));
  } else {
    json.Set("hardwareIds", Json());
  }
  json.Set("exists", details.exists);
  json.Set("valid", details.valid);
  json.Set("functionNumber", details.functionNumber);
  // The device is null when the scan found none for this adapter, so each use tests it first.
  json.Set("instanceId", device ? Json(device->instanceId) : Json());
  json.Set("driverKey", device && !device->DriverKeyPath().empty() ? Json(device->DriverKeyPath()) : Json());
  return json;
}

// The counterpart of ShowJson for people: a change to the facts shown usually belongs in both.
// Missing values become "-".
void PrintShow(const AdapterFacts& adapter, const AdapterDetails& details, const DeviceFacts* device) {
  Details lines;
  lines.Add(Text(IDS_TOOL_COLUMN_ADAPTER), adapter.id.empty() ? kNone : adapter.id);
  lines.Add(Text(IDS_TOOL_COLUMN_NAME), OrNone(adapter.name));
  lines.Add(Text(IDS_TOOL_COLUMN_DESCRIPTION), OrNone(adapter.description));
  lines.Add(Text(IDS_TOOL_COLUMN_STATE), StateCell(adapter));
  lines.Add(Text(IDS_TOOL_LABEL_PRESENT), YesNo(details.exists));
  lines.Add(Text(IDS_TOOL_LABEL_VALID), YesNo(details.valid));
  lines.Add(Text(IDS_TOOL_COLUMN_HARDWARE_ID), adapter.hardwareId.empty() ? kNone : adapter.hardwareId);
  // Unread ids leave out their five rows altogether, where the JSON keeps the key with null.
  if (details.hardwareIdsRead) {
    lines.Add("  " + Text(IDS_TOOL_LABEL_VENDOR), Hex(details.vendorId, 4));
    lines.Add("  " + Text(IDS_TOOL_LABEL_DEVICE), Hex(details.deviceId, 4));
    lines.Add("  " + Text(IDS_TOOL_LABEL_SUBSYSTEM), Hex(details.subsystemId, 4));
    lines.Add("  " + Text(IDS_TOOL_LABEL_SUBSYSTEM_VENDOR), Hex(details.subsystemVendorId, 4));
    lines.Add("  " + Text(IDS_TOOL_LABEL_REVISION), details.revision == 0xFF ? kNone : Hex(details.revision, 2));
  }
  std::string location = kNone;
  if (adapter.pci) {
    // The short form comes first, then the same four numbers spelled out in words, then the bus
    // type in brackets if there is one.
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
  lines.Add(Text(IDS_TOOL_LABEL_STABLE_NAME), OrNone(adapter.stableName));
  lines.Print();
}

}  // namespace

Failure RunShow(ToolContext& context) {
  if (Failure failure = PrepareMachine(context)) return failure;
  AgentSession session;
  if (Failure failure = session.Load()) return failure;
  std::vector<AdapterFacts> adapters = ReadAdapters(session.Agent());
  std::vector<size_t> indices;
  // Gives positions in adapters, so the list must keep its order and size from here to the end of
  // the loop. It runs before NameAdapters and thus sees the adapters as ReadAdapters gave them.
  if (Failure failure = ResolveAdapters(adapters, context.invocation.arguments, indices)) return failure;
  const std::vector<DeviceFacts> devices = ScanPresentDevices();
  NameAdapters(adapters, devices);
  const DeviceIndex index(devices);
  Json first, list = Json::Array();
  for (size_t i = 0; i < indices.size(); ++i) {
    const AdapterFacts& adapter = adapters[indices[i]];
    const AdapterDetails details = ReadDetails(session.Agent(), adapter.id);
    const DeviceFacts* device = index.ByAdapterId(adapter.id);
    list.Push(ShowJson(adapter, details, device));
    // Built a second time because the list takes the other object; the report carries the first
    // adapter both alone and in the list.
    if (i == 0) first = ShowJson(adapter, details, device);
    // With --json the objects are still collected for the report, but nothing is printed.
    if (context.invocation.json) continue;
    if (i > 0) Console::Out("");
    PrintShow(adapter, details, device);
  }
  context.report.Set("adapter", std::move(first));  // the first, for scripts that show one
  context.report.Set("adapters", std::move(list));
  return std::nullopt;
}
