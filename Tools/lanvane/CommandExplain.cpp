// explain: why a device is or is not a physical Ethernet adapter, and how its
// port number and bus number come to be, by the agent's own rules.
#include "QelCommonResIds.h"
#include "QelRegistryPaths.h"
#include "AgentSession.h"
#include "Commands.h"
#include "Console.h"
#include "NetworkDevice.h"
#include "PortNumbering.h"
#include "ToolText.h"

namespace {

using AdapterRules::Rule;
using AdapterRules::Verdict;

// Stands for a missing value in the printed text; the JSON report has null there.
const std::string kNone = "-";

std::string ValueText(const std::string& value) { return value.empty() ? Text(IDS_TOOL_VALUE_NONE) : value; }

// The codes the JSON report uses for the rules. kUpperRange leaves the switch for the final
// return, so a value outside the enum would be reported as "upper-range" too.
const char* RuleCode(Rule rule) {
  switch (rule) {
    case Rule::kPresent:
      return "present";
    case Rule::kHardwareId:
      return "hardware-id";
    case Rule::kNetworkClass:
      return "network-class";
    case Rule::kService:
      return "service";
    case Rule::kLowerRange:
      return "lower-range";
    case Rule::kUpperRange:
      break;
  }
  return "upper-range";
}

// The sentence that says what a test saw and what it made of it.
std::string RuleSentence(const RuleCheck& check, Verdict verdict) {
  // An empty value is replaced by a phrase, so a sentence does not end up with a gap where the
  // value belongs.
  const std::string value = ValueText(check.value);
  switch (check.rule) {
    case Rule::kPresent:
      return Text(check.passed ? IDS_TOOL_RULE_PRESENT : IDS_TOOL_RULE_ABSENT);
    case Rule::kHardwareId:
      // Not read and read but empty are different here: only the first gets the sentence for no
      // hardware ID. The class test below treats both as no class.
      if (!check.valueRead) return Text(IDS_TOOL_RULE_HARDWARE_ID_NONE);
      return Text(check.passed ? IDS_TOOL_RULE_HARDWARE_ID_OK : IDS_TOOL_RULE_HARDWARE_ID_TEAM, {value});
    case Rule::kNetworkClass:
      if (!check.valueRead || check.value.empty()) return Text(IDS_TOOL_RULE_CLASS_NONE);
      if (check.passed) return Text(IDS_TOOL_RULE_CLASS_OK, {value});
      return Text(IDS_TOOL_RULE_CLASS_OTHER, {value, Utf8(kQelNetworkClassGuid)});
    case Rule::kService:
      if (!check.valueRead) return Text(IDS_TOOL_RULE_SERVICE_NONE);
      if (check.passed) return Text(IDS_TOOL_RULE_SERVICE_OK, {value});
      // A failed check does not say which kind of service it met, so the verdict of the whole
      // report picks the sentence. Any verdict but kLoopback gets the cable wording.
      return Text(verdict == Verdict::kLoopback ? IDS_TOOL_RULE_SERVICE_LOOPBACK : IDS_TOOL_RULE_SERVICE_CABLE,
                  {value});
    case Rule::kLowerRange:
      if (!check.passed) return Text(IDS_TOOL_RULE_LOWER_OTHER, {value});
      // Two kinds of lower range pass, and the check records only that it passed. The Ethernet
      // test is asked again to tell them apart.
      return Text(AdapterRules::IsEthernetLowerRange(Wide(check.value)) ? IDS_TOOL_RULE_LOWER_ETHERNET
                                                                        : IDS_TOOL_RULE_LOWER_SRIOV,
                  {value});
    case Rule::kUpperRange:
      break;
  }
  if (check.passed) return Text(IDS_TOOL_RULE_UPPER_OK, {value});
  // As with the service, the verdict chooses between the reasons; anything but kIeee1394 is worded
  // as Wi-Fi.
  return Text(verdict == Verdict::kIeee1394 ? IDS_TOOL_RULE_UPPER_1394 : IDS_TOOL_RULE_UPPER_WIFI, {value});
}

Json RulesJson(const RuleReport& report) {
  Json rules = Json::Array();
  for (const RuleCheck& check : report.checks) {
    Json& item = rules.Push(Json::Object());
    item.Set("rule", RuleCode(check.rule));
    item.Set("passed", check.passed);
    // Null for the presence test, which has no value to show, and for a value that could not be
    // read. A value that was read but is empty stays an empty string.
    item.Set("value", check.valueRead && check.rule != Rule::kPresent ? Json(check.value) : Json());
  }
  return rules;
}

// listed says whether the agent lists the adapter and decides the heading; the report supplies the
// reason and the checks below it. A report without a rejection code gets a general reason.
void PrintRules(const RuleReport& report, bool listed) {
  Console::Out(listed
                   ? Text(IDS_TOOL_EXPLAIN_IS_ADAPTER)
                   : Text(IDS_TOOL_EXPLAIN_NOT_ADAPTER,
                          {report.rejection.code.empty() ? Text(IDS_TOOL_REASON_REJECTED) : report.rejection.Text()}));
  Table table({});
  for (const RuleCheck& check : report.checks) {
    table.Add({check.passed ? Cell(Text(IDS_TOOL_YES), Tint::Green) : Cell(Text(IDS_TOOL_NO), Tint::Red),
               RuleSentence(check, report.verdict)});
  }
  // The lines are fetched instead of printed by the table so that they can be indented under the
  // heading.
  for (const std::string& line : table.Lines(Console::ColourOut())) Console::Out("  " + line);
  // Six is the number of rules that RuleCode names. A rejection with three checks gets the note
  // that the rest were not checked; one with six does not. A new rule has to raise this number.
  if (!report.rejection.code.empty() && report.checks.size() < 6) Console::Out("  " + Text(IDS_TOOL_RULE_NOT_CHECKED));
}

std::string DeviceLabel(const DeviceFacts* device) { return device ? device->instanceId : kNone; }

std::string AdapterName(const AdapterFacts& adapter) { return adapter.id.empty() ? kNone : adapter.Label(); }

// kInvalidPort is a marker and not a port, so it is worded instead of printed as a number.
std::string PortText(DWORD port) {
  return port == PortRules::kInvalidPort ? Text(IDS_TOOL_PORT_UNNUMBERED) : std::to_string(port);
}

// As the driver key holds it: "2", or "0xFFFF (unnumbered)".
std::string StoredPortText(DWORD port) {
  return port == PortRules::kInvalidPort ? "0xFFFF (" + Text(IDS_TOOL_PORT_UNNUMBERED) + ")" : std::to_string(port);
}

// Any reason other than the two tested is worded as a missing location, so a new reason code needs
// its own branch here.
std::string UnexaminedText(const std::string& reason) {
  if (reason == "not-located") return Text(IDS_TOOL_UNEXAMINED_NOT_LOCATED);
  if (reason == "no-card") return Text(IDS_TOOL_UNEXAMINED_NO_CARD);
  return Text(IDS_TOOL_UNEXAMINED_NO_LOCATION);
}

Json CardJson(const DeviceFacts* card) {
  // A null card is accepted and becomes JSON null, so callers pass numbering.card without testing
  // it.
  if (!card) return Json();
  Json json = Json::Object();
  json.Set("instanceId", card->instanceId);
  json.Set("description", card->Label());
  json.Set("busNumber", card->busNumber ? Json(static_cast<unsigned>(*card->busNumber)) : Json());
  return json;
}

// self and the adapter members of the ports and unexamined siblings are positions in adapters. The
// vector must keep the order it had when the numbering was made, or the report would name the
// wrong adapters.
Json PortJson(const PortNumbering& numbering, const std::vector<AdapterFacts>& adapters, size_t self) {
  const AdapterFacts& adapter = adapters[self];
  Json json = Json::Object();
  json.Set("outcome", PortNumbering::OutcomeCode(numbering.outcome));
  // These two outcomes mean that the numbering rules ran to a result, even if it is kInvalidPort.
  // For the others port is null, so that no leftover number is taken for a result.
  const bool computed =
      numbering.outcome == PortOutcome::kNumbered || numbering.outcome == PortOutcome::kTooFewSiblings;
  json.Set("port", computed ? Json(numbering.port) : Json());
  json.Set("card", CardJson(numbering.card));
  json.Set("siblingsFound", static_cast<unsigned>(numbering.siblings));
  json.Set("siblingsNeeded", static_cast<unsigned>(PortRules::kMinSiblings));
  Json& ports = json.Set("ports", Json::Array());
  for (const CardPort& port : numbering.ports) {
    Json& item = ports.Push(Json::Object());
    item.Set("adapter", AdapterReference(adapters[port.adapter]));
    item.Set("bus", static_cast<unsigned>(port.location.bus));
    item.Set("device", static_cast<unsigned>(port.location.device));
    item.Set("function", static_cast<unsigned>(port.location.function));
    // The rank is reported whatever the outcome, while PrintPort shows a dash for it unless the
    // adapters were numbered.
    item.Set("rank", port.rank);
    item.Set("self", port.adapter == self);
  }
  Json& unexamined = json.Set("unexamined", Json::Array());
  for (const UnexaminedSibling& sibling : numbering.unexamined) {
    Json& item = unexamined.Push(Json::Object());
    item.Set("adapter", AdapterReference(adapters[sibling.adapter]));
    item.Set("reason", sibling.reason);
  }
  // The stored number stands beside the computed one and is not corrected, so a difference between
  // them can be seen in the report.
  json.Set("stored", adapter.port ? Json(*adapter.port) : Json());
  json.Set("stableName", JsonOrNull(adapter.stableName));
  return json;
}

Json BusJson(const PortNumbering& numbering, const AdapterFacts& adapter) {
  Json json = Json::Object();
  json.Set("value", JsonOrNull(numbering.busNumber));
  json.Set("card", CardJson(numbering.card));
  json.Set("stored", JsonOrNull(adapter.adapterBusNumber));
  return json;
}

void PrintPort(const PortNumbering& numbering, const std::vector<AdapterFacts>& adapters, size_t self,
               const MachineStore& store) {
  const AdapterFacts& adapter = adapters[self];
  const bool computed =
      numbering.outcome == PortOutcome::kNumbered || numbering.outcome == PortOutcome::kTooFewSiblings;
  Console::Out(Text(IDS_TOOL_EXPLAIN_PORT, {computed ? PortText(numbering.port) : Text(IDS_TOOL_PORT_NONE)}));
  switch (numbering.outcome) {
    case PortOutcome::kNotLocated:
      Console::Out("  " + Text(IDS_TOOL_EXPLAIN_NOT_LOCATED));
      // Leaves at once, so the lines on the stored port and the stable name are not printed. The
      // other outcomes break out of the switch and go on to them.
      return;
    case PortOutcome::kNoLocation:
      Console::Out("  " + Text(IDS_TOOL_EXPLAIN_NO_LOCATION));
      break;
    case PortOutcome::kNoCard:
      Console::Out("  " + Text(IDS_TOOL_EXPLAIN_NO_CARD));
      break;
    case PortOutcome::kNumbered:
    case PortOutcome::kTooFewSiblings: {
      // The card is used without a test: an outcome of kNumbered or kTooFewSiblings must come with
      // one.
      Console::Out("  " + Text(IDS_TOOL_EXPLAIN_CARD, {numbering.card->instanceId, numbering.card->Label()}));
      Console::Out("  " + Text(IDS_TOOL_EXPLAIN_SIBLINGS_HEADING, {adapter.hardwareId}));
      const bool numbered = numbering.outcome == PortOutcome::kNumbered;
      Table table({Text(IDS_TOOL_COLUMN_PORT), Text(IDS_TOOL_COLUMN_BUS), Text(IDS_TOOL_COLUMN_DEVICE_NUMBER),
                   Text(IDS_TOOL_COLUMN_FUNCTION), Text(IDS_TOOL_COLUMN_ADAPTER), ""});
      for (const CardPort& port : numbering.ports) {
        const bool isSelf = port.adapter == self;
        // With too few siblings the ports are listed by location, but a rank would look like a
        // port number, so a dash takes its place.
        table.Add({numbered ? std::to_string(port.rank) : kNone, std::to_string(port.location.bus),
                   std::to_string(port.location.device), std::to_string(port.location.function),
                   AdapterName(adapters[port.adapter]),
                   isSelf ? Cell("<- " + Text(IDS_TOOL_EXPLAIN_THIS_ADAPTER), Tint::Bold) : Cell("")});
      }
      for (const std::string& line : table.Lines(Console::ColourOut())) Console::Out("    " + line);
      for (const UnexaminedSibling& sibling : numbering.unexamined) {
        Console::Out("  " + Text(IDS_TOOL_EXPLAIN_UNEXAMINED,
                                 {AdapterName(adapters[sibling.adapter]), UnexaminedText(sibling.reason)}));
      }
      const std::string found = std::to_string(numbering.siblings);
      const std::string needed = std::to_string(PortRules::kMinSiblings);
      if (numbered) {
        // The message takes four values, and the port number fills the last two.
        Console::Out("  " + Text(IDS_TOOL_EXPLAIN_NUMBERED,
                                 {found, needed, std::to_string(numbering.port), std::to_string(numbering.port)}));
      } else {
        Console::Out("  " + Text(IDS_TOOL_EXPLAIN_TOO_FEW, {found, needed}));
      }
      break;
    }
  }
  // Computed 2 and stored 2 reaches the last branch; computed 2 and stored 3 reports the
  // difference, with the number-ports hint. With nothing stored, the hint is given only if there
  // is a computed number to store. A stored number without a computed one is simply shown, as
  // there is nothing to compare it with.
  if (!adapter.port && !computed) {
    Console::Out("  " + Text(IDS_TOOL_EXPLAIN_STORED_ABSENT));
  } else if (!adapter.port) {
    Console::Out("  " + Text(IDS_TOOL_EXPLAIN_STORED_NONE, {store.Hint("number-ports")}));
  } else if (computed && *adapter.port != numbering.port) {
    Console::Out("  " +
                 Text(IDS_TOOL_EXPLAIN_STORED_DIFFERS, {StoredPortText(*adapter.port), store.Hint("number-ports")}));
  } else {
    Console::Out("  " + Text(IDS_TOOL_EXPLAIN_STORED, {StoredPortText(*adapter.port)}));
  }
  if (adapter.stableName) Console::Out("  " + Text(IDS_TOOL_EXPLAIN_STABLE_NAME, {*adapter.stableName}));
}

// The heading shows the computed number, the next line how it came about, and the last line,
// printed in each case, what is stored.
void PrintBusNumber(const PortNumbering& numbering, const AdapterFacts& adapter, const MachineStore& store) {
  Console::Out(Text(IDS_TOOL_EXPLAIN_BUS, {numbering.busNumber.value_or(Text(IDS_TOOL_PORT_NONE))}));
  if (!numbering.card) {
    Console::Out("  " + Text(IDS_TOOL_EXPLAIN_BUS_NO_CARD));
  } else if (!numbering.busNumber) {
    Console::Out("  " + Text(IDS_TOOL_EXPLAIN_BUS_NONE, {numbering.card->instanceId}));
  } else {
    // Reads the number from the card itself, so a numbering that has a busNumber must have a card
    // whose own busNumber is set.
    Console::Out("  " + Text(IDS_TOOL_EXPLAIN_BUS_FROM_CARD,
                             {std::to_string(*numbering.card->busNumber), numbering.card->instanceId}));
  }
  Console::Out("  " + (adapter.adapterBusNumber
                           ? Text(IDS_TOOL_EXPLAIN_BUS_STORED, {*adapter.adapterBusNumber})
                           : Text(IDS_TOOL_EXPLAIN_BUS_STORED_NONE, {store.Hint("number-ports")})));
}

}  // namespace

Failure RunExplain(ToolContext& context) {
  if (Failure failure = PrepareMachine(context)) return failure;
  AgentSession session;
  if (Failure failure = session.Load()) return failure;
  std::vector<AdapterFacts> adapters = ReadAdapters(session.Agent());
  // Takes in devices that are not present, so that one can be explained too. target may point into
  // this vector, which therefore has to live until the last line is printed.
  const std::vector<DeviceFacts> devices = ScanDevices(DeviceScope::kWithAbsent);
  NetworkDevice target;
  if (Failure failure = ResolveDevice(devices, adapters, context.invocation.arguments[0], target)) return failure;
  // The result is indexed like adapters: the numbering at position n belongs to the adapter at n,
  // which is how target.adapter serves for both.
  const std::vector<PortNumbering> numberings = NameAdapters(adapters, devices);

  // An adapter may be found without its device. It then has an empty report, and "rules" is an
  // empty array.
  const RuleReport rules = target.device ? CheckRules(*target.device) : RuleReport{};
  // Points into adapters, so nothing may be added to or removed from the vector from here on.
  const AdapterFacts* adapter = target.adapter ? &adapters[*target.adapter] : nullptr;
  Json& device = context.report.Set("device", Json::Object());
  device.Set("instanceId", target.device ? Json(target.device->instanceId) : Json());
  device.Set("description", target.device ? Json(target.device->Label()) : Json());
  device.Set("present", target.device && target.device->present);
  context.report.Set("adapter", adapter ? AdapterJson(*adapter) : Json());
  // Whether the agent lists the adapter decides this, not the verdict of the rules; "reason" and
  // "detail" are filled only when it does not.
  context.report.Set("physicalEthernetAdapter", adapter != nullptr);
  context.report.Set("reason", adapter ? Json() : Json(target.reason.code));
  context.report.Set("detail", adapter ? Json() : Json(target.reason.detail));
  context.report.Set("rules", RulesJson(rules));
  if (adapter) {
    context.report.Set("port", PortJson(numberings[*target.adapter], adapters, *target.adapter));
    context.report.Set("adapterBusNumber", BusJson(numberings[*target.adapter], *adapter));
  } else {
    // Set to null instead of left out, so the report has the same members whether or not there is
    // an adapter.
    context.report.Set("port", Json());
    context.report.Set("adapterBusNumber", Json());
  }
  // The report is complete at this point; what follows is text for the console.
  if (context.invocation.json) return std::nullopt;

  // Without a device the adapter is dereferenced untested, so a successful ResolveDevice has to
  // supply at least one of the two.
  Console::Out(Console::Paint(Printable(target.device ? target.device->Label() : AdapterName(*adapter)), Tint::Bold,
                              Console::ColourOut()));
  Details identity;
  identity.Add("  " + Text(IDS_TOOL_COLUMN_DEVICE), DeviceLabel(target.device));
  if (adapter) identity.Add("  " + Text(IDS_TOOL_COLUMN_ADAPTER), adapter->id.empty() ? kNone : adapter->id);
  identity.Print();
  Console::Out("");
  PrintRules(rules, adapter != nullptr);
  Console::Out("");
  // Without an adapter there is no position to look up in numberings, so the text ends with an
  // explanation in place of the port and bus sections.
  if (!adapter) {
    Console::Out(Text(IDS_TOOL_EXPLAIN_PORT, {Text(IDS_TOOL_PORT_NONE)}));
    Console::Out("  " + Text(IDS_TOOL_EXPLAIN_NOT_LISTED));
    return std::nullopt;
  }
  PrintPort(numberings[*target.adapter], adapters, *target.adapter, context.store);
  Console::Out("");
  PrintBusNumber(numberings[*target.adapter], *adapter, context.store);
  return std::nullopt;
}
